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
// SHA-1 computations side by side (computeSHA1BatchPadded). Each message (the
// salt, the window, the padding) is built on the stack, its salt and padding
// once per pass; only windows up to this length are batched, longer ones take
// the one-at-a-time path through the handle's buffers.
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

// Windows are hashed a block at a time into an array, with one bit per
// window saying whether it is selected; only then are the selected ones
// handed on. The hashing loop thus has no data-dependent branch (with one
// window in 16 selected, a branch per window would mispredict on nearly every
// selected one), and the hand-over walks set bits.
inline constexpr uint32_t kBlockWindows = 256;
inline constexpr uint32_t kBlockWords = kBlockWindows / 64;

struct HashedBlock {
    uint32_t hashes[kBlockWindows];
    uint64_t selected[kBlockWords];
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
// the lanes; then h_j = s_j + 31^(j+1) * h_(previous group's last).
__attribute__((target("avx2"))) inline void hashBlockAvx2(const uint16_t* text, uint32_t windowLength,
                                                          uint32_t leavingWeight, int32_t threshold, uint32_t first,
                                                          uint32_t count, uint32_t& h, HashedBlock& block) {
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
    const uint32_t whole = count & ~7u;
    uint32_t i = 0;
    for (uint32_t word = 0; word < kBlockWords; ++word) {
        const uint32_t end = whole < (word + 1) * 64 ? whole : (word + 1) * 64;
        uint64_t bits = 0;
        for (; i < end; i += 8) {
            const __m256i in =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + i)));
            const __m256i out =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + i)));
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
            const uint32_t skipped = static_cast<uint32_t>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(hashes, limit))));
            bits |= static_cast<uint64_t>(~skipped & 0xFFu) << (i & 63);
            hash = static_cast<uint32_t>(_mm256_extract_epi32(s, 7)) + 2487512833u * hash;
        }
        block.selected[word] = bits;
    }
    for (; i < count; ++i) {
        hash = 31u * hash + (entering[i] - leavingWeight * leaving[i]);
        block.hashes[i] = hash;
        block.selected[i >> 6] |= static_cast<uint64_t>(static_cast<int32_t>(hash) <= threshold) << (i & 63);
    }
    h = hash;
}

inline bool haveAvx2() {
    // The check includes the operating system's support for the wide registers.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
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
    // 31^N: the weight a code unit has once it has left the window.
    const uint32_t leavingWeight = pass.windowMultiplier * 31u;
    const uint32_t lastStart = count - n;
#if defined(VELBRIN_WINDOW_PASS_AVX2)
    const bool avx2 = detail::haveAvx2();
#endif
    detail::HashedBlock block;
    if (salted && n <= detail::kMaxBatchedWindow) {
        detail::SaltedBatch batch(pass, text);
        for (uint32_t w = 1; w <= lastStart;) {
            const uint32_t left = lastStart - w + 1;
            const uint32_t windows = left < detail::kBlockWindows ? left : detail::kBlockWindows;
#if defined(VELBRIN_WINDOW_PASS_AVX2)
            if (avx2) {
                detail::hashBlockAvx2(text, n, leavingWeight, pass.selectionThreshold, w, windows, h, block);
            } else
#endif
            {
                detail::hashBlockPortable(text, n, leavingWeight, pass.selectionThreshold, w, windows, h, block);
            }
            for (uint32_t word = 0; word * 64 < windows; ++word) {
                for (uint64_t bits = block.selected[word]; bits != 0; bits &= bits - 1) {
                    batch.add(w + word * 64 + detail::lowestSetBit(bits), consume);
                }
            }
            w += windows;
        }
        batch.flush(consume);
        return;
    }
    // lastStart + 1 <= 2^32 - n, so w never wraps.
    for (uint32_t w = 1; w <= lastStart;) {
        const uint32_t left = lastStart - w + 1;
        const uint32_t windows = left < detail::kBlockWindows ? left : detail::kBlockWindows;
#if defined(VELBRIN_WINDOW_PASS_AVX2)
        if (avx2) {
            detail::hashBlockAvx2(text, n, leavingWeight, pass.selectionThreshold, w, windows, h, block);
        } else
#endif
        {
            detail::hashBlockPortable(text, n, leavingWeight, pass.selectionThreshold, w, windows, h, block);
        }
        for (uint32_t word = 0; word * 64 < windows; ++word) {
            const uint64_t all = block.selected[word];
            if (all == ~uint64_t{0} && !salted) {
                // Every window selected (T = 2^31 - 1 does that): no bits to walk.
                for (uint32_t offset = word * 64; offset < word * 64 + 64; ++offset) {
                    consume(static_cast<int>(block.hashes[offset]), w + offset);
                }
                continue;
            }
            for (uint64_t bits = all; bits != 0; bits &= bits - 1) {
                const uint32_t offset = word * 64 + detail::lowestSetBit(bits);
                consume(salted ? saltedFingerprint(pass, text + (w + offset)) : static_cast<int>(block.hashes[offset]),
                        w + offset);
            }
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
