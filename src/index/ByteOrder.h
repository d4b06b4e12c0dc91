// The index format's byte order: every integer 4 bytes, most significant first.
#ifndef VELBRIN_INDEX_BYTE_ORDER_H
#define VELBRIN_INDEX_BYTE_ORDER_H

#include <cstdint>

namespace docindex {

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
