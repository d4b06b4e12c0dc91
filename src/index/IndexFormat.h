// The index file format: every value a reader and a writer of index files
// must agree on, and its byte order. Nothing else in the tree spells these
// numbers out.
#ifndef VELBRIN_INDEX_INDEX_FORMAT_H
#define VELBRIN_INDEX_INDEX_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace docindex {

// The magic number that opens a file: unsalted and salted indexes.
inline constexpr uint32_t kUnsaltedVersion = 62053;
inline constexpr uint32_t kSaltedVersion = 62054;

// Every integer of the file is one 4-byte word, most significant byte first.
inline constexpr std::size_t kWordLength = 4;
// A salted index carries this many bytes of salt after its header.
inline constexpr std::size_t kSaltLength = 32;
// Each record carries the MD5 of its document's whole content.
inline constexpr std::size_t kDigestLength = 16;
// A record without fingerprints: five words, the digest, and its fingerprint
// count of 0.
inline constexpr std::size_t kMinimumRecordLength = 6 * kWordLength + kDigestLength;
static_assert(kMinimumRecordLength == 40, "the smallest record is 40 bytes");

// 2^31 - 1 marks a free slot of the loaded integer-keyed tables (and of the
// matcher's count maps): a fingerprint or a document number of this value can
// never be stored or found, so a writer leaves such fingerprints out.
inline constexpr uint32_t kFreeSlotKey = 2147483647u;
inline constexpr int32_t kUnstorableFingerprint = static_cast<int32_t>(kFreeSlotKey);

inline uint32_t loadBigEndian32(const unsigned char* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

inline void storeBigEndian32(uint32_t value, unsigned char* b) {
    b[0] = static_cast<unsigned char>(value >> 24);
    b[1] = static_cast<unsigned char>(value >> 16);
    b[2] = static_cast<unsigned char>(value >> 8);
    b[3] = static_cast<unsigned char>(value);
}

}  // namespace docindex

#endif
