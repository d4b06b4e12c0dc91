// The window pass: every run of N consecutive code units of a text is a
// window with a base-31 rolling hash; windows whose hash is at most T are
// fingerprinted. The matcher and the index writer both run this one pass.
#ifndef VELBRIN_MATCHING_WINDOW_PASS_H
#define VELBRIN_MATCHING_WINDOW_PASS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The AVX2 kernel is compiled for its own target and chosen at run time, so
// the library runs on any x86 processor; elsewhere only the portable kernel
// exists.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(VELBRIN_PORTABLE_WINDOW_PASS)
#define VELBRIN_WINDOW_PASS_AVX2 1
#include <immintrin.h>
#endif

#include "index/IndexFormat.h"
#include "matching/CodeUnits.h"
#include "matching/Sha1.h"

namespace docindex {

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
    std::memcpy(pass.saltedWindowBuffer + kSaltLength, pass.windowBuffer, 2 * static_cast<std::size_t>(n));
    uint32_t state[5];
    computeSHA1(pass.saltedWindowBuffer, static_cast<uint32_t>(kSaltLength + 2 * static_cast<std::size_t>(n)),
                state);
    return static_cast<int>(state[4]);
}

namespace windowpass_detail {

// A salted pass digests its selected windows a batch at a time, several
// SHA-1 computations side by side. Windows whose message ends on a block
// boundary are digested in place (saltedUnitsWindows, below). For the others
// each message (the salt, the window, the padding) is built on the stack, its
// salt and padding once per pass (computeSHA1BatchPadded); only windows up to
// this length are batched, longer ones take the one-at-a-time path through
// the handle's buffers.
inline constexpr uint32_t kSaltedBatch = 12;
inline constexpr uint32_t kMaxBatchedWindow = 112;
inline constexpr uint32_t kMaxBatchedMessage = (kSaltLength + 2 * kMaxBatchedWindow + 8) / 64 * 64 + 64;

// Selected windows of a salted pass waiting for their fingerprints, in
// window order; flush hands them to the consumer in that order.
class SaltedBatch {
public:
    SaltedBatch(const WindowPass& pass, const uint16_t* text)
        : pass_(pass), text_(text), length_(static_cast<uint32_t>(kSaltLength + 2 * pass.windowLength)),
          paddedLength_(sha1PaddedLength(length_)) {
        for (uint32_t i = 0; i < kSaltedBatch; ++i) {
            std::memcpy(messages_[i], pass.saltedWindowBuffer, kSaltLength);
            sha1Pad(messages_[i], length_);
            pointers_[i] = messages_[i];
        }
    }

    template <class Consumer>
    void add(uint32_t position, Consumer& consume) {
        writeUnitsBigEndian(text_ + position, pass_.windowLength, messages_[count_] + kSaltLength);
        positions_[count_++] = position;
        if (count_ == kSaltedBatch) {
            flush(consume);
        }
    }

    template <class Consumer>
    void flush(Consumer& consume) {
        if (count_ == 0) {
            return;
        }
        uint32_t states[kSaltedBatch][5];
        computeSHA1BatchPadded(pointers_, count_, paddedLength_, states);
        for (uint32_t i = 0; i < count_; ++i) {
            consume(static_cast<int>(states[i][4]), positions_[i]);
        }
        count_ = 0;
    }

private:
    const WindowPass& pass_;
    const uint16_t* text_;
    const uint32_t length_;
    const uint32_t paddedLength_;
    uint32_t count_ = 0;
    uint32_t positions_[kSaltedBatch];
    alignas(16) unsigned char messages_[kSaltedBatch][kMaxBatchedMessage];
    const unsigned char* pointers_[kSaltedBatch];
};

// Windows whose message ends on a block boundary (N of 16, 48, 80, 112) are
// digested in place by Sha1SaltedUnits: no message is built, and the rounds
// that see only the salt or only the padding are worked out once per pass.
// A block's selected windows are digested kUnitsBatch at a time.
inline constexpr uint32_t kUnitsBatch = 32;
static_assert(Sha1SaltedUnits::kSaltBytes == kSaltLength, "the salt is the first eight message words");

inline bool digestsUnitsInPlace(const WindowPass& pass) { return Sha1SaltedUnits::supports(pass.windowLength); }

// Windows are hashed a block at a time into an array, with one bit per
// window saying whether it is selected; only then are the selected ones
// handed on. The hashing loop thus has no data-dependent branch (with one
// window in 16 selected, a branch per window would mispredict on nearly every
// selected one). A block is large enough that the lane kernel's eight lane
// starts, each hashed directly, cost little beside its 2048 windows.
inline constexpr uint32_t kBlockWindows = 2048;
inline constexpr uint32_t kBlockWords = kBlockWindows / 64;

// The first 8 * laneLength windows may be in lane layout (see the lane
// kernel): eight stretches of laneLength windows, the hash of window
// k * laneLength + j at hashes[8 * j + k]; the others are in window order.
struct HashedBlock {
    uint32_t hashes[kBlockWindows];
    uint64_t selected[kBlockWords];
    uint32_t laneLength;
    // In lane layout, also the selected steps of each stretch, in order
    // (laneSelected[k] of them; the room beyond is written over freely).
    uint32_t laneSelected[8];
    uint16_t laneSteps[8][kBlockWindows / 8 + 32];

