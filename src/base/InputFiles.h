// Reading inputs, with errors that say what went wrong (errno's text).
#ifndef VELBRIN_BASE_INPUT_FILES_H
#define VELBRIN_BASE_INPUT_FILES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace docindex::pipeline {

// The input name that stands for standard input.
inline constexpr const char* kStandardInput = "-";

// Reads a regular file front to back, handing each piece to `piece`, so that
// a file of any size passes through bounded memory. Returns an empty string
// on success, else the reason.
std::string readFileInPieces(const std::string& path,
                             const std::function<void(const unsigned char*, std::size_t)>& piece);

// Reads a whole regular file. Returns an empty string on success, else the reason.
std::string readWholeFile(const std::string& path, std::vector<unsigned char>& content);

// An input read front to back in pieces: a file, or standard input for "-".
// Opening never waits (a FIFO without a writer opens at once); a read of
// anything but a regular file may, so ready() lets the caller wait for it
// no longer than it can afford.
class InputStream {
public:
    // Opens the input; when that fails, error() says why and read() gives nothing.
    explicit InputStream(const std::string& input);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    const std::string& error() const { return error_; }
    // Waits at most `within` for something to read (or the end): false when
    // nothing came in time. A regular file is always ready.
    bool ready(std::chrono::milliseconds within);
    // Reads up to `capacity` bytes into buffer: the count, 0 at the end, or -1
    // on failure (error() says why). A regular file whose size or
    // modification time at its end is not what it was when opened, or that
    // gave more or fewer bytes than its size then, fails at its end: it
    // changed while it was read.
    long read(unsigned char* buffer, std::size_t capacity);

private:
    long ended();

    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    std::string error_;
    // A regular file as it was opened, and the bytes read from it since.
    uint64_t size_ = 0;
    long long modifiedSeconds_ = 0;
    long modifiedNanoseconds_ = 0;
    uint64_t read_ = 0;
};

std::string hexOf(const unsigned char* bytes, std::size_t length);

}  // namespace docindex::pipeline

#endif
