// What a process that extracts apart from its caller does first: it keeps
// none of its parent's descriptors but its own, and bounds its address
// space. Shared by the forked child (Isolation.cpp) and the helper
// programs. Private to the extractors; POSIX only.
#ifndef VELBRIN_EXTRACTION_CHILD_LIMITS_H
#define VELBRIN_EXTRACTION_CHILD_LIMITS_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace docindex::extraction::detail {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The address space the process has mapped already (for a forked child, the
// caller's loaded index among it), which the bound comes on top of; 0 when
// unknown.
inline uint64_t mappedBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long long pages = 0;
    const int read = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    return read == 1 ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Lets the address space grow by `memoryLimit` bytes past what is mapped
// now (0: not bounded; never under a sanitizer, whose shadow memory needs
// more).
inline void boundAddressSpace(uint64_t memoryLimit) {
    const uint64_t mapped = memoryLimit > 0 && !kSanitized ? mappedBytes() : 0;
    if (mapped > 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(mapped + memoryLimit);
        limit.rlim_max = static_cast<rlim_t>(mapped + memoryLimit);
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

// Closes every descriptor from 3 on but `keep` (-1: all of them). Another
// extraction's pipe, inherited from a fork or a spawn on another thread,
// would keep that one's reader waiting for the end of its answer until this
// process ends.
inline void closeInheritedDescriptors(int keep) {
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (keep > 3) {
        ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    }
    ::close_range(static_cast<unsigned>(keep >= 3 ? keep + 1 : 3), ~0U, 0);
#else
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int other = 3; other < (most > 0 ? most : 1024); ++other) {
        if (other != keep) {
            ::close(other);
        }
    }
#endif
}

}  // namespace docindex::extraction::detail

#endif