    uint32_t hashOf(uint32_t window) const {
        if (window < 8 * laneLength) {
            return hashes[8 * (window % laneLength) + window / laneLength];
        }
        return hashes[window];
    }
};

// Rolling from window w-1 to w is h_w = 31*h_(w-1) + d_w, where
// d_w = c(w+N-1) - 31^N * c(w-1) needs no earlier hash: written this way the
// chain through the text is one multiply-add, and d can be computed ahead.
//
// Both kernels hash windows first .. first+count-1 (first >= 1, count at
// most kBlockWindows) into block; h holds the hash of window first-1 on entry
// and that of the last window on return. They must agree bit for bit.
inline void hashBlockPortable(const uint16_t* text, uint32_t windowLength, uint32_t leavingWeight, int32_t threshold,
                              uint32_t first, uint32_t count, uint32_t& h, HashedBlock& block) {
    const uint16_t* leaving = text + (first - 1);
    const uint16_t* entering = text + (first + windowLength - 1);
    uint32_t hash = h;
    block.laneLength = 0;
    for (uint32_t word = 0; word < kBlockWords; ++word) {
        const uint32_t begin = word * 64;
        const uint32_t end = count < begin + 64 ? count : begin + 64;
        uint64_t bits = 0;
        for (uint32_t i = begin; i < end; ++i) {
            hash = 31u * hash + (entering[i] - leavingWeight * leaving[i]);
            block.hashes[i] = hash;
            bits |= static_cast<uint64_t>(static_cast<int32_t>(hash) <= threshold) << (i - begin);
        }
        block.selected[word] = bits;
    }
    h = hash;
}

#if defined(VELBRIN_WINDOW_PASS_AVX2)
// Eight windows per step. Within a group of eight the d values are turned
// into local hashes s_j = 31*s_(j-1) + d_j by a three-step prefix scan across
// the lanes; then h_j = s_j + 31^(j+1) * h_(previous group's last). The lane
// kernel below does the bulk of a block; this one takes what is left over
// (fewer than kLaneGroup windows).
__attribute__((target("avx2"))) inline void hashGroupsAvx2(const uint16_t* text, uint32_t windowLength,
                                                           uint32_t leavingWeight, int32_t threshold, uint32_t first,
                                                           uint32_t begin, uint32_t count, uint32_t& h,
                                                           HashedBlock& block) {
    const uint16_t* leaving = text + (first - 1);
    const uint16_t* entering = text + (first + windowLength - 1);
    const __m256i weight = _mm256_set1_epi32(static_cast<int>(leavingWeight));
    const __m256i limit = _mm256_set1_epi32(threshold);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i up1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i up2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
    const __m256i up4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3);
    const __m256i pow1 = _mm256_set1_epi32(31);
    const __m256i pow2 = _mm256_set1_epi32(961);
    const __m256i pow4 = _mm256_set1_epi32(923521);
    // 31^1 .. 31^8 modulo 2^32.
    const __m256i powers = _mm256_setr_epi32(31, 961, 29791, 923521, 28629151, 887503681, 1742810335,
                                             static_cast<int>(2487512833u));
    // The hash of the previous group's last window is carried as a scalar:
    // hash' = s_7 + 31^8 * hash is the only chain, and s_7 does not depend on it.
    uint32_t hash = h;
    const uint32_t whole = begin + ((count - begin) & ~7u);
    uint32_t i = begin;
    for (; i < whole; i += 8) {
        const __m256i in = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + i)));
        const __m256i out = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + i)));
        __m256i s = _mm256_sub_epi32(in, _mm256_mullo_epi32(out, weight));
        s = _mm256_add_epi32(
            s, _mm256_mullo_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up1), zero, 0x01), pow1));
        s = _mm256_add_epi32(
            s, _mm256_mullo_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up2), zero, 0x03), pow2));
        s = _mm256_add_epi32(
            s, _mm256_mullo_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up4), zero, 0x0F), pow4));
        const __m256i hashes =
            _mm256_add_epi32(s, _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(hash)), powers));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.hashes + i), hashes);
        const uint32_t skipped =
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(hashes, limit))));
        block.selected[i >> 6] |= static_cast<uint64_t>(~skipped & 0xFFu) << (i & 63);
        hash = static_cast<uint32_t>(_mm256_extract_epi32(s, 7)) + 2487512833u * hash;
    }
    for (; i < count; ++i) {
        hash = 31u * hash + (entering[i] - leavingWeight * leaving[i]);
        block.hashes[i] = hash;
        block.selected[i >> 6] |= static_cast<uint64_t>(static_cast<int32_t>(hash) <= threshold) << (i & 63);
    }
    h = hash;
}

