#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "extraction/Extraction.h"
#include "extraction/HelperLocation.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#define VELBRIN_CAN_FORK 1

#include "extraction/AnswerFrame.h"
#include "extraction/ChildLimits.h"
#endif

#include "extraction/TextOutput.h"

extern char** environ;

namespace docindex::extraction {

#if defined(VELBRIN_CAN_FORK)

namespace {

[[noreturn]] void runChild(int fd, const std::function<Extracted()>& extract, uint64_t memoryLimit) {
    detail::closeInheritedDescriptors(fd);
    detail::boundAddressSpace(memoryLimit);
    const Extracted extracted = detail::answerOf(extract);
    // No destructors, no atexit handlers of the parent's: only the answer.
    ::_exit(detail::writeAnswer(fd, extracted) ? 0 : 1);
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

// How long past the input's deadline a child that extracts is waited for.
// It stops at the deadline by itself, between pages or parts, and answers
// with the text it has; a helper's clock starts later than ours, by its
// start. Only a child that has not answered by then (a page that takes
// hours) is killed.
std::chrono::milliseconds graceAfter(const Limits& limits) {
    return std::clamp<std::chrono::milliseconds>(limits.maxTime / 4, std::chrono::milliseconds(100),
                                                 std::chrono::milliseconds(2000));
}

// An answer read as it arrives: the text of progress frames as they come,
// then the answer's head, its error and the rest of its text. Nothing is
// held past the text limit (a child cannot make us hold more than the limit
// allows) but a few bytes to cut it at a character's start.
class AnswerReader {
public:
    explicit AnswerReader(uint64_t textLimit) : limit_(textLimit) {}

    void feed(const char* data, std::size_t length) {
        while (length > 0) {
            if (head_.size() < detail::kAnswerHeadBytes) {
                const std::size_t n = std::min(length, detail::kAnswerHeadBytes - head_.size());
                head_.append(data, n);
                data += n;
                length -= n;
                if (head_.size() == detail::kAnswerHeadBytes) {
                    const auto* head = reinterpret_cast<const unsigned char*>(head_.data());
                    left_ = (uint32_t{head[1]} << 24) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 8) |
                            uint32_t{head[4]};
                    answering_ = (head[0] & detail::kProgressFlag) == 0;
                }
                continue;
            }
            if (answering_) {
                // The error (its length is left_), then the text.
                hold(answer_, data, length, limit_ + std::min<uint64_t>(left_, 4096) + 4);
                return;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, left_));
            hold(progress_, data, n, limit_ + 4);
            data += n;
            length -= n;
            left_ -= n;
            if (left_ == 0) {
                head_.clear();
            }
        }
    }

    // The text of the progress frames: what a child killed before its
    // answer had extracted.
    Extracted progress() const {
        Extracted extracted;
        detail::TextOutput(extracted, limit_).append(progress_);
        return extracted;
    }

    // The whole answer; false when none, or a garbled one, came.
    bool answer(Extracted& extracted) const {
        if (!answering_ || left_ > answer_.size()) {
            return false;
        }
        extracted.error = answer_.substr(0, static_cast<std::size_t>(left_));
        // The child held its text to the limit; what passed it is cut here
        // at a character boundary all the same.
        Extracted held;
        detail::TextOutput text(held, limit_);
        text.append(progress_);
        text.append(answer_.data() + left_, answer_.size() - static_cast<std::size_t>(left_));
        extracted.text = std::move(held.text);
        extracted.truncated = (static_cast<unsigned char>(head_[0]) & 1) != 0 || held.truncated;
        return true;
    }

private:
    static void hold(std::string& into, const char* data, std::size_t length, uint64_t most) {
        if (into.size() < most) {
            into.append(data, static_cast<std::size_t>(std::min<uint64_t>(length, most - into.size())));
        }
    }

