#include "matching/Sha1.h"

#include <cstring>

#include "matching/CodeUnits.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VELBRIN_SHA1_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace docindex {

namespace {

// SHA-1 reads its message as big-endian words. The memcpy is one unaligned
// load; the swap is done only where the host's order differs, and the bytes
// are assembled explicitly where the order is unknown at compile time.
inline uint32_t loadBE32(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap32(word);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
#else
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
#endif
}

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Messages per multi-lane transform, chosen by measurement: with more SHA
// instruction lanes their registers no longer fit and spills eat the gain.
constexpr int kPortableLanes = 1;
constexpr int kShaInstructionLanes = 3;

constexpr uint32_t kK0 = 0x5a827999u;
constexpr uint32_t kK1 = 0x6ed9eba1u;
constexpr uint32_t kK2 = 0x8f1bbcdcu;
constexpr uint32_t kK3 = 0xca62c1d6u;

// The message schedule lives in a 16-word ring; step i >= 16 overwrites slot
// i mod 16 with the expanded word. Instead of shifting a..e after every step,
// each step is written with its arguments rotated, so no value moves.
#define SHA1_LOAD(i) (w[i] = loadBE32(block + 4 * (i)))
#define SHA1_EXPAND(i) (w[(i)&15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// Choice: (b & c) | (~b & d), written with one operation fewer.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Majority: (b & c) and (d & (b ^ c)) never share a bit, so they add.
#define SHA1_STEP_MAJ(a, b, c, d, e, wi)                              \
    e += rotl(a, 5) + (wi) + kK2 + ((b) & (c)) + ((d) & ((b) ^ (c))); \
    b = rotl(b, 30);

#define SHA1_STEP(a, b, c, d, e, f, k, wi)     \
    e += rotl(a, 5) + f(b, c, d) + (k) + (wi); \
    b = rotl(b, 30);

void sha1Transform(uint32_t state[5], const unsigned char* block) {
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    SHA1_STEP(a, b, c, d, e, SHA1_CH, kK0, SHA1_LOAD(0))
    SHA1_STEP(e, a, b, c, d, SHA1_CH, kK0, SHA1_LOAD(1))
    SHA1_STEP(d, e, a, b, c, SHA1_CH, kK0, SHA1_LOAD(2))
    SHA1_STEP(c, d, e, a, b, SHA1_CH, kK0, SHA1_LOAD(3))
    SHA1_STEP(b, c, d, e, a, SHA1_CH, kK0, SHA1_LOAD(4))
    SHA1_STEP(a, b, c, d, e, SHA1_CH, kK0, SHA1_LOAD(5))
    SHA1_STEP(e, a, b, c, d, SHA1_CH, kK0, SHA1_LOAD(6))
    SHA1_STEP(d, e, a, b, c, SHA1_CH, kK0, SHA1_LOAD(7))
    SHA1_STEP(c, d, e, a, b, SHA1_CH, kK0, SHA1_LOAD(8))
    SHA1_STEP(b, c, d, e, a, SHA1_CH, kK0, SHA1_LOAD(9))
    SHA1_STEP(a, b, c, d, e, SHA1_CH, kK0, SHA1_LOAD(10))
    SHA1_STEP(e, a, b, c, d, SHA1_CH, kK0, SHA1_LOAD(11))
    SHA1_STEP(d, e, a, b, c, SHA1_CH, kK0, SHA1_LOAD(12))
    SHA1_STEP(c, d, e, a, b, SHA1_CH, kK0, SHA1_LOAD(13))
    SHA1_STEP(b, c, d, e, a, SHA1_CH, kK0, SHA1_LOAD(14))
    SHA1_STEP(a, b, c, d, e, SHA1_CH, kK0, SHA1_LOAD(15))
    SHA1_STEP(e, a, b, c, d, SHA1_CH, kK0, SHA1_EXPAND(16))
    SHA1_STEP(d, e, a, b, c, SHA1_CH, kK0, SHA1_EXPAND(17))
    SHA1_STEP(c, d, e, a, b, SHA1_CH, kK0, SHA1_EXPAND(18))
    SHA1_STEP(b, c, d, e, a, SHA1_CH, kK0, SHA1_EXPAND(19))

    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK1, SHA1_EXPAND(20))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK1, SHA1_EXPAND(21))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK1, SHA1_EXPAND(22))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK1, SHA1_EXPAND(23))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK1, SHA1_EXPAND(24))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK1, SHA1_EXPAND(25))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK1, SHA1_EXPAND(26))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK1, SHA1_EXPAND(27))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK1, SHA1_EXPAND(28))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK1, SHA1_EXPAND(29))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK1, SHA1_EXPAND(30))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK1, SHA1_EXPAND(31))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK1, SHA1_EXPAND(32))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK1, SHA1_EXPAND(33))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK1, SHA1_EXPAND(34))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK1, SHA1_EXPAND(35))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK1, SHA1_EXPAND(36))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK1, SHA1_EXPAND(37))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK1, SHA1_EXPAND(38))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK1, SHA1_EXPAND(39))

    SHA1_STEP_MAJ(a, b, c, d, e, SHA1_EXPAND(40))
    SHA1_STEP_MAJ(e, a, b, c, d, SHA1_EXPAND(41))
    SHA1_STEP_MAJ(d, e, a, b, c, SHA1_EXPAND(42))
    SHA1_STEP_MAJ(c, d, e, a, b, SHA1_EXPAND(43))
    SHA1_STEP_MAJ(b, c, d, e, a, SHA1_EXPAND(44))
    SHA1_STEP_MAJ(a, b, c, d, e, SHA1_EXPAND(45))
    SHA1_STEP_MAJ(e, a, b, c, d, SHA1_EXPAND(46))
    SHA1_STEP_MAJ(d, e, a, b, c, SHA1_EXPAND(47))
    SHA1_STEP_MAJ(c, d, e, a, b, SHA1_EXPAND(48))
    SHA1_STEP_MAJ(b, c, d, e, a, SHA1_EXPAND(49))
    SHA1_STEP_MAJ(a, b, c, d, e, SHA1_EXPAND(50))
    SHA1_STEP_MAJ(e, a, b, c, d, SHA1_EXPAND(51))
    SHA1_STEP_MAJ(d, e, a, b, c, SHA1_EXPAND(52))
    SHA1_STEP_MAJ(c, d, e, a, b, SHA1_EXPAND(53))
    SHA1_STEP_MAJ(b, c, d, e, a, SHA1_EXPAND(54))
    SHA1_STEP_MAJ(a, b, c, d, e, SHA1_EXPAND(55))
    SHA1_STEP_MAJ(e, a, b, c, d, SHA1_EXPAND(56))
    SHA1_STEP_MAJ(d, e, a, b, c, SHA1_EXPAND(57))
    SHA1_STEP_MAJ(c, d, e, a, b, SHA1_EXPAND(58))
    SHA1_STEP_MAJ(b, c, d, e, a, SHA1_EXPAND(59))

    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK3, SHA1_EXPAND(60))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK3, SHA1_EXPAND(61))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK3, SHA1_EXPAND(62))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK3, SHA1_EXPAND(63))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK3, SHA1_EXPAND(64))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK3, SHA1_EXPAND(65))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK3, SHA1_EXPAND(66))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK3, SHA1_EXPAND(67))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK3, SHA1_EXPAND(68))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK3, SHA1_EXPAND(69))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK3, SHA1_EXPAND(70))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK3, SHA1_EXPAND(71))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK3, SHA1_EXPAND(72))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK3, SHA1_EXPAND(73))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK3, SHA1_EXPAND(74))
    SHA1_STEP(a, b, c, d, e, SHA1_PARITY, kK3, SHA1_EXPAND(75))
    SHA1_STEP(e, a, b, c, d, SHA1_PARITY, kK3, SHA1_EXPAND(76))
    SHA1_STEP(d, e, a, b, c, SHA1_PARITY, kK3, SHA1_EXPAND(77))
    SHA1_STEP(c, d, e, a, b, SHA1_PARITY, kK3, SHA1_EXPAND(78))
    SHA1_STEP(b, c, d, e, a, SHA1_PARITY, kK3, SHA1_EXPAND(79))

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_LOAD
#undef SHA1_EXPAND
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_STEP_MAJ
#undef SHA1_STEP

