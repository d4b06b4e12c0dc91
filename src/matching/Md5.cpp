/*
 * Computes MD5 digests incrementally, for one message or for two side by side. A context carries
 * the chaining state, the bit count and the bytes that do not yet fill a block; the count alone
 * tells how many bytes are buffered, so it has to advance with all input. Updates complete the
 * buffered block, digest further whole blocks straight from the caller's memory and buffer the
 * rest. A context goes through md5Init, then its updates, then md5Final, which pads, writes the
 * digest and wipes the context, so md5Init must run again before reuse.
 */
#include "matching/Md5.h"

#include <algorithm>
#include <cstring>

namespace docindex {

namespace {

// MD5 reads its message as little-endian words. On a little-endian host the
// memcpy becomes one unaligned load; elsewhere the bytes are assembled
// explicitly so the digest never depends on the host's byte order.
inline uint32_t loadLE32(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
#else
    // Each byte is widened to unsigned 32 bits before its shift; as an int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit. Bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
#endif
}

// The inverse of loadLE32, used for the length field and the digest. Shifting rather than copying
// gives the same bytes on any host: 0x67452301 is stored as 01 23 45 67.
inline void storeLE32(unsigned char* p, uint32_t word) {
    p[0] = static_cast<unsigned char>(word);
    p[1] = static_cast<unsigned char>(word >> 8);
    p[2] = static_cast<unsigned char>(word >> 16);
    p[3] = static_cast<unsigned char>(word >> 24);
}

// s must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23. For
// example, rotl(0x80000001, 4) is 0x10 | 0x8 = 0x18.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four round functions are written in the forms that take the fewest
// dependent operations on b, the value that arrives last in every step:
// F(b,c,d) = d ^ (b & (c ^ d)) is (b & c) | (~b & d); G is split into two
// additions of disjoint bit sets, so (c & ~d) can be added before b is known.
#define MD5_STEP_F(a, b, c, d, x, t, s)            \
    a += (x) + (t);                                \
    a += (d) ^ ((b) & ((c) ^ (d)));                \
    a = rotl(a, s) + (b);

// Takes b where a bit of d is set and c where it is clear. As in the other step macros, the first
// argument is assigned several times, so it must be a plain variable, and the statements bring
// their own semicolons, which is why the calls below have none.
#define MD5_STEP_G(a, b, c, d, x, t, s)            \
    a += (x) + (t);                                \
    a += (c) & ~(d);                               \
    a += (b) & (d);                                \
    a = rotl(a, s) + (b);

// The plain parity of b, c and d: a bit is set when one or all three of them have it set.
#define MD5_STEP_H(a, b, c, d, x, t, s)            \
    a += (x) + (t);                                \
    a += (b) ^ (c) ^ (d);                          \
    a = rotl(a, s) + (b);

// The complement of d is taken at 32 bits because the arguments are uint32_t; a wider type would
// bring extra high bits into the sum.
#define MD5_STEP_I(a, b, c, d, x, t, s)            \
    a += (x) + (t);                                \
    a += (c) ^ ((b) | ~(d));                       \
    a = rotl(a, s) + (b);

// Digests one 64-byte block into state. The block may have any alignment, because md5Update passes
// pointers into the middle of the caller's data. The bit count is not touched here; that is left
// to the callers.
void md5Transform(uint32_t state[4], const unsigned char* block) {
    const uint32_t x0 = loadLE32(block + 0), x1 = loadLE32(block + 4), x2 = loadLE32(block + 8),
                   x3 = loadLE32(block + 12), x4 = loadLE32(block + 16), x5 = loadLE32(block + 20),
                   x6 = loadLE32(block + 24), x7 = loadLE32(block + 28), x8 = loadLE32(block + 32),
                   x9 = loadLE32(block + 36), x10 = loadLE32(block + 40), x11 = loadLE32(block + 44),
                   x12 = loadLE32(block + 48), x13 = loadLE32(block + 52), x14 = loadLE32(block + 56),
                   x15 = loadLE32(block + 60);
    // The rounds work on copies because the old state is needed once more at the end, where it is
    // added to the result word by word, modulo 2^32.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Rather than moving values between variables, each call rotates the argument order, so the
    // steps update a, d, c and b in turn and the roles are back in place after four. Step k of a
    // round, counted from 0, reads word k in the first round, then (1 + 5k), (5 + 3k) and 7k
    // modulo 16 in the others; step 2 of the second round thus reads x11.
    MD5_STEP_F(a, b, c, d, x0, 0xd76aa478u, 7)
    MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756u, 12)
    MD5_STEP_F(c, d, a, b, x2, 0x242070dbu, 17)
    MD5_STEP_F(b, c, d, a, x3, 0xc1bdceeeu, 22)
    MD5_STEP_F(a, b, c, d, x4, 0xf57c0fafu, 7)
    MD5_STEP_F(d, a, b, c, x5, 0x4787c62au, 12)
    MD5_STEP_F(c, d, a, b, x6, 0xa8304613u, 17)
    MD5_STEP_F(b, c, d, a, x7, 0xfd469501u, 22)
    MD5_STEP_F(a, b, c, d, x8, 0x698098d8u, 7)
    MD5_STEP_F(d, a, b, c, x9, 0x8b44f7afu, 12)
    MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1u, 17)
    MD5_STEP_F(b, c, d, a, x11, 0x895cd7beu, 22)
    MD5_STEP_F(a, b, c, d, x12, 0x6b901122u, 7)
    MD5_STEP_F(d, a, b, c, x13, 0xfd987193u, 12)
    MD5_STEP_F(c, d, a, b, x14, 0xa679438eu, 17)
    MD5_STEP_F(b, c, d, a, x15, 0x49b40821u, 22)