// Reverses the bits of each 32-bit word.
__attribute__((target("avx2"))) inline __m256i reverseBits32(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    // A nibble reversed, in the low and in the high half of a byte.
    const __m256i low = _mm256_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D, 0x03,
                                         0x0B, 0x07, 0x0F, 0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09,
                                         0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F);
    const __m256i high = _mm256_slli_epi16(low, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    x = _mm256_shuffle_epi8(x, bytes);
    return _mm256_or_si256(_mm256_shuffle_epi8(high, _mm256_and_si256(x, nibble)),
                           _mm256_shuffle_epi8(low, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// d for four steps of lanes k (low half) and k+4 (high half), from the code
// units at one offset of both stretches: the even steps and the odd steps.
__attribute__((target("avx2"))) inline void laneDeltas(const uint16_t* entering, const uint16_t* leaving,
                                                       uint32_t low, uint32_t high, __m256i weight, __m256i& even,
                                                       __m256i& odd) {
    const __m256i in = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + high)), 1);
    const __m256i out = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + high)), 1);
    // Units are split into even and odd ones by masking and shifting 32-bit
    // words, which costs no shuffle.
    const __m256i lowUnits = _mm256_set1_epi32(0xFFFF);
    even = _mm256_sub_epi32(_mm256_and_si256(in, lowUnits), _mm256_mullo_epi32(_mm256_and_si256(out, lowUnits), weight));
    odd = _mm256_sub_epi32(_mm256_srli_epi32(in, 16), _mm256_mullo_epi32(_mm256_srli_epi32(out, 16), weight));
}

// Four rows [lane k steps a, b, c, d | lane k+4 the same], k = 0..3, into
// four vectors of one step each for lanes 0..7.
__attribute__((target("avx2"))) inline void transposeSteps(const __m256i r[4], __m256i c[4]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    c[0] = _mm256_unpacklo_epi64(t0, t2);
    c[1] = _mm256_unpackhi_epi64(t0, t2);
    c[2] = _mm256_unpacklo_epi64(t1, t3);
    c[3] = _mm256_unpackhi_epi64(t1, t3);
}

// The steps of a lane's word beyond its lowest four (count in all, more the
// bits left), written from steps[4] on; all 32 (T = 2^31 - 1 selects every
// window) at once.
__attribute__((target("avx2,bmi"))) inline void listMoreSteps(uint32_t more, uint32_t count, uint32_t first,
                                                              uint16_t* steps) {
    if (count == 32) {
        const __m256i base = _mm256_set1_epi16(static_cast<short>(first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps),
                            _mm256_add_epi16(base, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                     14, 15)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + 16),
                            _mm256_add_epi16(base, _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                                                     28, 29, 30, 31)));
        return;
    }
    for (uint32_t r = 4; r < count; ++r) {
        steps[r] = static_cast<uint16_t>(first + _tzcnt_u32(more));
        more = _blsr_u32(more);
    }
}

// Windows in the lane kernel's unit: eight lanes of a multiple of 32 windows.
inline constexpr uint32_t kLaneGroup = 8 * 32;