#if defined(VELBRIN_SHA1_INSTRUCTIONS)
// The same transform on the SHA extensions: each sha1rnds4 runs four steps,
// sha1nexte derives E for the next four, sha1msg1/sha1msg2 and a xor expand
// the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1TransformShaInstructions(uint32_t state[5],
                                                                              const unsigned char* block) {
    // Reverses the bytes of the whole register: big-endian words in reverse order.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i e1;

    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), byteSwap);

    // Steps 0-3
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Steps 4-7
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    // Steps 8-11
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);

// Four steps once the schedule is in full swing (step 12 on): (ea, eb)
// alternate between e0 and e1, and the four schedule registers rotate.
#define SHA1_QUAD(ea, eb, ma, mb, mc, md, f) \
    ea = _mm_sha1nexte_epu32(ea, ma);        \
    eb = abcd;                               \
    mb = _mm_sha1msg2_epu32(mb, ma);         \
    abcd = _mm_sha1rnds4_epu32(abcd, ea, f); \
    md = _mm_sha1msg1_epu32(md, ma);         \
    mc = _mm_xor_si128(mc, ma);

    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 0)  // 12-15
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 0)  // 16-19
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 1)  // 20-23
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 1)  // 24-27
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 1)  // 28-31
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 1)  // 32-35
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 1)  // 36-39
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 2)  // 40-43
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 2)  // 44-47
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 2)  // 48-51
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 2)  // 52-55
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 2)  // 56-59
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 3)  // 60-63
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 3)  // 64-67
#undef SHA1_QUAD

    // Steps 68-71: the schedule needs no more first halves.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m3 = _mm_xor_si128(m3, m1);
    // Steps 72-75
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    // Steps 76-79
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// The lanes' block transform on the SHA instructions, shared by the batched
// transform and the salted windows: each macro is one group of four steps
// (or several) for every lane k, over the arrays abcd, e0, e1, m0..m3,
// abcdSaved and eSaved of the function it is used in.
#define SHA1_LANES for (int k = 0; k < kLanes; ++k)
// Steps 0 to 11, with the block's words in m0..m3 and E in e0's highest lane.
#define SHA1_FIRST_STEPS()                                 \
    SHA1_LANES {                                           \
        e0[k] = _mm_add_epi32(e0[k], m0[k]);               \
        e1[k] = abcd[k];                                   \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e0[k], 0);  \
    }                                                      \
    SHA1_LANES {                                           \
        e1[k] = _mm_sha1nexte_epu32(e1[k], m1[k]);         \
        e0[k] = abcd[k];                                   \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e1[k], 0);  \
        m0[k] = _mm_sha1msg1_epu32(m0[k], m1[k]);          \
    }                                                      \
    SHA1_LANES {                                           \
        e0[k] = _mm_sha1nexte_epu32(e0[k], m2[k]);         \
        e1[k] = abcd[k];                                   \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e0[k], 0);  \
        m1[k] = _mm_sha1msg1_epu32(m1[k], m2[k]);          \
        m0[k] = _mm_xor_si128(m0[k], m2[k]);               \
    }
