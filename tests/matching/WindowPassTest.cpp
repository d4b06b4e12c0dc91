// The window pass against a direct computation of every window's hash, on
// texts of every awkward shape, and its salted fingerprints against SHA-1
// computed here from the salt and the window's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "matching/Sha1.h"
#include "matching/WindowPass.h"
#include "support/IndexBytes.h"

namespace {

using docindex::WindowPass;
using testsupport::units;

constexpr int32_t kEveryWindow = std::numeric_limits<int32_t>::max();

WindowPass unsaltedPass(uint32_t n, int32_t threshold) {
    return WindowPass{n, docindex::rollingHashMultiplier(n), threshold, nullptr, nullptr};
}

std::vector<int> run(const WindowPass& pass, const uint16_t* text, uint32_t count) {
    std::vector<int> out;
    docindex::fingerprintWindows(pass, text, count, [&](int f) { out.push_back(f); });
    return out;
}

std::vector<int> run(const WindowPass& pass, const std::vector<uint16_t>& text) {
    return run(pass, text.data(), static_cast<uint32_t>(text.size()));
}

// Each window hashed on its own, without rolling.
uint32_t directHash(const uint16_t* window, uint32_t n) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) {
        h = h * 31u + window[i];
    }
    return h;
}

// Each selected window's hash and the position of its first code unit.
std::vector<std::pair<int, uint32_t>> referenceAt(const std::vector<uint16_t>& text, uint32_t n, int32_t threshold) {
    std::vector<std::pair<int, uint32_t>> out;
    if (n == 0) {
        return out;
    }
    for (std::size_t w = 0; w + n <= text.size(); ++w) {
        const int32_t h = static_cast<int32_t>(directHash(text.data() + w, n));
        if (h <= threshold) {
            out.emplace_back(h, static_cast<uint32_t>(w));
        }
    }
    return out;
}

std::vector<int> reference(const std::vector<uint16_t>& text, uint32_t n, int32_t threshold) {
    std::vector<int> out;
    for (const auto& selected : referenceAt(text, n, threshold)) {
        out.push_back(selected.first);
    }
    return out;
}

std::vector<std::pair<int, uint32_t>> runAt(const WindowPass& pass, const std::vector<uint16_t>& text) {
    std::vector<std::pair<int, uint32_t>> out;
    docindex::fingerprintWindowsAt(pass, text.data(), static_cast<uint32_t>(text.size()),
                                   [&](int f, uint32_t at) { out.emplace_back(f, at); });
    return out;
}

TEST(WindowPass, MultiplierIsThirtyOneToTheNMinusOne) {
    EXPECT_EQ(docindex::rollingHashMultiplier(0), 1u);
    EXPECT_EQ(docindex::rollingHashMultiplier(1), 1u);
    EXPECT_EQ(docindex::rollingHashMultiplier(3), 961u);
    EXPECT_EQ(docindex::rollingHashMultiplier(8), 27512614111u % 4294967296u);
}

TEST(WindowPass, KnownHashes) {
    // a b c d with N = 3: the first window and the rolled second one.
    EXPECT_EQ(run(unsaltedPass(3, kEveryWindow), units("abcd")), (std::vector<int>{96354, 97347}));
    // Eight z: a negative hash, selected exactly from T = that hash upwards.
    const std::vector<uint16_t> z = units("zzzzzzzz");
    EXPECT_EQ(run(unsaltedPass(8, kEveryWindow), z), (std::vector<int>{-1910022912}));
    EXPECT_EQ(run(unsaltedPass(8, -1910022912), z), (std::vector<int>{-1910022912}));
    EXPECT_TRUE(run(unsaltedPass(8, -1910022913), z).empty());
    // Negative hashes pass a threshold of 0.
    EXPECT_EQ(run(unsaltedPass(8, 0), z), (std::vector<int>{-1910022912}));
}

TEST(WindowPass, TextsWithoutACompleteWindow) {
    const std::vector<uint16_t> text = units("abcdefgh");
    EXPECT_TRUE(run(unsaltedPass(0, kEveryWindow), text).empty());
    EXPECT_TRUE(run(unsaltedPass(9, kEveryWindow), text).empty());
    EXPECT_EQ(run(unsaltedPass(8, kEveryWindow), text).size(), 1u);
    EXPECT_TRUE(run(unsaltedPass(1, kEveryWindow), text.data(), 0).empty());
}

TEST(WindowPass, WindowLengthOneSelectsCodeUnitsUpToT) {
    const std::vector<uint16_t> text = {5, 0, 0xFFFF, 7, 6, 0xD800};
    EXPECT_EQ(run(unsaltedPass(1, 6), text), (std::vector<int>{5, 0, 6}));
    EXPECT_EQ(run(unsaltedPass(1, kEveryWindow), text), (std::vector<int>{5, 0, 0xFFFF, 7, 6, 0xD800}));
}

