// Reading inputs, with errors that say what went wrong (errno's text).
#ifndef VELBRIN_BASE_INPUT_FILES_H
#define VELBRIN_BASE_INPUT_FILES_H

#include <cstddef>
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
class InputStream {
public:
    // Opens the input; when that fails, error() says why and read() gives nothing.
    explicit InputStream(const std::string& input);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    const std::string& error() const { return error_; }
    // Reads up to `capacity` bytes into buffer: the count, 0 at the end, or -1
    // on failure (error() says why).
    long read(unsigned char* buffer, std::size_t capacity);

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string error_;
};

std::string hexOf(const unsigned char* bytes, std::size_t length);

}  // namespace docindex::pipeline

#endif