// The lane kernel: the first 8L windows of the block (L a multiple of 32, 8L
// at most kBlockWindows) are cut into eight stretches of L, and lane k of the
// vector rolls stretch k, one window per step, so the only chain is a shift
// and an add per step and there is no scan across the lanes. Lane k starts
// from the hash of the window before its stretch, computed directly (N steps
// for all lanes at once); lane 0 from h. The d values of eight steps of each
// lane come from contiguous units and are transposed into steps; the hashes
// are stored as they come, step by step (the block's lane layout). A lane's
// selection bits of 32 steps gather in its word of the vector, land in place
// as one 32-bit piece of the bitmap and are listed as the lane's selected
// steps, which the hand-over reads.
__attribute__((target("avx2,bmi,popcnt"))) inline void hashLanesAvx2(const uint16_t* text, uint32_t windowLength,
                                                          uint32_t leavingWeight, int32_t threshold, uint32_t first,
                                                          uint32_t laneLength, uint32_t& h, HashedBlock& block) {
    const uint16_t* leaving = text + (first - 1);
    const uint16_t* entering = text + (first + windowLength - 1);
    const __m256i weight = _mm256_set1_epi32(static_cast<int>(leavingWeight));
    const __m256i limit = _mm256_set1_epi32(threshold);
    const int stride = static_cast<int>(laneLength);
    // The hash of the window before each stretch. Each unit is read as the
    // low half of a 32-bit word; the high half is the next unit, still inside
    // the block (at most the entering unit of the stretch's first window).
    const __m256i starts = _mm256_setr_epi32(0, 2 * stride, 4 * stride, 6 * stride, 8 * stride, 10 * stride,
                                             12 * stride, 14 * stride);
    const __m256i lowUnits = _mm256_set1_epi32(0xFFFF);
    __m256i hash = _mm256_setzero_si256();
    for (uint32_t i = 0; i < windowLength; ++i) {
        const __m256i unit = _mm256_and_si256(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(leaving + i), starts, 1), lowUnits);
        hash = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(hash, 5), hash), unit);
    }
    hash = _mm256_blend_epi32(hash, _mm256_set1_epi32(static_cast<int>(h)), 0x01);

    block.laneLength = laneLength;
    uint32_t* hashes = block.hashes;
    // The bitmap's 64-bit words hold their windows from the low bit up, so on
    // this little-endian processor 32 windows are one 4-byte piece of it.
    unsigned char* bitmap = reinterpret_cast<unsigned char*>(block.selected);
    const uint32_t wordsPerLane = laneLength / 32;
    uint32_t listed[8] = {};
    for (uint32_t group = 0; group < laneLength; group += 32) {
        // Bit 31 - j of a lane's word: step j of these 32 not selected.
        __m256i skipped = _mm256_setzero_si256();
        for (uint32_t tile = group; tile < group + 32; tile += 8) {
            __m256i even[4], odd[4], steps[8];
            for (uint32_t k = 0; k < 4; ++k) {
                laneDeltas(entering, leaving, k * laneLength + tile, (k + 4) * laneLength + tile, weight, even[k],
                           odd[k]);
            }
            transposeSteps(even, steps);
            transposeSteps(odd, steps + 4);
            for (int j = 0; j < 8; ++j) {
                // Steps 0, 2, 4, 6 are in steps[0..3], 1, 3, 5, 7 in steps[4..7].
                const __m256i d = steps[(j >> 1) + 4 * (j & 1)];
                // 31 * hash + d as (hash << 5) + (d - hash): two steps on the chain.
                hash = _mm256_add_epi32(_mm256_slli_epi32(hash, 5), _mm256_sub_epi32(d, hash));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + 8 * (tile + static_cast<uint32_t>(j))), hash);
                skipped = _mm256_sub_epi32(_mm256_add_epi32(skipped, skipped), _mm256_cmpgt_epi32(hash, limit));
            }
        }
        const __m256i words = reverseBits32(_mm256_xor_si256(skipped, _mm256_set1_epi32(-1)));
        // The lowest four selected steps of every lane at once (a set bit's
        // position is the exponent of its value as a float; where there is no
        // bit left the step is junk beyond the lane's count), stored as four
        // 16-bit steps whatever the count, so no branch depends on it but for
        // the rare lane with more.
        __m256i rest = words;
        __m256i found[4];
        const __m256i bias = _mm256_set1_epi32(127 - static_cast<int>(group));
        for (int r = 0; r < 4; ++r) {
            const __m256i lowest = _mm256_and_si256(rest, _mm256_sub_epi32(_mm256_setzero_si256(), rest));
            rest = _mm256_xor_si256(rest, lowest);
            const __m256i exponent = _mm256_and_si256(
                _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lowest)), 23), _mm256_set1_epi32(0xFF));
            found[r] = _mm256_sub_epi32(exponent, bias);
        }
        // Each lane's four steps as one 64-bit piece: lanes 0, 1, 4, 5 in
        // front, lanes 2, 3, 6, 7 in back.
        const __m256i firstTwo = _mm256_packus_epi32(found[0], found[1]);
        const __m256i lastTwo = _mm256_packus_epi32(found[2], found[3]);
        const __m256i evenRounds = _mm256_unpacklo_epi16(firstTwo, lastTwo);
        const __m256i oddRounds = _mm256_unpackhi_epi16(firstTwo, lastTwo);
        const __m256i front = _mm256_unpacklo_epi16(evenRounds, oddRounds);
        const __m256i back = _mm256_unpackhi_epi16(evenRounds, oddRounds);
        const __m128i pieces[4] = {_mm256_castsi256_si128(front), _mm256_castsi256_si128(back),
                                   _mm256_extracti128_si256(front, 1), _mm256_extracti128_si256(back, 1)};
        alignas(32) uint32_t restWords[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(restWords), rest);
        // The lane's word taken from the register (a store of the vector read
        // back a word at a time waits for the store).
