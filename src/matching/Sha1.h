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

// Word H4 of the SHA-1 of many messages that are a 32-byte salt followed by
// a window of code units written high byte first (a salted window's
// fingerprint), for windows whose message ends on a block boundary (32 + 2 *
// units a multiple of 64; the last block then holds only padding). What
// depends on the salt and the length alone is worked out once: the first
// eight rounds (the salt is the first eight message words) and the whole
// message schedule of the padding block; H4 is known four steps before the
// end. The code units are read where they are, with no message built. The
// words are those computeSHA1 gives over the salt and the units' bytes.
class Sha1SaltedUnits {
public:
    static constexpr uint32_t kSaltBytes = 32;
    static bool supports(uint32_t units) { return units != 0 && (kSaltBytes + 2 * units) % 64 == 0; }

    // units must be supported.
    Sha1SaltedUnits(const unsigned char salt[kSaltBytes], uint32_t units);

    // Word H4 of the digest of windows[i] (units code units each) into
    // words4[i], for i < count.
    void digest(const uint16_t* const windows[], std::size_t count, uint32_t words4[]) const;
    // The same with a chosen transform, which must be available.
    void digestWith(Sha1Transform transform, const uint16_t* const windows[], std::size_t count,
                    uint32_t words4[]) const;

    // The SHA instructions' kernel works in 128-bit vectors: the state before
    // and after the first eight rounds, the schedule words the salt alone
    // gives, and the padding block's schedule, four words a vector.
    struct Prepared {
        alignas(16) uint32_t initialAbcd[4];
        alignas(16) uint32_t initialE[4];
        alignas(16) uint32_t afterFour[4];
        alignas(16) uint32_t afterEight[4];
        alignas(16) uint32_t saltWords4to7[4];
        alignas(16) uint32_t firstSchedule[4];
        alignas(16) uint32_t paddingSchedule[20][4];
    };

private:
    unsigned char salt_[kSaltBytes];
    uint32_t units_;
    Prepared prepared_;
};

}  // namespace docindex

#endif