// Texts that stress the kernels: lengths around the 8-window groups and the
// 256-window blocks, code units over the whole 16-bit range, long runs.
std::vector<uint16_t> awkwardText(std::mt19937& rng, std::size_t length) {
    std::vector<uint16_t> text(length);
    const uint32_t kind = rng() % 4;
    for (std::size_t i = 0; i < length; ++i) {
        const uint32_t r = rng();
        switch (kind) {
            case 0: text[i] = static_cast<uint16_t>(r); break;
            case 1: text[i] = static_cast<uint16_t>(0x61 + r % 26); break;
            case 2: text[i] = (r & 1) ? 0xFFFF : static_cast<uint16_t>(0xD800 + (r >> 8) % 0x800); break;
            default: text[i] = (r % 50 == 0) ? static_cast<uint16_t>(r >> 16) : 0; break;
        }
    }
    return text;
}

TEST(WindowPass, EqualsDirectHashOfEveryWindow) {
    std::mt19937 rng(2024);
    const std::size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 258, 263, 264, 513, 1000, 5000};
    const uint32_t windowLengths[] = {1, 2, 3, 7, 8, 9, 16, 31, 32, 33, 100, 300};
    const int32_t thresholds[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + (1 << 28),
                                  -1, 0, 1 << 30, kEveryWindow};
    for (const std::size_t length : lengths) {
        for (const uint32_t n : windowLengths) {
            const std::vector<uint16_t> text = awkwardText(rng, length);
            for (const int32_t t : thresholds) {
                ASSERT_EQ(run(unsaltedPass(n, t), text), reference(text, n, t))
                    << "length " << length << " N " << n << " T " << t;
                ASSERT_EQ(runAt(unsaltedPass(n, t), text), referenceAt(text, n, t))
                    << "positions, length " << length << " N " << n << " T " << t;
            }
        }
    }
}

TEST(WindowPass, EveryWindowOfAConstantTextIsHandedOver) {
    // A very long run of one character: all windows equal, all repeats handed over.
    const std::vector<uint16_t> text(100000, 0xFFFF);
    const std::vector<int> all = run(unsaltedPass(12, kEveryWindow), text);
    ASSERT_EQ(all.size(), text.size() - 11);
    const int first = static_cast<int>(directHash(text.data(), 12));
    for (const int f : all) {
        ASSERT_EQ(f, first);
    }
}

// What a block hands over: each selected window's offset and hash, in order.
std::vector<std::pair<uint32_t, uint32_t>> handedOver(const docindex::windowpass_detail::HashedBlock& block,
                                                      uint32_t count) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    docindex::windowpass_detail::forEachSelected(block, count,
                                                 [&](uint32_t offset, uint32_t hash) { out.emplace_back(offset, hash); });
    return out;
}

// Windows 1 .. count of text through both kernels: the same hashes (each the
// direct hash of its window), selection bits and hand-over, and the same hash
// of the last window carried out.
void expectKernelsAgree(const std::vector<uint16_t>& text, uint32_t n, uint32_t count, int32_t t) {
    namespace detail = docindex::windowpass_detail;
    SCOPED_TRACE(testing::Message() << "N " << n << ", " << count << " windows, T " << t);
    const uint32_t weight = docindex::rollingHashMultiplier(n) * 31u;
    uint32_t h1 = directHash(text.data(), n);
    auto portable = std::make_unique<detail::HashedBlock>();
    detail::hashBlockPortable(text.data(), n, weight, t, 1, count, h1, *portable);
    ASSERT_EQ(h1, directHash(text.data() + count, n));
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t hash = directHash(text.data() + 1 + i, n);
        ASSERT_EQ(portable->hashOf(i), hash) << "window " << i;
        if (static_cast<int32_t>(hash) <= t) {
            expected.emplace_back(i, hash);
        }
    }
    ASSERT_EQ(handedOver(*portable, count), expected);
#if defined(VELBRIN_WINDOW_PASS_AVX2)
    if (detail::haveAvx2()) {
        uint32_t h2 = directHash(text.data(), n);
        auto avx2 = std::make_unique<detail::HashedBlock>();
        detail::hashBlockAvx2(text.data(), n, weight, t, 1, count, h2, *avx2);
        ASSERT_EQ(h1, h2);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(portable->hashOf(i), avx2->hashOf(i)) << "window " << i;
        }
        ASSERT_EQ(0, std::memcmp(portable->selected, avx2->selected, (count + 7) / 8));
        ASSERT_EQ(handedOver(*avx2, count), expected);
    }
#endif
}

