// Wherever text is digested its code units are written high byte first
// (UTF-16BE), whatever the host's byte order.
#ifndef VELBRIN_MATCHING_CODE_UNITS_H
#define VELBRIN_MATCHING_CODE_UNITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace docindex {

inline void writeUnitsBigEndian(const uint16_t* units, std::size_t count, unsigned char* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each unit swapped whole and stored as 16 bits, which the compiler
    // vectorises; two byte stores per unit it does not.
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t swapped = static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8));
        std::memcpy(out + 2 * i, &swapped, sizeof swapped);
    }
#else
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(units[i]);
    }
#endif
}

}  // namespace docindex

#endif
