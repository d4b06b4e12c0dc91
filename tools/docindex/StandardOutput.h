// Standard output as a command's result: a write that does not arrive (a full
// disk, a closed file) is an error, said on stderr with the system's reason.
#ifndef DOCINDEX_STANDARD_OUTPUT_H
#define DOCINDEX_STANDARD_OUTPUT_H

#include <memory>
#include <streambuf>

namespace docindex::cli {

// While it lives, std::cout writes to standard output through a buffer that
// keeps the reason of the first failed write; iostreams and stdio only keep
// a flag, and errno has moved on by the time anyone looks.
class StandardOutput {
public:
    StandardOutput();
    // Writes what is left and gives std::cout its own buffer back.
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

private:
    std::unique_ptr<std::streambuf> buffer_;
    std::streambuf* original_;
};

// Writes out what std::cout holds; throws std::runtime_error with the reason
// when anything written to standard output so far did not arrive.
void checkStandardOutput();

}  // namespace docindex::cli

#endif
