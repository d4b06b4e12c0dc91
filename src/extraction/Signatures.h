// Byte tests the formats' bids share. Private to the extractors.
#ifndef VELBRIN_EXTRACTION_SIGNATURES_H
#define VELBRIN_EXTRACTION_SIGNATURES_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace docindex::extraction::detail {

// Prefix tests that compare lengths first, so input shorter than the prefix gives false and
// nothing past its end is read.
inline bool startsWith(const unsigned char* data, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(data, prefix, n) == 0;
}

// The list carries its own size, so a signature may hold a zero byte, where startsWith would stop
// at it.
inline bool startsWithBytes(const unsigned char* data, std::size_t length, std::initializer_list<unsigned char> bytes) {
    return length >= bytes.size() && std::equal(bytes.begin(), bytes.end(), data);
}

// 'A' (65) becomes 'a' (97); bytes from 128 up stay as they are, whatever the locale.
inline unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// `prefix` in lower case.
inline bool startsWithNoCase(const unsigned char* data, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (length < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Only the data is folded: a capital in `prefix` could never match.
        if (lowerAscii(data[i]) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Unlike std::isspace, leaves out the vertical tab.
inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace docindex::extraction::detail

#endif
