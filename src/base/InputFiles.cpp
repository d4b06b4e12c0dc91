#include "base/InputFiles.h"

#include "base/StopRequest.h"

#include <cerrno>
#include <functional>
#include <cstring>
#include <fcntl.h>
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

InputStream::InputStream(const std::string& input) {
    if (input == kStandardInput) {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    owned_ = true;
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        error_ = "is a directory";
    }
}

InputStream::~InputStream() {
    if (owned_) {
        close(fd_);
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
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            error_ = std::strerror(errno);
            return -1;
        }
    }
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