#define SHA1_QUAD(ea, eb, ma, mb, mc, md, f)              \
    SHA1_LANES {                                          \
        ea[k] = _mm_sha1nexte_epu32(ea[k], ma[k]);        \
        eb[k] = abcd[k];                                  \
        mb[k] = _mm_sha1msg2_epu32(mb[k], ma[k]);         \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], ea[k], f); \
        md[k] = _mm_sha1msg1_epu32(md[k], ma[k]);         \
        mc[k] = _mm_xor_si128(mc[k], ma[k]);              \
    }
// Steps 12 to 79 and the sum, the same in every block of units.
#define SHA1_REST_OF_BLOCK()                               \
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 0) /* 12-15 */       \
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 0) /* 16-19 */       \
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 1) /* 20-23 */       \
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 1) /* 24-27 */       \
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 1) /* 28-31 */       \
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 1) /* 32-35 */       \
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 1) /* 36-39 */       \
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 2) /* 40-43 */       \
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 2) /* 44-47 */       \
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 2) /* 48-51 */       \
    SHA1_QUAD(e1, e0, m1, m2, m3, m0, 2) /* 52-55 */       \
    SHA1_QUAD(e0, e1, m2, m3, m0, m1, 2) /* 56-59 */       \
    SHA1_QUAD(e1, e0, m3, m0, m1, m2, 3) /* 60-63 */       \
    SHA1_QUAD(e0, e1, m0, m1, m2, m3, 3) /* 64-67 */       \
    SHA1_LANES {                                           \
        e1[k] = _mm_sha1nexte_epu32(e1[k], m1[k]);         \
        e0[k] = abcd[k];                                   \
        m2[k] = _mm_sha1msg2_epu32(m2[k], m1[k]);          \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e1[k], 3);  \
        m3[k] = _mm_xor_si128(m3[k], m1[k]);               \
    }                                                      \
    SHA1_LANES {                                           \
        e0[k] = _mm_sha1nexte_epu32(e0[k], m2[k]);         \
        e1[k] = abcd[k];                                   \
        m3[k] = _mm_sha1msg2_epu32(m3[k], m2[k]);          \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e0[k], 3);  \
    }                                                      \
    SHA1_LANES {                                           \
        e1[k] = _mm_sha1nexte_epu32(e1[k], m3[k]);         \
        e0[k] = abcd[k];                                   \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e1[k], 3);  \
    }                                                      \
    SHA1_LANES {                                           \
        e0[k] = _mm_sha1nexte_epu32(e0[k], eSaved[k]);     \
        abcd[k] = _mm_add_epi32(abcd[k], abcdSaved[k]);    \
    }

