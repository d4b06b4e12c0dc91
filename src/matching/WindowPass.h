// The window pass: every run of N consecutive code units of a text is a
// window with a base-31 rolling hash; windows whose hash is at most T are
// fingerprinted. The matcher and the index writer both run this one pass.
#ifndef VELBRIN_MATCHING_WINDOW_PASS_H
#define VELBRIN_MATCHING_WINDOW_PASS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matching/CodeUnits.h"
#include "matching/Sha1.h"

namespace docindex {

inline constexpr std::size_t kWindowSaltLength = 32;

struct WindowPass {
    uint32_t windowLength;      // N
    uint32_t windowMultiplier;  // 31^(N-1) modulo 2^32
    int32_t selectionThreshold; // T, compared as signed
    // Salted pass only (both null otherwise): the salt followed by room for one
    // window (32 + 2N bytes), and room for one window (2N bytes).
    unsigned char* saltedWindowBuffer;
    unsigned char* windowBuffer;
};

// 31^(N-1) modulo 2^32; 1 for N of 0 or 1.
inline uint32_t rollingHashMultiplier(uint32_t windowLength) {
    uint32_t multiplier = 1;
    for (uint32_t i = 1; i < windowLength; ++i) {
        multiplier *= 31u;
    }
    return multiplier;
}

// The fingerprint of a selected window of a salted pass: word H4 of the SHA-1
// of the salt followed by the window's code units, high byte first.
inline int saltedFingerprint(const WindowPass& pass, const uint16_t* window) {
    const uint32_t n = pass.windowLength;
    writeUnitsBigEndian(window, n, pass.windowBuffer);
    std::memcpy(pass.saltedWindowBuffer + kWindowSaltLength, pass.windowBuffer, 2 * static_cast<std::size_t>(n));
    uint32_t state[5];
    computeSHA1(pass.saltedWindowBuffer, static_cast<uint32_t>(kWindowSaltLength + 2 * static_cast<std::size_t>(n)),
                state);
    return static_cast<int>(state[4]);
}

// Hands each fingerprint to consume(int), in ascending window order. Windows
// never span two calls; no code unit beyond count is read.
template <class Consumer>
void fingerprintWindows(const WindowPass& pass, const uint16_t* text, uint32_t count, Consumer&& consume) {
    const uint32_t n = pass.windowLength;
    if (n == 0 || n - 1 >= count) {
        return;
    }
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) {
        h = h * 31u + text[i];
    }
    const bool salted = pass.saltedWindowBuffer != nullptr;
    const uint32_t lastStart = count - n;
    for (uint32_t w = 0;; ++w) {
        if (w > 0) {
            h = (h - text[w - 1] * pass.windowMultiplier) * 31u + text[w + n - 1];
        }
        if (static_cast<int32_t>(h) <= pass.selectionThreshold) {
            consume(salted ? saltedFingerprint(pass, text + w) : static_cast<int>(h));
        }
        if (w == lastStart) {
            break;
        }
    }
}

}  // namespace docindex

#endif
