#include "base/InputFiles.h"

#include "base/StopRequest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docindex::pipeline {

std::string readFileInPieces(const std::string& path,
                             const std::function<void(const unsigned char*, std::size_t)>& piece) {
    // O_NONBLOCK: a FIFO named by mistake must not hang the build.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const std::string reason = std::strerror(errno);
        close(fd);
        return reason;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
    }
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const std::string reason = std::strerror(errno);
            close(fd);
            return reason;
        }
        if (got == 0) {
            break;
        }
        piece(buffer.data(), static_cast<std::size_t>(got));
    }
    close(fd);
    return {};
}

std::string readWholeFile(const std::string& path, std::vector<unsigned char>& content) {
    content.clear();
    const std::string reason = readFileInPieces(
        path, [&content](const unsigned char* data, std::size_t length) { content.insert(content.end(), data, data + length); });
    if (!reason.empty()) {
        content.clear();
    }
    return reason;
}

namespace {

#ifdef VELBRIN_TEST_HOOKS
// The test copy of the tool changes one input while it reads it, as
// another program writing it would: DOCINDEX_FAULT_CHANGE_INPUT=grow:PATH
// (a byte appended), shrink:PATH (cut to its first byte) or touch:PATH (its
// modification time moved), done once, after the first piece read of PATH.
// Set before the descriptor is published, read after it is taken.
std::atomic<int> changedFd{-1};
std::string changedPath;
std::string changeMade;

void armChange(const std::string& input, int fd) {
    const char* wanted = std::getenv("DOCINDEX_FAULT_CHANGE_INPUT");
    const std::string text = wanted != nullptr ? wanted : "";
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && text.substr(colon + 1) == input) {
        changedPath = input;
        changeMade = text.substr(0, colon);
        changedFd.store(fd);
    }
}

void changeAfterRead(int fd) {
    int armed = fd;
    if (!changedFd.compare_exchange_strong(armed, -1)) {
        return;
    }
    if (changeMade == "grow") {
        const int out = ::open(changedPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out >= 0) {
            if (::write(out, "x", 1) != 1) {
                std::perror("DOCINDEX_FAULT_CHANGE_INPUT");
            }
            ::close(out);
        }
    } else if (changeMade == "shrink") {
        if (::truncate(changedPath.c_str(), 1) != 0) {
            std::perror("DOCINDEX_FAULT_CHANGE_INPUT");
        }
    } else if (changeMade == "touch") {
        struct stat info {};
        if (::stat(changedPath.c_str(), &info) == 0) {
            struct timespec times[2] = {info.st_atim, info.st_mtim};
            times[1].tv_sec += 10;
            ::utimensat(AT_FDCWD, changedPath.c_str(), times, 0);
        }
    }
}
#else
void armChange(const std::string&, int) {}
void changeAfterRead(int) {}
#endif

}  // namespace

InputStream::InputStream(const std::string& input) {
    if (input == kStandardInput) {
        fd_ = STDIN_FILENO;
        struct stat info {};
        regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        return;
    }
    // O_NONBLOCK for the open only: a FIFO without a writer would hold it
    // forever. Reads then block as usual, after ready() says they may.
    fd_ = open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    owned_ = true;
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        error_ = "is a directory";
        return;
    }
    regular_ = S_ISREG(info.st_mode);
    // A regular file's reads never wait, O_NONBLOCK or not: only a pipe's
    // or a device's flag is cleared, which spares two calls per file.
    if (!regular_) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error_ = std::strerror(errno);
            return;
        }
    }
    size_ = static_cast<uint64_t>(info.st_size);
    modifiedSeconds_ = static_cast<long long>(info.st_mtim.tv_sec);
    modifiedNanoseconds_ = static_cast<long>(info.st_mtim.tv_nsec);
    armChange(input, fd_);
}

InputStream::~InputStream() {
    if (owned_) {
        close(fd_);
    }
}

bool InputStream::ready(std::chrono::milliseconds within) {
    if (regular_ || !error_.empty()) {
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + within;
    // A caller that may go away is asked between slices of the wait, so that
    // a pipe nobody writes to holds its scan no longer than a slice after a
    // stop; the read that follows then fails with the stop's reason.
    const bool askStop = stopping::asked != nullptr;
    constexpr long long kSliceMs = 100;
    for (;;) {
        if (askStop && stopRequested()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const long long waitMs = std::clamp<long long>(left.count(), 0, askStop ? kSliceMs : INT_MAX);
        struct pollfd readable = {fd_, POLLIN, 0};
        const int polled = poll(&readable, 1, static_cast<int>(waitMs));
        if (polled > 0) {
            return true;
        }
        if (polled == 0) {
            if (askStop && left.count() > waitMs) {
                continue;
            }
            return false;
        }
        if (errno != EINTR) {
            // The read says what is wrong.
            return true;
        }
    }
}

long InputStream::read(unsigned char* buffer, std::size_t capacity) {
    if (!error_.empty()) {
        return -1;
    }
    if (stopRequested()) {
        error_ = kStoppedReason;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got > 0) {
            read_ += static_cast<uint64_t>(got);
            changeAfterRead(fd_);
            return static_cast<long>(got);
        }
        if (got == 0) {
            return ended();
        }
        if (errno != EINTR) {
            error_ = std::strerror(errno);
            return -1;
        }
    }
}

// A file read by a build must be one content from its first byte to its
// last: one that another program was writing meanwhile gives neither its old
// nor its new content.
long InputStream::ended() {
    if (!regular_ || !owned_) {
        return 0;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        error_ = std::strerror(errno);
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // A file of the kernel's (/proc) says it holds nothing, and holds what
    // it makes as it is read.
    const bool sizeUnknown = size_ == 0 && size == 0;
    if (!sizeUnknown && (read_ != size_ || size != size_)) {
        error_ = "changed while it was read: " + std::to_string(size_) + " bytes when opened, " +
                 std::to_string(read_) + " read, " + std::to_string(size) + " now";
        return -1;
    }
    if (static_cast<long long>(info.st_mtim.tv_sec) != modifiedSeconds_ ||
        static_cast<long>(info.st_mtim.tv_nsec) != modifiedNanoseconds_) {
        error_ = "changed while it was read: modified since it was opened";
        return -1;
    }
    return 0;
}

std::string hexOf(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

}  // namespace docindex::pipeline