// The same transform for several messages at once: sha1rnds4 has a latency
// of several cycles and the four-step groups of one message depend on each
// other, so the groups of the other lanes fill the gaps.
template <int kLanes>
__attribute__((target("sha,sse4.1,ssse3"))) void sha1TransformShaInstructionsLanes(uint32_t* const states[],
                                                                                   const unsigned char* const blocks[]) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd[kLanes], abcdSaved[kLanes], eSaved[kLanes], e0[kLanes], e1[kLanes];
    __m128i m0[kLanes], m1[kLanes], m2[kLanes], m3[kLanes];
    SHA1_LANES {
        abcd[k] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[k])), 0x1B);
        e0[k] = _mm_set_epi32(static_cast<int>(states[k][4]), 0, 0, 0);
        abcdSaved[k] = abcd[k];
        eSaved[k] = e0[k];
        const unsigned char* block = blocks[k];
        m0[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), byteSwap);
        m1[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), byteSwap);
        m2[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), byteSwap);
        m3[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), byteSwap);
    }
    SHA1_FIRST_STEPS()
    SHA1_REST_OF_BLOCK()
    SHA1_LANES {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(states[k]), _mm_shuffle_epi32(abcd[k], 0x1B));
        states[k][4] = static_cast<uint32_t>(_mm_extract_epi32(e0[k], 3));
    }
}

bool haveShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41 || __get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
}
#endif

using TransformFunction = void (*)(uint32_t state[5], const unsigned char* block);

TransformFunction transformFor(Sha1Transform transform) {
#if defined(VELBRIN_SHA1_INSTRUCTIONS)
    if (transform == Sha1Transform::ShaInstructions) {
        return sha1TransformShaInstructions;
    }
#else
    (void)transform;
#endif
    return sha1Transform;
}

// Decided once: whether the processor has the SHA extensions does not change.
TransformFunction fastestTransform() {
    static const TransformFunction fastest =
        transformFor(sha1TransformAvailable(Sha1Transform::ShaInstructions) ? Sha1Transform::ShaInstructions
                                                                            : Sha1Transform::Portable);
    return fastest;
}

void digest(TransformFunction transformBlock, const unsigned char* data, uint32_t length, uint32_t state[5]);

}  // namespace

bool sha1TransformAvailable(Sha1Transform transform) {
    if (transform == Sha1Transform::Portable) {
        return true;
    }
#if defined(VELBRIN_SHA1_INSTRUCTIONS)
    static const bool available = haveShaInstructions();
    return available;
#else
    return false;
#endif
}

void computeSHA1(const unsigned char* data, uint32_t length, uint32_t state[5]) {
    digest(fastestTransform(), data, length, state);
}

void computeSHA1With(Sha1Transform transform, const unsigned char* data, uint32_t length, uint32_t state[5]) {
    digest(transformFor(transform), data, length, state);
}

