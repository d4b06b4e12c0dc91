// Cache hints for the tables whose lookups miss the caches: a caller that
// knows its next addresses a batch ahead fetches them early so the misses
// overlap. A hint changes nothing a program can observe; without a compiler
// builtin it is no code at all.
#ifndef VELBRIN_CONTAINERS_PREFETCH_H
#define VELBRIN_CONTAINERS_PREFETCH_H

namespace docindex {

// The line at address is about to be read.
inline void prefetchForRead(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The line at address is about to be written.
inline void prefetchForWrite(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

}  // namespace docindex

#endif
