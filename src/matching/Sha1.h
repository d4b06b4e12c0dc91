// SHA-1 exactly as FIPS 180-1 defines it, one-shot over a contiguous buffer.
#ifndef VELBRIN_MATCHING_SHA1_H
#define VELBRIN_MATCHING_SHA1_H

#include <cstddef>
#include <cstdint>

namespace docindex {

// Sets state to the standard initial words, then digests `length` bytes;
// state receives H0..H4. Runs the fastest block transform this processor has.
void computeSHA1(const unsigned char* data, uint32_t length, uint32_t state[5]);

// Several messages at once. A message padded in place (sha1Pad: 0x80, zeros
// and the bit count, to a multiple of 64 bytes) is digested by
// computeSHA1BatchPadded exactly as computeSHA1 digests it unpadded; several
// messages' blocks run side by side, which takes little more time than one
// message alone. A caller digesting many messages of one length writes the
// padding once and changes only the message bytes.
uint32_t sha1PaddedLength(uint32_t length);
// Writes the padding behind `length` bytes; message has sha1PaddedLength(length) bytes.
void sha1Pad(unsigned char* message, uint32_t length);
// messages[i] (paddedLength bytes, padded) into states[i], for i < count.
void computeSHA1BatchPadded(const unsigned char* const messages[], std::size_t count, uint32_t paddedLength,
                            uint32_t (*states)[5]);

// The block transforms: portable C++, or the processor's SHA instructions
// (x86), which a salted window pass spends most of its time in.
enum class Sha1Transform { Portable, ShaInstructions };
bool sha1TransformAvailable(Sha1Transform transform);
// computeSHA1 with a chosen transform, which must be available.
void computeSHA1With(Sha1Transform transform, const unsigned char* data, uint32_t length, uint32_t state[5]);
void computeSHA1BatchPaddedWith(Sha1Transform transform, const unsigned char* const messages[], std::size_t count,
                                uint32_t paddedLength, uint32_t (*states)[5]);

}  // namespace docindex

#endif
