/*
 * Routes std::cout through a stream buffer that writes straight to the standard output descriptor
 * and remembers the errno of the first write that failed. Text gathers there until the buffer is
 * full or flushed. checkStandardOutput reaches that errno through `installed`, so it has to run
 * while the StandardOutput lives: the destructor flushes too, but reports nothing.
 */
#include "StandardOutput.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <unistd.h>
#include <vector>

namespace docindex::cli {

namespace {

class DescriptorBuffer : public std::streambuf {
public:
    DescriptorBuffer() : buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    // The errno of the first failed write, or 0.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        // eof here asks for a flush alone, with no character to store; not_eof below keeps that
        // from looking like a failure.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // After a failure nothing more is written: the output is incomplete
    // anyway, and the first reason is the one to report.
    int sync() override {
        const char* data = pbase();
        std::size_t length = static_cast<std::size_t>(pptr() - pbase());
        while (error_ == 0 && length > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, length);
            // EINTR matches neither branch, so the loop tries the same bytes again; a short write
            // goes on with the rest.
            if (written < 0 && errno != EINTR) {
                error_ = errno;
            } else if (written > 0) {
                data += written;
                length -= static_cast<std::size_t>(written);
            }
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0 ? 0 : -1;
    }

private:
    std::vector<char> buffer_;
    int error_ = 0;
};

// The buffer of the StandardOutput alive now, for checkStandardOutput.
const DescriptorBuffer* installed = nullptr;

}  // namespace

StandardOutput::StandardOutput() : buffer_(std::make_unique<DescriptorBuffer>()) {
    installed = static_cast<const DescriptorBuffer*>(buffer_.get());
    original_ = std::cout.rdbuf(buffer_.get());
}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(original_);
    installed = nullptr;
}

void checkStandardOutput() {
    std::cout.flush();
    // With no StandardOutput alive just the stream's state is known, so EIO stands in for the
    // reason.
    const int error = installed != nullptr ? installed->error() : (std::cout ? 0 : EIO);
    if (error != 0) {
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(error));
    }
}

}  // namespace docindex::cli
