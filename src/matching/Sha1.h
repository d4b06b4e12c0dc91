// SHA-1 exactly as FIPS 180-1 defines it, one-shot over a contiguous buffer.
#ifndef VELBRIN_MATCHING_SHA1_H
#define VELBRIN_MATCHING_SHA1_H

#include <cstdint>

namespace docindex {

// Sets state to the standard initial words, then digests `length` bytes;
// state receives H0..H4. Runs the fastest block transform this processor has.
void computeSHA1(const unsigned char* data, uint32_t length, uint32_t state[5]);

// The block transforms: portable C++, or the processor's SHA instructions
// (x86), which a salted window pass spends most of its time in.
enum class Sha1Transform { Portable, ShaInstructions };
bool sha1TransformAvailable(Sha1Transform transform);
// computeSHA1 with a chosen transform, which must be available.
void computeSHA1With(Sha1Transform transform, const unsigned char* data, uint32_t length, uint32_t state[5]);

}  // namespace docindex

#endif