namespace {

using LanesFunction = void (*)(uint32_t* const states[], const unsigned char* const blocks[]);

// Kernels exist for 1 to kMaxLanes lanes.
constexpr int kMaxLanes = 4;
static_assert(kShaInstructionLanes <= kMaxLanes && kPortableLanes <= kMaxLanes, "a kernel for each group size");

// The multi-lane transforms of one kind, by the number of lanes: a batch runs
// in full groups, and what is left in one smaller group.
struct LaneTransforms {
    int lanes;
    LanesFunction byLanes[kMaxLanes + 1];
};

template <template <int> class Kernel, int... kLanes>
LaneTransforms laneTransforms(int lanes) {
    return {lanes, {nullptr, Kernel<kLanes>::run...}};
}

// The portable transform is the fastest form in C++ as it is: written for
// several lanes, the compiler spills their state and loses more than the
// overlap gains. Its lanes run one after the other.
template <int kLanes>
struct PortableLanes {
    static void run(uint32_t* const states[], const unsigned char* const blocks[]) {
        for (int k = 0; k < kLanes; ++k) {
            sha1Transform(states[k], blocks[k]);
        }
    }
};

#if defined(VELBRIN_SHA1_INSTRUCTIONS)
template <int kLanes>
struct ShaInstructionLanes {
    static void run(uint32_t* const states[], const unsigned char* const blocks[]) {
        sha1TransformShaInstructionsLanes<kLanes>(states, blocks);
    }
};
#endif

LaneTransforms laneTransformsFor(Sha1Transform transform) {
#if defined(VELBRIN_SHA1_INSTRUCTIONS)
    if (transform == Sha1Transform::ShaInstructions) {
        return laneTransforms<ShaInstructionLanes, 1, 2, 3, 4>(kShaInstructionLanes);
    }
#else
    (void)transform;
#endif
    return laneTransforms<PortableLanes, 1, 2, 3, 4>(kPortableLanes);
}

void initialState(uint32_t state[5]) {
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
    state[4] = 0xc3d2e1f0u;
}

// A group of padded messages of one length runs in step, block by block.
void digestGroup(LanesFunction transform, int lanes, const unsigned char* const messages[], uint32_t paddedLength,
                 uint32_t (*states)[5]) {
    uint32_t* laneStates[kMaxLanes];
    const unsigned char* blocks[kMaxLanes];
    for (int k = 0; k < lanes; ++k) {
        laneStates[k] = states[k];
        initialState(states[k]);
    }
    for (uint32_t offset = 0; offset < paddedLength; offset += 64) {
        for (int k = 0; k < lanes; ++k) {
            blocks[k] = messages[k] + offset;
        }
        transform(laneStates, blocks);
    }
}

void digestBatch(const LaneTransforms& transforms, const unsigned char* const messages[], std::size_t count,
                 uint32_t paddedLength, uint32_t (*states)[5]) {
    const std::size_t lanes = static_cast<std::size_t>(transforms.lanes);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        digestGroup(transforms.byLanes[lanes], transforms.lanes, messages + i, paddedLength, states + i);
    }
    if (i < count) {
        const int rest = static_cast<int>(count - i);
        digestGroup(transforms.byLanes[rest], rest, messages + i, paddedLength, states + i);
    }
}

}  // namespace

uint32_t sha1PaddedLength(uint32_t length) { return (length + 8) / 64 * 64 + 64; }

void sha1Pad(unsigned char* message, uint32_t length) {
    const uint32_t size = sha1PaddedLength(length);
    message[length] = 0x80;
    std::memset(message + length + 1, 0, size - length - 1);
    const uint32_t lowBits = length << 3;
    message[size - 5] = static_cast<unsigned char>(length >> 29);
    message[size - 4] = static_cast<unsigned char>(lowBits >> 24);
    message[size - 3] = static_cast<unsigned char>(lowBits >> 16);
    message[size - 2] = static_cast<unsigned char>(lowBits >> 8);
    message[size - 1] = static_cast<unsigned char>(lowBits);
}

void computeSHA1BatchPadded(const unsigned char* const messages[], std::size_t count, uint32_t paddedLength,
                            uint32_t (*states)[5]) {
    static const LaneTransforms fastest =
        laneTransformsFor(sha1TransformAvailable(Sha1Transform::ShaInstructions) ? Sha1Transform::ShaInstructions
                                                                                 : Sha1Transform::Portable);
    digestBatch(fastest, messages, count, paddedLength, states);
}

