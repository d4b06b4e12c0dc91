// Wherever text is digested its code units are written high byte first
// (UTF-16BE), whatever the host's byte order.
#ifndef VELBRIN_MATCHING_CODE_UNITS_H
#define VELBRIN_MATCHING_CODE_UNITS_H

#include <cstddef>
#include <cstdint>

namespace docindex {

inline void writeUnitsBigEndian(const uint16_t* units, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(units[i]);
    }
}

}  // namespace docindex

#endif
