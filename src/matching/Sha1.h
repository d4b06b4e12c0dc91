// SHA-1 exactly as FIPS 180-1 defines it, one-shot over a contiguous buffer.
#ifndef VELBRIN_MATCHING_SHA1_H
#define VELBRIN_MATCHING_SHA1_H

#include <cstdint>

namespace docindex {

// Sets state to the standard initial words, then digests `length` bytes;
// state receives H0..H4.
void computeSHA1(const unsigned char* data, uint32_t length, uint32_t state[5]);

}  // namespace docindex

#endif
