// How many threads work may use: the processors this process may run on,
// and the threads a setting of 0 ("one per core") stands for. Header-only
// and on the standard library (and the system's affinity call) alone, so
// that the pinned library's loader counts as the engine does.
#ifndef VELBRIN_BASE_PROCESSORS_H
#define VELBRIN_BASE_PROCESSORS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace docindex {

// The processors this process may run on: the cores of its affinity mask
// where the system tells them (taskset, a container's cpuset), since threads
// beyond those would only take turns on them; elsewhere, or when the mask
// cannot be read (a machine of more processors than cpu_set_t holds), every
// processor the system reports. At least 1. Asked afresh each time: a
// thread's mask may be narrowed while the process runs.
inline uint32_t processorsAllowed() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int cores = CPU_COUNT(&allowed);
        if (cores > 0) {
            return static_cast<uint32_t>(cores);
        }
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The threads that `requested` asks for: 0 is one per processor allowed.
inline std::size_t threadsFor(std::size_t requested) { return requested != 0 ? requested : processorsAllowed(); }

}  // namespace docindex

#endif
