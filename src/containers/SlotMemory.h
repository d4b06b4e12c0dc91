// The slot arrays of the open-addressing containers. A loaded profile's
// fingerprint table spans hundreds of MiB and is probed at random, so on
// 4 KiB pages nearly every probe also misses the TLB; where the system offers
// transparent huge pages, the arrays ask for them.
#ifndef VELBRIN_CONTAINERS_SLOT_MEMORY_H
#define VELBRIN_CONTAINERS_SLOT_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace docindex {

// Below this an array gains little from huge pages.
inline constexpr std::size_t kHugePageAdviceFrom = std::size_t{4} << 20;

// Advises the kernel to back the whole 2 MiB pages inside [begin, begin +
// bytes) with huge pages. Only a hint: where the system has no such advice,
// or refuses it, nothing changes.
inline void adviseHugePages(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePageAdviceFrom) {
        return;
    }
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

// Faults in the pages of [begin, begin + bytes) for writing, in one call,
// where the system can (Linux 5.14 on); elsewhere the first writes do it.
// Faulting page by page costs more than the writes themselves, and several
// threads can populate disjoint ranges at once.
inline void populatePages(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

// count slots, default-initialised (a trivial slot is left unset and its
// memory untouched, so the advice comes before the first write). The size is
// checked in 64 bits: on a 32-bit system a count the address space cannot
// hold is std::bad_alloc, never a wrapped size.
template <class T>
std::unique_ptr<T[]> allocateSlotArray(uint32_t count) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
        throw std::bad_alloc();
    }
    std::unique_ptr<T[]> slots(new T[count]);
    adviseHugePages(slots.get(), static_cast<std::size_t>(bytes));
    return slots;
}

}  // namespace docindex

#endif