void computeSHA1BatchPaddedWith(Sha1Transform transform, const unsigned char* const messages[], std::size_t count,
                                uint32_t paddedLength, uint32_t (*states)[5]) {
    digestBatch(laneTransformsFor(transform), messages, count, paddedLength, states);
}

namespace {

void digest(TransformFunction transformBlock, const unsigned char* data, uint32_t length, uint32_t state[5]) {
    initialState(state);

    uint32_t offset = 0;
    for (; length - offset >= 64; offset += 64) {
        transformBlock(state, data + offset);
    }

    // The tail, 0 to 63 bytes, is padded in a scratch block: 0x80, zeros, and
    // the 64-bit big-endian bit count in the last 8 bytes of the final block.
    unsigned char block[64];
    const uint32_t tail = length - offset;
    if (tail != 0) {
        std::memcpy(block, data + offset, tail);
    }
    block[tail] = 0x80;
    if (tail + 1 > 56) {
        std::memset(block + tail + 1, 0, 63 - tail);
        transformBlock(state, block);
        std::memset(block, 0, 56);
    } else {
        std::memset(block + tail + 1, 0, 55 - tail);
    }
    const uint32_t lowBits = length << 3;
    block[56] = 0;
    block[57] = 0;
    block[58] = 0;
    block[59] = static_cast<unsigned char>(length >> 29);
    block[60] = static_cast<unsigned char>(lowBits >> 24);
    block[61] = static_cast<unsigned char>(lowBits >> 16);
    block[62] = static_cast<unsigned char>(lowBits >> 8);
    block[63] = static_cast<unsigned char>(lowBits);
    transformBlock(state, block);
}

}  // namespace


namespace {

// The padding block of a message of `length` bytes, a multiple of 64.
void paddingBlock(uint32_t length, unsigned char block[64]) {
    std::memset(block, 0, 64);
    block[0] = 0x80;
    const uint32_t lowBits = length << 3;
    block[59] = static_cast<unsigned char>(length >> 29);
    block[60] = static_cast<unsigned char>(lowBits >> 24);
    block[61] = static_cast<unsigned char>(lowBits >> 16);
    block[62] = static_cast<unsigned char>(lowBits >> 8);
    block[63] = static_cast<unsigned char>(lowBits);
}

// Code units per block: the first holds the salt and 16 units, the others 32.
constexpr uint32_t kFirstBlockUnits = 16;
constexpr uint32_t kBlockUnits = 32;

// Block by block through any transform: the salt and the first units, the
// other units, the padding.
void digestSaltedUnitsByBlock(TransformFunction transformBlock, const unsigned char salt[32], uint32_t units,
                              const uint16_t* window, uint32_t state[5]) {
    initialState(state);
    unsigned char block[64];
    std::memcpy(block, salt, 32);
    writeUnitsBigEndian(window, kFirstBlockUnits, block + 32);
    transformBlock(state, block);
    for (uint32_t at = kFirstBlockUnits; at < units; at += kBlockUnits) {
        writeUnitsBigEndian(window + at, kBlockUnits, block);
        transformBlock(state, block);
    }
    paddingBlock(32 + 2 * units, block);
    transformBlock(state, block);
}

#if defined(VELBRIN_SHA1_INSTRUCTIONS)
__attribute__((target("sha,sse4.1,ssse3"))) void prepareSaltedUnits(const unsigned char salt[32], uint32_t units,
                                                                    Sha1SaltedUnits::Prepared& prepared) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    uint32_t initial[5];
    initialState(initial);
    const __m128i abcd0 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(initial)), 0x1B);
    const __m128i e0 = _mm_set_epi32(static_cast<int>(initial[4]), 0, 0, 0);
    const __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(salt)), byteSwap);
    const __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(salt + 16)), byteSwap);
    // Steps 0-3 and 4-7, as the transform runs them.
    const __m128i abcd4 = _mm_sha1rnds4_epu32(abcd0, _mm_add_epi32(e0, m0), 0);
    const __m128i abcd8 = _mm_sha1rnds4_epu32(abcd4, _mm_sha1nexte_epu32(abcd0, m1), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.initialAbcd), abcd0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.initialE), e0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.afterFour), abcd4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.afterEight), abcd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.saltWords4to7), m1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prepared.firstSchedule), _mm_sha1msg1_epu32(m0, m1));
    // The padding block's 80 schedule words, four to a vector, the first
    // word of the four in the highest lane as the instructions take them.
    unsigned char block[64];
    paddingBlock(32 + 2 * units, block);
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = loadBE32(block + 4 * i);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    for (int q = 0; q < 20; ++q) {
        for (int lane = 0; lane < 4; ++lane) {
            prepared.paddingSchedule[q][lane] = w[4 * q + 3 - lane];
        }
    }
}