    MD5_STEP_G(a, b, c, d, x1, 0xf61e2562u, 5)
    MD5_STEP_G(d, a, b, c, x6, 0xc040b340u, 9)
    MD5_STEP_G(c, d, a, b, x11, 0x265e5a51u, 14)
    MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aau, 20)
    MD5_STEP_G(a, b, c, d, x5, 0xd62f105du, 5)
    MD5_STEP_G(d, a, b, c, x10, 0x02441453u, 9)
    MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681u, 14)
    MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8u, 20)
    MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6u, 5)
    MD5_STEP_G(d, a, b, c, x14, 0xc33707d6u, 9)
    MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87u, 14)
    MD5_STEP_G(b, c, d, a, x8, 0x455a14edu, 20)
    MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905u, 5)
    MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8u, 9)
    MD5_STEP_G(c, d, a, b, x7, 0x676f02d9u, 14)
    MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8au, 20)

    MD5_STEP_H(a, b, c, d, x5, 0xfffa3942u, 4)
    MD5_STEP_H(d, a, b, c, x8, 0x8771f681u, 11)
    MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122u, 16)
    MD5_STEP_H(b, c, d, a, x14, 0xfde5380cu, 23)
    MD5_STEP_H(a, b, c, d, x1, 0xa4beea44u, 4)
    MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9u, 11)
    MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60u, 16)
    MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70u, 23)
    MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6u, 4)
    MD5_STEP_H(d, a, b, c, x0, 0xeaa127fau, 11)
    MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085u, 16)
    MD5_STEP_H(b, c, d, a, x6, 0x04881d05u, 23)
    MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039u, 4)
    MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5u, 11)
    MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8u, 16)
    MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665u, 23)

    MD5_STEP_I(a, b, c, d, x0, 0xf4292244u, 6)
    MD5_STEP_I(d, a, b, c, x7, 0x432aff97u, 10)
    MD5_STEP_I(c, d, a, b, x14, 0xab9423a7u, 15)
    MD5_STEP_I(b, c, d, a, x5, 0xfc93a039u, 21)
    MD5_STEP_I(a, b, c, d, x12, 0x655b59c3u, 6)
    MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92u, 10)
    MD5_STEP_I(c, d, a, b, x10, 0xffeff47du, 15)
    MD5_STEP_I(b, c, d, a, x1, 0x85845dd1u, 21)
    MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4fu, 6)
    MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0u, 10)
    MD5_STEP_I(c, d, a, b, x6, 0xa3014314u, 15)
    MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1u, 21)
    MD5_STEP_I(a, b, c, d, x4, 0xf7537e82u, 6)
    MD5_STEP_I(d, a, b, c, x11, 0xbd3af235u, 10)
    MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bbu, 15)
    MD5_STEP_I(b, c, d, a, x9, 0xeb86d391u, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Two independent messages, one block each, step by step side by side. One
// MD5 chain is a row of dependent steps that leaves most of the processor's
// execution units idle; a second chain written beside it runs in those idle
// units, so two blocks take little longer than one.
#define MD5_PAIR(step, a, b, c, d, i, t, s) \
    step(a##1, b##1, c##1, d##1, x1[i], t, s) step(a##2, b##2, c##2, d##2, x2[i], t, s)

// Gives the same result as md5Transform called once for each state. The two states must be
// different arrays, since both are read at the start and added to at the end. The step table
// repeats that of md5Transform, so a change to one has to be made in the other.
void md5TransformPair(uint32_t first[4], const unsigned char* firstBlock, uint32_t second[4],
                      const unsigned char* secondBlock) {
    // Arrays here, not sixteen named words, because MD5_PAIR picks the word of both messages with
    // the one index i.
    uint32_t x1[16];
    uint32_t x2[16];
    for (int i = 0; i < 16; ++i) {
        x1[i] = loadLE32(firstBlock + 4 * i);
        x2[i] = loadLE32(secondBlock + 4 * i);
    }
    // MD5_PAIR pastes 1 or 2 onto the letters it is given, so the names of these variables and of
    // the word arrays are fixed by the macro.
    uint32_t a1 = first[0], b1 = first[1], c1 = first[2], d1 = first[3];
    uint32_t a2 = second[0], b2 = second[1], c2 = second[2], d2 = second[3];

    // Expands to one step on a1, b1, c1, d1 with x1[0], followed by the same step on a2, b2, c2,
    // d2 with x2[0].
    MD5_PAIR(MD5_STEP_F, a, b, c, d, 0, 0xd76aa478u, 7)
    MD5_PAIR(MD5_STEP_F, d, a, b, c, 1, 0xe8c7b756u, 12)
    MD5_PAIR(MD5_STEP_F, c, d, a, b, 2, 0x242070dbu, 17)
    MD5_PAIR(MD5_STEP_F, b, c, d, a, 3, 0xc1bdceeeu, 22)
    MD5_PAIR(MD5_STEP_F, a, b, c, d, 4, 0xf57c0fafu, 7)
    MD5_PAIR(MD5_STEP_F, d, a, b, c, 5, 0x4787c62au, 12)
    MD5_PAIR(MD5_STEP_F, c, d, a, b, 6, 0xa8304613u, 17)
    MD5_PAIR(MD5_STEP_F, b, c, d, a, 7, 0xfd469501u, 22)
    MD5_PAIR(MD5_STEP_F, a, b, c, d, 8, 0x698098d8u, 7)
    MD5_PAIR(MD5_STEP_F, d, a, b, c, 9, 0x8b44f7afu, 12)
    MD5_PAIR(MD5_STEP_F, c, d, a, b, 10, 0xffff5bb1u, 17)
    MD5_PAIR(MD5_STEP_F, b, c, d, a, 11, 0x895cd7beu, 22)
    MD5_PAIR(MD5_STEP_F, a, b, c, d, 12, 0x6b901122u, 7)
    MD5_PAIR(MD5_STEP_F, d, a, b, c, 13, 0xfd987193u, 12)
    MD5_PAIR(MD5_STEP_F, c, d, a, b, 14, 0xa679438eu, 17)
    MD5_PAIR(MD5_STEP_F, b, c, d, a, 15, 0x49b40821u, 22)

    MD5_PAIR(MD5_STEP_G, a, b, c, d, 1, 0xf61e2562u, 5)
    MD5_PAIR(MD5_STEP_G, d, a, b, c, 6, 0xc040b340u, 9)
    MD5_PAIR(MD5_STEP_G, c, d, a, b, 11, 0x265e5a51u, 14)
    MD5_PAIR(MD5_STEP_G, b, c, d, a, 0, 0xe9b6c7aau, 20)
    MD5_PAIR(MD5_STEP_G, a, b, c, d, 5, 0xd62f105du, 5)
    MD5_PAIR(MD5_STEP_G, d, a, b, c, 10, 0x02441453u, 9)
    MD5_PAIR(MD5_STEP_G, c, d, a, b, 15, 0xd8a1e681u, 14)
    MD5_PAIR(MD5_STEP_G, b, c, d, a, 4, 0xe7d3fbc8u, 20)
    MD5_PAIR(MD5_STEP_G, a, b, c, d, 9, 0x21e1cde6u, 5)
    MD5_PAIR(MD5_STEP_G, d, a, b, c, 14, 0xc33707d6u, 9)
    MD5_PAIR(MD5_STEP_G, c, d, a, b, 3, 0xf4d50d87u, 14)
    MD5_PAIR(MD5_STEP_G, b, c, d, a, 8, 0x455a14edu, 20)
    MD5_PAIR(MD5_STEP_G, a, b, c, d, 13, 0xa9e3e905u, 5)
    MD5_PAIR(MD5_STEP_G, d, a, b, c, 2, 0xfcefa3f8u, 9)
    MD5_PAIR(MD5_STEP_G, c, d, a, b, 7, 0x676f02d9u, 14)
    MD5_PAIR(MD5_STEP_G, b, c, d, a, 12, 0x8d2a4c8au, 20)

    MD5_PAIR(MD5_STEP_H, a, b, c, d, 5, 0xfffa3942u, 4)
    MD5_PAIR(MD5_STEP_H, d, a, b, c, 8, 0x8771f681u, 11)
    MD5_PAIR(MD5_STEP_H, c, d, a, b, 11, 0x6d9d6122u, 16)
    MD5_PAIR(MD5_STEP_H, b, c, d, a, 14, 0xfde5380cu, 23)
    MD5_PAIR(MD5_STEP_H, a, b, c, d, 1, 0xa4beea44u, 4)
    MD5_PAIR(MD5_STEP_H, d, a, b, c, 4, 0x4bdecfa9u, 11)
    MD5_PAIR(MD5_STEP_H, c, d, a, b, 7, 0xf6bb4b60u, 16)
    MD5_PAIR(MD5_STEP_H, b, c, d, a, 10, 0xbebfbc70u, 23)
    MD5_PAIR(MD5_STEP_H, a, b, c, d, 13, 0x289b7ec6u, 4)
    MD5_PAIR(MD5_STEP_H, d, a, b, c, 0, 0xeaa127fau, 11)
    MD5_PAIR(MD5_STEP_H, c, d, a, b, 3, 0xd4ef3085u, 16)
    MD5_PAIR(MD5_STEP_H, b, c, d, a, 6, 0x04881d05u, 23)
    MD5_PAIR(MD5_STEP_H, a, b, c, d, 9, 0xd9d4d039u, 4)
    MD5_PAIR(MD5_STEP_H, d, a, b, c, 12, 0xe6db99e5u, 11)
    MD5_PAIR(MD5_STEP_H, c, d, a, b, 15, 0x1fa27cf8u, 16)
    MD5_PAIR(MD5_STEP_H, b, c, d, a, 2, 0xc4ac5665u, 23)

    MD5_PAIR(MD5_STEP_I, a, b, c, d, 0, 0xf4292244u, 6)
    MD5_PAIR(MD5_STEP_I, d, a, b, c, 7, 0x432aff97u, 10)
    MD5_PAIR(MD5_STEP_I, c, d, a, b, 14, 0xab9423a7u, 15)
    MD5_PAIR(MD5_STEP_I, b, c, d, a, 5, 0xfc93a039u, 21)
    MD5_PAIR(MD5_STEP_I, a, b, c, d, 12, 0x655b59c3u, 6)
    MD5_PAIR(MD5_STEP_I, d, a, b, c, 3, 0x8f0ccc92u, 10)
    MD5_PAIR(MD5_STEP_I, c, d, a, b, 10, 0xffeff47du, 15)
    MD5_PAIR(MD5_STEP_I, b, c, d, a, 1, 0x85845dd1u, 21)
    MD5_PAIR(MD5_STEP_I, a, b, c, d, 8, 0x6fa87e4fu, 6)
    MD5_PAIR(MD5_STEP_I, d, a, b, c, 15, 0xfe2ce6e0u, 10)
    MD5_PAIR(MD5_STEP_I, c, d, a, b, 6, 0xa3014314u, 15)
    MD5_PAIR(MD5_STEP_I, b, c, d, a, 13, 0x4e0811a1u, 21)
    MD5_PAIR(MD5_STEP_I, a, b, c, d, 4, 0xf7537e82u, 6)
    MD5_PAIR(MD5_STEP_I, d, a, b, c, 11, 0xbd3af235u, 10)
    MD5_PAIR(MD5_STEP_I, c, d, a, b, 2, 0x2ad7d2bbu, 15)
    MD5_PAIR(MD5_STEP_I, b, c, d, a, 9, 0xeb86d391u, 21)

    first[0] += a1;
    first[1] += b1;
    first[2] += c1;
    first[3] += d1;
    second[0] += a2;
    second[1] += b2;
    second[2] += c2;
    second[3] += d2;
}

#undef MD5_PAIR
#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// The bit count is a 64-bit number kept as two words: the low word wraps
// and carries, the high word also takes the bits shifted out of length*8.
void addLength(Md5Context& context, std::size_t length) {
    // Only the low 32 bits of length * 8 are kept here. A length of 2^29 bytes gives 0, and its
    // single bit above them arrives through length >> 29, which is 1.
    const uint32_t lowBits = static_cast<uint32_t>(length << 3);
    context.count[0] += lowBits;
    // An unsigned sum smaller than what was added has wrapped: 0xFFFFFFF8 plus 8 gives 0, which is
    // below 8, so 1 is carried.
    if (context.count[0] < lowBits) {
        ++context.count[1];
    }
    context.count[1] += static_cast<uint32_t>(length >> 29);
}

}  // namespace

// The buffer is left unset: a count of 0 means no byte of it is in use, and md5Update fills it
// before digesting it.
void md5Init(Md5Context& context) {
    context.state[0] = 0x67452301u;
    context.state[1] = 0xefcdab89u;
    context.state[2] = 0x98badcfeu;
    context.state[3] = 0x10325476u;
    context.count[0] = 0;
    context.count[1] = 0;
}

void md5Update(Md5Context& context, const unsigned char* data, std::size_t length) {
    // Bytes already buffered, taken before addLength moves the count. After 70 bytes the count is
    // 560 bits, so 560 >> 3 is 70 and the mask leaves 6. The low word is enough, because a block's
    // 512 bits divide 2^32.
    const std::size_t index = (context.count[0] >> 3) & 0x3f;
    addLength(context, length);

    const std::size_t partLength = 64 - index;
    std::size_t i = 0;
    // With 6 bytes buffered and 200 arriving, 58 complete the block, two whole blocks are digested
    // from data at offsets 58 and 122, and the 14 bytes from offset 186 go to the start of the
    // buffer.
    if (length >= partLength) {
        std::memcpy(context.buffer + index, data, partLength);
        md5Transform(context.state, context.buffer);
        for (i = partLength; length - i >= 64; i += 64) {
            md5Transform(context.state, data + i);
        }
        std::memcpy(context.buffer, data + i, length - i);
    } else if (length != 0) {
        std::memcpy(context.buffer + index, data, length);
    }
}

void md5UpdatePair(Md5Context& first, const unsigned char* firstData, std::size_t firstLength, Md5Context& second,
                   const unsigned char* secondData, std::size_t secondLength) {
    // Each context first takes what completes its buffered block, so that
    // both then stand at a block boundary (or have no bytes left).
    const auto topUp = [](Md5Context& context, const unsigned char*& data, std::size_t& length) {
        // A context with 10 bytes buffered takes up to 54. With fewer at hand it stays inside its
        // block, but then its length drops to 0, so the paired loop below does not run.
        const std::size_t index = (context.count[0] >> 3) & 0x3f;
        if (index != 0) {
            const std::size_t take = std::min(length, 64 - index);
            md5Update(context, data, take);
            data += take;
            length -= take;
        }
    };
    topUp(first, firstData, firstLength);
    topUp(second, secondData, secondLength);
    // Only blocks that both messages have can be paired. With 246 and 200 bytes left this is 3,
    // leaving 54 and 8 bytes for the closing updates.
    const std::size_t blocks = std::min(firstLength, secondLength) / 64;
    if (blocks != 0) {
        for (std::size_t i = 0; i < blocks; ++i) {
            md5TransformPair(first.state, firstData + 64 * i, second.state, secondData + 64 * i);
        }
        // md5TransformPair changes only the states, so the bytes it digested are counted here;
        // without this md5Final would append too short a length.
        addLength(first, 64 * blocks);
        addLength(second, 64 * blocks);
        firstData += 64 * blocks;
        secondData += 64 * blocks;
        firstLength -= 64 * blocks;
        secondLength -= 64 * blocks;
    }
    // The longer message digests its remaining blocks alone here, and both contexts buffer their
    // tails.
    md5Update(first, firstData, firstLength);
    md5Update(second, secondData, secondLength);
}

void md5Final(Md5Context& context, unsigned char digest[kMd5Length]) {
    // The length is saved before padding, since the md5Update calls below also count the padding,
    // while the digest needs the length of the message alone. The low word goes first.
    unsigned char bits[8];
    storeLE32(bits, context.count[0]);
    storeLE32(bits + 4, context.count[1]);

    // Pad with 0x80 and zeros to 56 bytes modulo 64, then the length.
    static const unsigned char padding[64] = {0x80};
    const std::size_t index = (context.count[0] >> 3) & 0x3f;
    // The result is 1 to 64, so the 0x80 byte is added even when the message ends on a block
    // boundary. With 3 bytes buffered it is 53, and with 60 it is 60, running into a second block
    // because the 8 length bytes no longer fit in the first.
    const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
    md5Update(context, padding, padLength);
    // These 8 bytes fill the block exactly, so md5Update digests it at once and the state is final
    // when it is read below.
    md5Update(context, bits, 8);

    for (int i = 0; i < 4; ++i) {
        storeLE32(digest + 4 * i, context.state[i]);
    }
    // The context held message bytes; leave nothing of them behind. The
    // barrier keeps the compiler from dropping the wipe as a dead store.
    std::memset(&context, 0, sizeof context);
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "r"(&context) : "memory");
#else
    // Volatile stores must be carried out, so this second pass wipes the context even where the
    // memset is dropped.
    volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(&context);
    for (std::size_t i = 0; i < sizeof context; ++i) {
        wipe[i] = 0;
    }
#endif
}

// A length of 0 gives the digest of the empty message. The vector is never resized here; the
// digest is written straight into its existing elements.
void computeMD5(const unsigned char* data, uint32_t length, std::vector<unsigned char>& digest) {
    Md5Context context;
    md5Init(context);
    md5Update(context, data, length);
    md5Final(context, digest.data());
}

}  // namespace docindex