TEST(WindowPass, KernelsAgree) {
    namespace detail = docindex::windowpass_detail;
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const uint32_t n = 1 + rng() % 40;
        const uint32_t count = 1 + rng() % detail::kBlockWindows;
        const std::vector<uint16_t> text = awkwardText(rng, n + count);
        expectKernelsAgree(text, n, count, static_cast<int32_t>(rng()));
    }
    // The AVX2 kernel cuts a block into eight stretches of a multiple of 32
    // windows and hands the rest to groups of eight and single windows: counts
    // on both sides of each cut, a whole block, window lengths from 1 to past
    // a stretch (a stretch's first hash then reads into the next stretches),
    // and thresholds that select nothing, everything and some.
    const uint32_t counts[] = {1, 7, 8, 9, 255, 256, 257, 263, 511, 512, 513, 767, 1024, 1279, 2047, detail::kBlockWindows};
    const uint32_t windowLengths[] = {1, 2, 16, 33, 48, 300};
    const int32_t thresholds[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + (1 << 28),
                                  0, kEveryWindow};
    for (const uint32_t count : counts) {
        for (const uint32_t n : windowLengths) {
            const std::vector<uint16_t> text = awkwardText(rng, n + count);
            for (const int32_t t : thresholds) {
                expectKernelsAgree(text, n, count, t);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

struct SaltedPass {
    explicit SaltedPass(uint32_t n, int32_t threshold)
        : salted(docindex::kSaltLength + 2 * n), window(2 * n) {
        for (std::size_t i = 0; i < docindex::kSaltLength; ++i) {
            salted[i] = static_cast<unsigned char>(0xA0 + i);
        }
        pass = WindowPass{n, docindex::rollingHashMultiplier(n), threshold, salted.data(), window.data()};
    }
    std::vector<unsigned char> salted;
    std::vector<unsigned char> window;
    WindowPass pass;
};

// SHA-1 of the salt and the window's code units high byte first; word H4.
int saltedReference(const SaltedPass& s, const uint16_t* window, uint32_t n) {
    std::vector<unsigned char> message(s.salted.begin(), s.salted.begin() + docindex::kSaltLength);
    for (uint32_t i = 0; i < n; ++i) {
        message.push_back(static_cast<unsigned char>(window[i] >> 8));
        message.push_back(static_cast<unsigned char>(window[i] & 0xFF));
    }
    uint32_t state[5];
    docindex::computeSHA1(message.data(), static_cast<uint32_t>(message.size()), state);
    return static_cast<int>(state[4]);
}

TEST(WindowPass, SaltedFingerprintsAreSha1OfSaltAndWindow) {
    std::mt19937 rng(7);
    // 16 and 48 are digested in place; texts span a few blocks of windows.
    for (const uint32_t n : {1u, 8u, 16u, 33u, 48u}) {
        const std::vector<uint16_t> text = awkwardText(rng, 2 * docindex::windowpass_detail::kBlockWindows + 700);
        // With N = 1 the hash is the code unit itself.
        const int32_t t = n == 1 ? 0x8000 : std::numeric_limits<int32_t>::min() + (1 << 29);
        SaltedPass salted(n, t);
        // Selection is by the unsalted hash, so the same windows are taken.
        std::vector<int> expected;
        for (std::size_t w = 0; w + n <= text.size(); ++w) {
            if (static_cast<int32_t>(directHash(text.data() + w, n)) <= t) {
                expected.push_back(saltedReference(salted, text.data() + w, n));
            }
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(run(salted.pass, text), expected) << "N " << n;
    }
    // Equal windows give equal fingerprints.
    SaltedPass salted(4, kEveryWindow);
    const std::vector<int> f = run(salted.pass, units("abcdXabcd"));
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], f[5]);
    EXPECT_EQ(f[0], saltedReference(salted, units("abcd").data(), 4));
}

TEST(WindowPass, SaltedBatchesKeepWindowOrderForAnyNumberPending) {
    // Fingerprints are computed a batch at a time: texts selecting from 1 to
    // a few batches' worth of windows leave every number pending at the end;
    // window lengths on either side of the longest batched one take both
    // paths. Positions must come in window order with their own fingerprint.
    namespace detail = docindex::windowpass_detail;
    std::mt19937 rng(13);
    for (const uint32_t n : {2u, 16u, 48u, detail::kMaxBatchedWindow, detail::kMaxBatchedWindow + 1}) {
        for (uint32_t windows = 1; windows <= 3 * detail::kSaltedBatch + 1; ++windows) {
            const std::vector<uint16_t> text = awkwardText(rng, n + windows - 1);
            SaltedPass salted(n, kEveryWindow);
            const auto got = runAt(salted.pass, text);
            ASSERT_EQ(got.size(), windows) << "N " << n;
            for (uint32_t w = 0; w < windows; ++w) {
                ASSERT_EQ(got[w].second, w) << "N " << n << ", " << windows << " windows";
                ASSERT_EQ(got[w].first, saltedReference(salted, text.data() + w, n))
                    << "N " << n << ", window " << w << " of " << windows;
            }
        }
    }
}

TEST(WindowPass, StreamedWithCarryGivesTheSameFingerprints) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        const uint32_t n = 1 + rng() % 20;
        const std::vector<uint16_t> text = awkwardText(rng, 2000);
        const WindowPass pass = unsaltedPass(n, static_cast<int32_t>(rng()));
        std::vector<int> streamed;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t chunk = std::min<std::size_t>(text.size() - start, n + rng() % 600);
            // Each piece after the first starts N - 1 units early: the carry.
            const std::size_t from = start == 0 ? 0 : start - (n - 1);
            const std::vector<int> part = run(pass, text.data() + from, static_cast<uint32_t>(start + chunk - from));
            streamed.insert(streamed.end(), part.begin(), part.end());
            start += chunk;
        }
        ASSERT_EQ(streamed, run(pass, text));
    }
}

}  // namespace