// kLanes salted windows at once, each through its first block (the first
// eight steps and the first schedule words taken as prepared), its other
// blocks of units, and the padding block (only the steps, on the prepared
// schedule). Code units are loaded from the text in reverse order, which
// turns each pair into a big-endian word and puts the first word of four in
// the highest lane, as the instructions take them.
template <int kLanes>
__attribute__((target("sha,sse4.1,ssse3"))) void sha1SaltedUnitsLanes(const Sha1SaltedUnits::Prepared& prepared,
                                                                      uint32_t units,
                                                                      const uint16_t* const windows[],
                                                                      uint32_t words4[]) {
    const __m128i unitSwap = _mm_set_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
#define SHA1_LOAD_UNITS(p) _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), unitSwap)
#define SHA1_PREPARED(name) _mm_loadu_si128(reinterpret_cast<const __m128i*>(prepared.name))
    __m128i abcd[kLanes], abcdSaved[kLanes], eSaved[kLanes], e0[kLanes], e1[kLanes];
    __m128i m0[kLanes], m1[kLanes], m2[kLanes], m3[kLanes];

    // The first block: steps 0-7 saw only the salt.
    SHA1_LANES {
        abcdSaved[k] = SHA1_PREPARED(initialAbcd);
        eSaved[k] = SHA1_PREPARED(initialE);
        abcd[k] = SHA1_PREPARED(afterEight);
        e0[k] = SHA1_PREPARED(afterFour);
        m0[k] = SHA1_PREPARED(firstSchedule);
        m1[k] = SHA1_PREPARED(saltWords4to7);
        m2[k] = SHA1_LOAD_UNITS(windows[k]);
        m3[k] = SHA1_LOAD_UNITS(windows[k] + 8);
    }
    // Steps 8-11
    SHA1_LANES {
        e0[k] = _mm_sha1nexte_epu32(e0[k], m2[k]);
        e1[k] = abcd[k];
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e0[k], 0);
        m1[k] = _mm_sha1msg1_epu32(m1[k], m2[k]);
        m0[k] = _mm_xor_si128(m0[k], m2[k]);
    }
    SHA1_REST_OF_BLOCK()

    // Blocks of 32 units; e0 holds E in its highest lane and zeros below.
    for (uint32_t at = kFirstBlockUnits; at < units; at += kBlockUnits) {
        SHA1_LANES {
            abcdSaved[k] = abcd[k];
            eSaved[k] = e0[k];
            m0[k] = SHA1_LOAD_UNITS(windows[k] + at);
            m1[k] = SHA1_LOAD_UNITS(windows[k] + at + 8);
            m2[k] = SHA1_LOAD_UNITS(windows[k] + at + 16);
            m3[k] = SHA1_LOAD_UNITS(windows[k] + at + 24);
        }
        SHA1_FIRST_STEPS()
        SHA1_REST_OF_BLOCK()
    }

    // The padding block: its schedule is prepared, so each four steps are
    // one sha1nexte and one sha1rnds4. e0 and e1 take turns holding the state
    // four steps back. Only H4 is wanted, so a, b, c and d are not summed.
    SHA1_LANES {
        eSaved[k] = e0[k];
        e0[k] = _mm_add_epi32(e0[k], SHA1_PREPARED(paddingSchedule[0]));
        e1[k] = abcd[k];
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], e0[k], 0);
    }