#define VELBRIN_LANE_WORD(k)                                                                                     \
    {                                                                                                            \
        const uint32_t bits = static_cast<uint32_t>(_mm256_extract_epi32(words, k));                             \
        std::memcpy(bitmap + 4 * ((k) * wordsPerLane + group / 32), &bits, sizeof bits);                         \
        uint16_t* steps = block.laneSteps[k] + listed[k];                                                        \
        const __m128i piece = pieces[(k) / 2 % 2 + 2 * ((k) / 4)];                                               \
        _mm_storel_epi64(reinterpret_cast<__m128i*>(steps), (k) % 2 == 0 ? piece : _mm_unpackhi_epi64(piece, piece)); \
        const uint32_t count = static_cast<uint32_t>(_mm_popcnt_u32(bits));                                      \
        if (count > 4) {                                                                                         \
            listMoreSteps(restWords[k], count, group, steps);                                                    \
        }                                                                                                        \
        listed[k] += count;                                                                                      \
    }
        VELBRIN_LANE_WORD(0)
        VELBRIN_LANE_WORD(1)
        VELBRIN_LANE_WORD(2)
        VELBRIN_LANE_WORD(3)
        VELBRIN_LANE_WORD(4)
        VELBRIN_LANE_WORD(5)
        VELBRIN_LANE_WORD(6)
        VELBRIN_LANE_WORD(7)
#undef VELBRIN_LANE_WORD
    }
    for (uint32_t k = 0; k < 8; ++k) {
        block.laneSelected[k] = listed[k];
    }
    h = static_cast<uint32_t>(_mm256_extract_epi32(hash, 7));
}

// Windows first .. first+count-1 of a block: the lane kernel for as many
// whole lane groups as there are, the group kernel for the rest.
__attribute__((target("avx2,bmi,popcnt"))) inline void hashBlockAvx2(const uint16_t* text, uint32_t windowLength,
                                                          uint32_t leavingWeight, int32_t threshold, uint32_t first,
                                                          uint32_t count, uint32_t& h, HashedBlock& block) {
    const uint32_t laned = count / kLaneGroup * kLaneGroup;
    if (laned != 0) {
        hashLanesAvx2(text, windowLength, leavingWeight, threshold, first, laned / 8, h, block);
    } else {
        block.laneLength = 0;
    }
    for (uint32_t word = laned / 64; word < kBlockWords; ++word) {
        block.selected[word] = 0;
    }
    if (laned < count) {
        hashGroupsAvx2(text, windowLength, leavingWeight, threshold, first, laned, count, h, block);
    }
}

