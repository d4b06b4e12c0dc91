/*
 * Reads big-endian words and raw bytes from a reader's stream, and measures what a seekable stream
 * has left. Each read checks the stream before calling consumed(), so a short read throws without
 * being counted. Measuring never throws for a stream that cannot seek but returns kUnknownLength.
 */
#include "index/IndexReader.h"

#include <algorithm>

#include "interface/Errors.h"

namespace docindex {

namespace {
// Values taken per block read of a counted sequence.
constexpr uint32_t kSequenceBlock = 16384;
}  // namespace

uint64_t measureBytesLeft(std::istream& stream) {
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr || !stream.good()) {
        return kUnknownLength;
    }
    // Straight on the buffer, so the stream's state flags stay untouched.
    const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1)) {
        return kUnknownLength;
    }
    const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    // Seeking to the end moved the read position, so it is put back before the results are judged.
    const std::streampos back = buffer->pubseekpos(here, std::ios_base::in);
    if (end == std::streampos(-1) || back != here || end < here) {
        return kUnknownLength;
    }
    return static_cast<uint64_t>(end - here);
}

void checkStream(IndexReader& reader) {
    // A read ending exactly at the last byte leaves the stream good; asking for more does not.
    if (!reader.stream().good()) {
        throw IOException(kReadErrorMessage);
    }
}

uint32_t readUInt32(IndexReader& reader) {
    unsigned char b[4];
    reader.stream().read(reinterpret_cast<char*>(b), 4);
    checkStream(reader);
    reader.consumed(4);
    return loadBigEndian32(b);
}

void readBytes(IndexReader& reader, unsigned char* out, std::size_t length) {
    reader.stream().read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    checkStream(reader);
    reader.consumed(length);
}

void readUInt32Sequence(IndexReader& reader, uint32_t count, std::vector<uint32_t>& list) {
    uint32_t remaining = count;
    while (remaining > 0) {
        // The list grows by at most 64 KiB ahead of the data, so a count far beyond the input
        // fails at the first short block instead of allocating for all of it.
        const uint32_t block = std::min(remaining, kSequenceBlock);
        const std::size_t start = list.size();
        list.resize(start + block);
        auto* bytes = reinterpret_cast<unsigned char*>(list.data() + start);
        reader.stream().read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(block) * 4);
        if (!reader.stream().good()) {
            // Keep the values that arrived whole, as value-by-value reading would.
            const std::size_t whole = static_cast<std::size_t>(reader.stream().gcount()) / 4;
            // If 10 bytes arrived, 2 values are kept and the 2 odd bytes dropped.
            for (std::size_t i = 0; i < whole; ++i) {
                list[start + i] = loadBigEndian32(bytes + 4 * i);
            }
            list.resize(start + whole);
            throw IOException(kReadErrorMessage);
        }
        reader.consumed(static_cast<std::size_t>(block) * 4);
        for (uint32_t i = 0; i < block; ++i) {
            // Converts in place: all four bytes are loaded before their slot is overwritten.
            list[start + i] = loadBigEndian32(bytes + 4 * static_cast<std::size_t>(i));
        }
        remaining -= block;
    }
}

}  // namespace docindex
