// Test helpers for index bytes: hex fixtures and temporary files.
#ifndef VELBRIN_TESTS_SUPPORT_INDEX_BYTES_H
#define VELBRIN_TESTS_SUPPORT_INDEX_BYTES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"

namespace testsupport {

// "00 00 F2 65 ..." -> bytes. Whitespace, commas and '|' separate nothing and are skipped.
std::string fromHex(const std::string& hex);

// Appends value as one word of the index file (for generated, not golden, inputs).
void appendWord(std::string& bytes, uint32_t value);

// A file in the test's temporary folder holding `bytes`; removed when the object dies.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& suffix = ".idx");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct HandleDeleter {
    void operator()(DocIndexImpl* handle) const { DestroyDocIndexImpl(&handle); }
};
// An index handle released when it goes out of scope.
using Handle = std::unique_ptr<DocIndexImpl, HandleDeleter>;

// Loads index bytes through the C interface; null when the bytes do not load.
Handle loadIndex(const std::string& bytes, int32_t binaryLimit = 0);

// Prose of `length` bytes or a little more, from a dozen words drawn by a
// seeded generator: texts that share no long passage unless made to.
std::string prose(unsigned seed, std::size_t length);

// Text given as a narrow string: one code unit per byte.
std::vector<uint16_t> units(const std::string& ascii);

}  // namespace testsupport

#endif