inline bool haveAvx2() {
    // The check includes the operating system's support for the wide
    // registers; the lane kernel also lists steps with tzcnt, blsr and popcnt,
    // which every processor with AVX2 known has.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0 &&
               __builtin_cpu_supports("popcnt") != 0;
    }();
    return available;
}
#endif

inline unsigned lowestSetBit(uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    unsigned position = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++position;
    }
    return position;
#endif
}

// Appends first + j for each set bit j of bits to list, lowest bit first, and
// returns the new length. The first kGuess entries are written whether or not
// there are that many bits (list has room for them): a loop over the set bits
// alone would mispredict its end in nearly every word, as a selected window
// has no pattern.
template <uint32_t kGuess>
inline uint32_t listSetBits(uint64_t bits, uint32_t first, uint32_t* list, uint32_t length) {
    for (uint32_t r = 0; r < kGuess; ++r) {
        // With no bit left the entry is junk beyond the length; the stop bit
        // keeps the count defined.
        list[length] = first + lowestSetBit(bits | (uint64_t{1} << 63));
        length += bits != 0 ? 1u : 0u;
        bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1) {
        list[length++] = first + lowestSetBit(bits);
    }
    return length;
}

// Calls visit(offset, hash) for each selected window among the block's first
// `windows`, in window order: the stretches of the lane layout one after the
// other from their lists, then the windows in window order, listed from the
// bitmap first. A word of 64 windows all selected (T = 2^31 - 1 does that) is
// visited straight away, after what is listed before it.
template <class Visit>
inline void forEachSelected(const HashedBlock& block, uint32_t windows, Visit&& visit) {
    const uint32_t laneLength = block.laneLength;
    for (uint32_t k = 0; k < 8 && laneLength != 0; ++k) {
        const uint32_t* lane = block.hashes + k;
        const uint16_t* steps = block.laneSteps[k];
        const uint32_t base = k * laneLength;
        if (block.laneSelected[k] == laneLength) {
            // Every window of the stretch selected: no list to read.
            for (uint32_t step = 0; step < laneLength; ++step) {
                visit(base + step, lane[8 * step]);
            }
            continue;
        }
        for (uint32_t i = 0; i < block.laneSelected[k]; ++i) {
            visit(base + steps[i], lane[8 * steps[i]]);
        }
    }
    uint32_t list[kBlockWindows + 8];
    uint32_t length = 0;
    const auto visitListed = [&] {
        for (uint32_t i = 0; i < length; ++i) {
            visit(list[i], block.hashes[list[i]]);
        }
        length = 0;
    };
    for (uint32_t word = 8 * laneLength / 64; word * 64 < windows; ++word) {
        const uint64_t bits = block.selected[word];
        if (bits == ~uint64_t{0}) {
            visitListed();
            for (uint32_t offset = 64 * word; offset < 64 * word + 64; ++offset) {
                visit(offset, block.hashes[offset]);
            }
            continue;
        }
        length = listSetBits<8>(bits, 64 * word, list, length);
    }
    visitListed();
}

// Hashes windows first .. first+count-1 into block with the fastest kernel.
inline void hashBlock(const uint16_t* text, uint32_t windowLength, uint32_t leavingWeight, int32_t threshold,
                      uint32_t first, uint32_t count, uint32_t& h, HashedBlock& block) {
#if defined(VELBRIN_WINDOW_PASS_AVX2)
    if (haveAvx2()) {
        hashBlockAvx2(text, windowLength, leavingWeight, threshold, first, count, h, block);
        return;
    }
#endif
    hashBlockPortable(text, windowLength, leavingWeight, threshold, first, count, h, block);
}

// Windows 1 .. lastStart of a salted pass, their fingerprints a batch at a
// time; h holds the hash of window 0.
template <class Batch, class Consumer>
void saltedWindows(const WindowPass& pass, const uint16_t* text, uint32_t lastStart, uint32_t h, Batch& batch,
                   Consumer& consume) {
    const uint32_t leavingWeight = pass.windowMultiplier * 31u;
    HashedBlock block;
    for (uint32_t w = 1; w <= lastStart;) {
        const uint32_t left = lastStart - w + 1;
        const uint32_t windows = left < kBlockWindows ? left : kBlockWindows;
        hashBlock(text, pass.windowLength, leavingWeight, pass.selectionThreshold, w, windows, h, block);
        forEachSelected(block, windows, [&](uint32_t offset, uint32_t) { batch.add(w + offset, consume); });
        w += windows;
    }
    batch.flush(consume);
}

