#include "extraction/Extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#define VELBRIN_CAN_FORK 1
#endif

#include "extraction/TextOutput.h"

namespace docindex::extraction {


#if defined(VELBRIN_CAN_FORK)

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The child's answer on the pipe: a flag byte (bit 0: truncated), the
// error's length and bytes, then the text to the end.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The address space the process has mapped already (the caller's loaded
// index among it), which the child's bound comes on top of; 0 when unknown.
uint64_t mappedBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long long pages = 0;
    const int read = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    return read == 1 ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The child keeps only its own answer's pipe: another extraction's pipe,
// inherited from a fork on another thread, would keep that one's reader
// waiting for the end of its answer until this child ends.
void closeInheritedDescriptors(int keep) {
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (keep > 3) {
        ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    }
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
#else
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int other = 3; other < (most > 0 ? most : 1024); ++other) {
        if (other != keep) {
            ::close(other);
        }
    }
#endif
}

[[noreturn]] void runChild(int fd, const std::function<Extracted()>& extract, uint64_t memoryLimit) {
    closeInheritedDescriptors(fd);
    const uint64_t mapped = memoryLimit > 0 && !kSanitized ? mappedBytes() : 0;
    if (mapped > 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(mapped + memoryLimit);
        limit.rlim_max = static_cast<rlim_t>(mapped + memoryLimit);
        ::setrlimit(RLIMIT_AS, &limit);
    }
    Extracted extracted;
    try {
        extracted = extract();
    } catch (const std::bad_alloc&) {
        extracted = Extracted();
        extracted.error = "ran out of the memory allowed for extraction";
    } catch (const std::exception& error) {
        extracted = Extracted();
        extracted.error = error.what();
    } catch (...) {
        extracted = Extracted();
        extracted.error = "extraction failed";
    }
    const char flags = extracted.truncated ? 1 : 0;
    const uint32_t errorLength = static_cast<uint32_t>(extracted.error.size());
    unsigned char length[4] = {static_cast<unsigned char>(errorLength >> 24),
                               static_cast<unsigned char>(errorLength >> 16),
                               static_cast<unsigned char>(errorLength >> 8), static_cast<unsigned char>(errorLength)};
    const bool ok = writeAll(fd, &flags, 1) && writeAll(fd, reinterpret_cast<const char*>(length), 4) &&
                    writeAll(fd, extracted.error.data(), extracted.error.size()) &&
                    writeAll(fd, extracted.text.data(), extracted.text.size());
    // No destructors, no atexit handlers of the parent's: only the answer.
    ::_exit(ok ? 0 : 1);
}

// How many threads the process runs. A child forked from a process of
// several threads holds every lock another thread held at that moment (the
// C library's time-zone lock, the allocator's under a sanitizer, those of
// the libraries it was in), and may wait on one forever: only a
// single-threaded process forks its extractor.
long threadCount() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long threads = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            threads = std::strtol(line + 8, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return threads;
}

}  // namespace

Extracted extractIsolated(const std::function<Extracted()>& extract, const Budget& budget, uint64_t memoryLimit) {
    if (threadCount() != 1) {
        return extract();
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return extract();
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return extract();
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(fds[1], extract, memoryLimit);
    }
    ::close(fds[1]);

    // What the child wrote, up to the text limit (a child cannot make us
    // hold more than the limit allows), while its deadline lasts.
    const uint64_t most = budget.limits.maxTextBytes + 5 + 4096;
    std::string answer;
    bool timedOut = false;
    char buffer[1 << 16];
    for (;;) {
        const long long left = static_cast<long long>(budget.deadline.remaining().count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd ready = {fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (answer.size() < most) {
            answer.append(buffer, static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(got),
                                                                              most - answer.size())));
        }
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    Extracted extracted;
    if (timedOut) {
        extracted.error = detail::timeLimitMessage(budget.limits);
        return extracted;
    }
    if (WIFSIGNALED(status)) {
        extracted.error = std::string("the extractor failed on this file (") + ::strsignal(WTERMSIG(status)) +
                          (memoryLimit > 0 ? ", perhaps out of the memory allowed" : "") + ")";
        return extracted;
    }
    if (answer.size() < 5) {
        extracted.error = "the extractor failed on this file";
        return extracted;
    }
    const unsigned char* head = reinterpret_cast<const unsigned char*>(answer.data());
    const uint32_t errorLength = (uint32_t{head[1]} << 24) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 8) |
                                 uint32_t{head[4]};
    if (errorLength > answer.size() - 5) {
        extracted.error = "the extractor failed on this file";
        return extracted;
    }
    extracted.truncated = (head[0] & 1) != 0;
    extracted.error = answer.substr(5, errorLength);
    // The child held its text to the limit; what passed it is cut here at a
    // character boundary all the same.
    Extracted held;
    detail::TextOutput(held, budget.limits.maxTextBytes).append(answer.data() + 5 + errorLength,
                                                                answer.size() - 5 - errorLength);
    extracted.text = std::move(held.text);
    extracted.truncated = extracted.truncated || held.truncated;
    return extracted;
}

#else

Extracted extractIsolated(const std::function<Extracted()>& extract, const Budget&, uint64_t) { return extract(); }

#endif

}  // namespace docindex::extraction