    const uint64_t limit_;
    std::string head_;
    uint64_t left_ = 0;
    bool answering_ = false;
    std::string progress_;
    std::string answer_;
};

// What a child that extracts wrote on `fd` (closed here), until a while
// past the input's deadline; the child is killed then, and reaped. Its
// answer, or how it ended, is the extractor's outcome, so that a child
// stopped by the deadline keeps what it extracted before, as an extractor
// run in the caller does; one killed keeps what its progress frames
// carried.
Extracted awaitAnswer(pid_t pid, int fd, const Budget& budget, uint64_t memoryLimit) {
    AnswerReader reader(budget.limits.maxTextBytes);
    bool timedOut = false;
    std::vector<char> buffer(std::size_t{1} << 16);
    const auto killAt = std::chrono::steady_clock::now() + budget.deadline.remaining() + graceAfter(budget.limits);
    for (;;) {
        const long long left = static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        reader.feed(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    Extracted extracted;
    if (timedOut) {
        extracted = reader.progress();
        extracted.error = detail::timeLimitMessage(budget.limits);
        return extracted;
    }
    if (WIFSIGNALED(status)) {
        extracted.error = std::string("the extractor failed on this file (") + ::strsignal(WTERMSIG(status)) +
                          (memoryLimit > 0 ? ", perhaps out of the memory allowed" : "") + ")";
        return extracted;
    }
    if (!reader.answer(extracted)) {
        extracted.error = "the extractor failed on this file";
    }
    return extracted;
}

// A descriptor above standard input, output and error, closed on exec:
// one that a spawn's dup2 onto 0 or 1 would leave as it is (and close at
// exec) if it already were 0 or 1.
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The document as a file the helper reads as its standard input: in memory
// where the system can, else an unlinked temporary file.
int documentFile(const unsigned char* data, std::size_t length) {
    int fd = -1;
#if defined(__linux__) && defined(MFD_CLOEXEC)
    fd = ::memfd_create("velbrin-document", MFD_CLOEXEC);
#endif
    if (fd < 0) {
        FILE* file = std::tmpfile();
        if (file == nullptr) {
            return -1;
        }
        fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 3);
        std::fclose(file);
    }
    fd = aboveStandard(fd);
    if (fd < 0) {
        return -1;
    }
    std::size_t at = 0;
    while (at < length) {
        const ssize_t wrote = ::write(fd, data + at, length - at);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        at += static_cast<std::size_t>(wrote);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    return awaitAnswer(pid, fds[0], budget, memoryLimit);
}

Extracted extractInHelper(const std::string& program, const unsigned char* data, std::size_t length,
                          const Budget& budget, uint64_t memoryLimit) {
    Extracted failed;
    const std::string refusal = detail::helperRefusal(program);
    if (!refusal.empty()) {
        failed.error =
            "text not extracted: its helper program " + program + " " + refusal + ": matched by its bytes only";
        return failed;
    }
    const int document = documentFile(data, length);
    if (document < 0) {
        failed.error = std::string("text not extracted: the document could not be handed to its helper (") +
                       std::strerror(errno) + ")";
        return failed;
    }
    int fds[2] = {-1, -1};
#if defined(__linux__)
    const int piped = ::pipe2(fds, O_CLOEXEC);
#else
    const int piped = ::pipe(fds);
#endif
    if (piped != 0 || (fds[0] = aboveStandard(fds[0])) < 0 || (fds[1] = aboveStandard(fds[1])) < 0) {
        const std::string why = std::strerror(errno);
        for (const int fd : {document, fds[0], fds[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        failed.error = "text not extracted: its helper could not be started (" + why + ")";
        return failed;
    }
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    // The limits as the helper takes them; the deadline as the time left
    // of it, and the whole limit for its message.
    const std::string arguments[] = {
        "--max-text-bytes", std::to_string(budget.limits.maxTextBytes),
        "--time-limit-ms",  std::to_string(static_cast<long long>(budget.limits.maxTime.count())),
        "--time-left-ms",   std::to_string(static_cast<long long>(budget.deadline.remaining().count())),
        "--memory-limit",   std::to_string(memoryLimit)};
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, document, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_init(&attributes);
    // The caller's blocked and ignored signals are not the helper's: a
    // helper that cannot write its answer (its reader gone) just ends.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(document);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        failed.error = "text not extracted: its helper program " + program + " could not be started (" +
                       std::strerror(spawned) + ")";
        return failed;
    }
    return awaitAnswer(pid, fds[0], budget, memoryLimit);
}

#else

Extracted extractIsolated(const std::function<Extracted()>& extract, const Budget&, uint64_t) { return extract(); }

Extracted extractInHelper(const std::string& program, const unsigned char*, std::size_t, const Budget&, uint64_t) {
    Extracted failed;
    failed.error = "text not extracted: its helper program " + program + " cannot be started on this system";
    return failed;
}

#endif

}  // namespace docindex::extraction