#define SHA1_PADDING_QUAD(q, ea, eb, f)                                       \
    SHA1_LANES {                                                              \
        ea[k] = _mm_sha1nexte_epu32(ea[k], SHA1_PREPARED(paddingSchedule[q])); \
        eb[k] = abcd[k];                                                      \
        abcd[k] = _mm_sha1rnds4_epu32(abcd[k], ea[k], f);                     \
    }
    SHA1_PADDING_QUAD(1, e1, e0, 0)
    SHA1_PADDING_QUAD(2, e0, e1, 0)
    SHA1_PADDING_QUAD(3, e1, e0, 0)
    SHA1_PADDING_QUAD(4, e0, e1, 0)
    SHA1_PADDING_QUAD(5, e1, e0, 1)
    SHA1_PADDING_QUAD(6, e0, e1, 1)
    SHA1_PADDING_QUAD(7, e1, e0, 1)
    SHA1_PADDING_QUAD(8, e0, e1, 1)
    SHA1_PADDING_QUAD(9, e1, e0, 1)
    SHA1_PADDING_QUAD(10, e0, e1, 2)
    SHA1_PADDING_QUAD(11, e1, e0, 2)
    SHA1_PADDING_QUAD(12, e0, e1, 2)
    SHA1_PADDING_QUAD(13, e1, e0, 2)
    SHA1_PADDING_QUAD(14, e0, e1, 2)
    SHA1_PADDING_QUAD(15, e1, e0, 3)
    SHA1_PADDING_QUAD(16, e0, e1, 3)
    SHA1_PADDING_QUAD(17, e1, e0, 3)
    SHA1_PADDING_QUAD(18, e0, e1, 3)
    // Steps 76-79 change only a, b, c and d: H4 is e before the block plus a
    // after step 75 rotated by 30, which sha1nexte gives from the state now.
    SHA1_LANES {
        words4[k] = static_cast<uint32_t>(_mm_extract_epi32(_mm_sha1nexte_epu32(abcd[k], eSaved[k]), 3));
    }
#undef SHA1_PADDING_QUAD
#undef SHA1_PREPARED
#undef SHA1_LOAD_UNITS
}
#undef SHA1_REST_OF_BLOCK
#undef SHA1_QUAD
#undef SHA1_FIRST_STEPS
#undef SHA1_LANES

// Salted windows in flight at once: sha1rnds4 has a latency of about three
// times its issue interval on the processors measured, and with the padding
// block's schedule prepared a lane needs fewer registers.
constexpr int kSaltedUnitsLanes = 4;

using SaltedUnitsFunction = void (*)(const Sha1SaltedUnits::Prepared&, uint32_t, const uint16_t* const[],
                                     uint32_t[]);
constexpr SaltedUnitsFunction kSaltedUnitsByLanes[kSaltedUnitsLanes + 1] = {
    nullptr, sha1SaltedUnitsLanes<1>, sha1SaltedUnitsLanes<2>, sha1SaltedUnitsLanes<3>, sha1SaltedUnitsLanes<4>};
#endif

}  // namespace

Sha1SaltedUnits::Sha1SaltedUnits(const unsigned char salt[kSaltBytes], uint32_t units) : units_(units), prepared_() {
    std::memcpy(salt_, salt, kSaltBytes);
#if defined(VELBRIN_SHA1_INSTRUCTIONS)
    if (sha1TransformAvailable(Sha1Transform::ShaInstructions)) {
        prepareSaltedUnits(salt, units, prepared_);
    }
#endif
}

void Sha1SaltedUnits::digest(const uint16_t* const windows[], std::size_t count, uint32_t words4[]) const {
    static const Sha1Transform fastest = sha1TransformAvailable(Sha1Transform::ShaInstructions)
                                             ? Sha1Transform::ShaInstructions
                                             : Sha1Transform::Portable;
    digestWith(fastest, windows, count, words4);
}

void Sha1SaltedUnits::digestWith(Sha1Transform transform, const uint16_t* const windows[], std::size_t count,
                                 uint32_t words4[]) const {
#if defined(VELBRIN_SHA1_INSTRUCTIONS)
    if (transform == Sha1Transform::ShaInstructions) {
        std::size_t i = 0;
        for (; i + kSaltedUnitsLanes <= count; i += kSaltedUnitsLanes) {
            kSaltedUnitsByLanes[kSaltedUnitsLanes](prepared_, units_, windows + i, words4 + i);
        }
        if (i < count) {
            kSaltedUnitsByLanes[count - i](prepared_, units_, windows + i, words4 + i);
        }
        return;
    }
#endif
    const TransformFunction transformBlock = transformFor(transform);
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t state[5];
        digestSaltedUnitsByBlock(transformBlock, salt_, units_, windows[i], state);
        words4[i] = state[4];
    }
}

}  // namespace docindex
