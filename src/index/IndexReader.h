// Reading primitives of the index format: every integer is 4 bytes, most
// significant first. Each read checks the stream and turns any shortfall into
// IOException; nothing seeks, the data is consumed front to back.
#ifndef VELBRIN_INDEX_INDEX_READER_H
#define VELBRIN_INDEX_INDEX_READER_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "index/IndexFormat.h"

namespace docindex {

inline constexpr uint64_t kUnknownLength = UINT64_MAX;

class IndexReader {
public:
    // bytesLeft: how many bytes the stream still holds, or kUnknownLength.
    explicit IndexReader(std::istream& stream, uint64_t bytesLeft = kUnknownLength)
        : stream_(&stream), bytesLeft_(bytesLeft) {}

    std::istream& stream() { return *stream_; }
    // What is known to remain unread; kUnknownLength when the stream cannot tell.
    uint64_t bytesLeft() const { return bytesLeft_; }
    void consumed(std::size_t bytes) {
        if (bytesLeft_ != kUnknownLength) {
            bytesLeft_ = bytes > bytesLeft_ ? 0 : bytesLeft_ - bytes;
        }
    }

private:
    std::istream* stream_;
    uint64_t bytesLeft_;
};

// Bytes between the stream's position and its end, when the stream can tell
// without its position moving; kUnknownLength otherwise.
uint64_t measureBytesLeft(std::istream& stream);

void checkStream(IndexReader& reader);
uint32_t readUInt32(IndexReader& reader);
void readBytes(IndexReader& reader, unsigned char* out, std::size_t length);
// Appends count values. The list grows by bounded blocks as values really
// arrive, so a corrupt count allocates no more than the data present.
void readUInt32Sequence(IndexReader& reader, uint32_t count, std::vector<uint32_t>& list);

}  // namespace docindex

#endif