// Windows 1 .. lastStart of a salted pass digested in place; h holds the hash
// of window 0. The selected windows of a block are listed first (a loop with
// no call in it), then digested and handed over a batch at a time.
template <class Consumer>
void saltedUnitsWindows(const WindowPass& pass, const uint16_t* text, uint32_t lastStart, uint32_t h,
                        Consumer& consume) {
    const Sha1SaltedUnits digests(pass.saltedWindowBuffer, pass.windowLength);
    const uint32_t leavingWeight = pass.windowMultiplier * 31u;
    HashedBlock block;
    uint32_t positions[kBlockWindows];
    for (uint32_t w = 1; w <= lastStart;) {
        const uint32_t left = lastStart - w + 1;
        const uint32_t windows = left < kBlockWindows ? left : kBlockWindows;
        hashBlock(text, pass.windowLength, leavingWeight, pass.selectionThreshold, w, windows, h, block);
        uint32_t selected = 0;
        forEachSelected(block, windows, [&](uint32_t offset, uint32_t) { positions[selected++] = w + offset; });
        for (uint32_t first = 0; first < selected; first += kUnitsBatch) {
            const uint32_t count = selected - first < kUnitsBatch ? selected - first : kUnitsBatch;
            const uint16_t* starts[kUnitsBatch];
            for (uint32_t i = 0; i < count; ++i) {
                starts[i] = text + positions[first + i];
            }
            uint32_t words4[kUnitsBatch];
            digests.digest(starts, count, words4);
            for (uint32_t i = 0; i < count; ++i) {
                consume(static_cast<int>(words4[i]), positions[first + i]);
            }
        }
        w += windows;
    }
}

}  // namespace windowpass_detail

// Hands each fingerprint and the position of its window's first code unit to
// consume(int, uint32_t), in ascending window order. Windows never span two
// calls; no code unit beyond count is read.
template <class Consumer>
void fingerprintWindowsAt(const WindowPass& pass, const uint16_t* text, uint32_t count, Consumer&& consume) {
    namespace detail = windowpass_detail;
    const uint32_t n = pass.windowLength;
    if (n == 0 || n - 1 >= count) {
        return;
    }
    const bool salted = pass.saltedWindowBuffer != nullptr;
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) {
        h = h * 31u + text[i];
    }
    if (static_cast<int32_t>(h) <= pass.selectionThreshold) {
        consume(salted ? saltedFingerprint(pass, text) : static_cast<int>(h), 0u);
    }
    const uint32_t lastStart = count - n;
    if (salted && detail::digestsUnitsInPlace(pass)) {
        detail::saltedUnitsWindows(pass, text, lastStart, h, consume);
        return;
    }
    if (salted && n <= detail::kMaxBatchedWindow) {
        detail::SaltedBatch batch(pass, text);
        detail::saltedWindows(pass, text, lastStart, h, batch, consume);
        return;
    }
    // 31^N: the weight a code unit has once it has left the window.
    const uint32_t leavingWeight = pass.windowMultiplier * 31u;
    detail::HashedBlock block;
    // lastStart + 1 <= 2^32 - n, so w never wraps.
    for (uint32_t w = 1; w <= lastStart;) {
        const uint32_t left = lastStart - w + 1;
        const uint32_t windows = left < detail::kBlockWindows ? left : detail::kBlockWindows;
        detail::hashBlock(text, n, leavingWeight, pass.selectionThreshold, w, windows, h, block);
        // Two loops, so that the unsalted one has no call in it and the
        // consumer's state can stay in registers.
        if (salted) {
            detail::forEachSelected(block, windows, [&](uint32_t offset, uint32_t) {
                consume(saltedFingerprint(pass, text + (w + offset)), w + offset);
            });
        } else {
            detail::forEachSelected(block, windows, [&](uint32_t offset, uint32_t hash) {
                consume(static_cast<int>(hash), w + offset);
            });
        }
        w += windows;
    }
}

// Hands each fingerprint to consume(int), in ascending window order.
template <class Consumer>
void fingerprintWindows(const WindowPass& pass, const uint16_t* text, uint32_t count, Consumer&& consume) {
    fingerprintWindowsAt(pass, text, count, [&consume](int fingerprint, uint32_t) { consume(fingerprint); });
}

}  // namespace docindex

#endif
