// MD5 and SHA-1: published vectors, padding boundaries, incremental updates
// and, where the oracle is built in, agreement with OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/IndexFormat.h"
#include "matching/Md5.h"
#include "matching/Sha1.h"
#include "matching/TextDigest.h"

#if defined(__unix__)
#include <sys/mman.h>
#endif

#ifdef VELBRIN_HAVE_OPENSSL
// The low-level one-shot and context functions are deprecated in OpenSSL 3
// but are the only way to set up a context with a given length, which the
// long-message test needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>
#endif

namespace docindex {
namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string hex(const unsigned char* bytes, std::size_t count) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string md5Hex(const std::vector<unsigned char>& message) {
    std::vector<unsigned char> digest(kMd5Length, 0);
    computeMD5(message.data(), static_cast<uint32_t>(message.size()), digest);
    return hex(digest.data(), digest.size());
}

// The standard 20-byte SHA-1 digest: H0..H4, each most significant byte first.
std::string sha1Hex(const unsigned char* data, std::size_t length) {
    uint32_t state[5];
    computeSHA1(data, static_cast<uint32_t>(length), state);
    unsigned char digest[20];
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<unsigned char>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(state[i]);
    }
    return hex(digest, sizeof digest);
}

std::string sha1Hex(const std::vector<unsigned char>& message) {
    return sha1Hex(message.data(), message.size());
}

// A fixed, non-repeating-per-block byte pattern, so that a transform reading
// the wrong word or the wrong byte of a word changes the digest.
std::vector<unsigned char> pattern(std::size_t length) {
    std::vector<unsigned char> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<unsigned char>(((i * 131 + 7) >> 1) & 0xff);
    }
    return out;
}

std::vector<unsigned char> randomBytes(std::mt19937& rng, std::size_t length) {
    std::vector<unsigned char> out(length);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out) {
        b = static_cast<unsigned char>(byte(rng));
    }
    return out;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(md5Hex(bytesOf(c.message)), c.digest) << "message \"" << c.message << "\"";
    }
}

TEST(Sha1, Fips180Vectors) {
    EXPECT_EQ(sha1Hex(bytesOf("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 448 bits: the padding no longer fits and needs a second block.
    EXPECT_EQ(sha1Hex(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(std::vector<unsigned char>(1000000, 'a')),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(sha1Hex(bytesOf("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digests, EmptyMessageMayComeWithoutABuffer) {
    // An empty text has no storage to point at; nothing may be read from it.
    std::vector<unsigned char> digest(kMd5Length, 0);
    computeMD5(nullptr, 0, digest);
    EXPECT_EQ(hex(digest.data(), digest.size()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(sha1Hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, ResultWordsAreTheDigestReadBigEndian) {
    // The engine keeps H4 as an integer: bytes 16..19 of the digest, big-endian.
    uint32_t state[5];
    const auto abc = bytesOf("abc");
    computeSHA1(abc.data(), 3, state);
    EXPECT_EQ(state[0], 0xa9993e36u);
    EXPECT_EQ(state[4], 0x9cd0d89du);
}

TEST(Sha1, StateIsInitialisedByTheCall) {
    // Whatever the caller left in the state, the digest starts afresh.
    const auto message = pattern(48);
    uint32_t first[5];
    uint32_t second[5] = {1, 2, 3, 4, 5};
    computeSHA1(message.data(), 48, first);
    computeSHA1(message.data(), 48, second);
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
}

// Digests of pattern(n) from an independent implementation, at the lengths
// where the padding changes shape: the 0x80 and the length fit in the last
// block up to 55 bytes, need an extra block from 56 to 63, and a multiple of
// 64 is followed by a block that starts with 0x80. These run in every build,
// including the one without the OpenSSL oracle.
TEST(Sha1, EveryTransformGivesTheSameDigests) {
    // The portable transform is the reference here; the others must agree on
    // every length through the padding boundaries of a few blocks.
    const auto message = pattern(320);
    for (const Sha1Transform transform : {Sha1Transform::Portable, Sha1Transform::ShaInstructions}) {
        if (!docindex::sha1TransformAvailable(transform)) {
            continue;
        }
        for (std::size_t length = 0; length <= message.size(); ++length) {
            uint32_t expected[5];
            uint32_t actual[5];
            docindex::computeSHA1With(Sha1Transform::Portable, message.data(), static_cast<uint32_t>(length),
                                      expected);
            docindex::computeSHA1With(transform, message.data(), static_cast<uint32_t>(length), actual);
            ASSERT_TRUE(std::equal(expected, expected + 5, actual)) << "length " << length;
        }
        uint32_t abc[5];
        docindex::computeSHA1With(transform, reinterpret_cast<const unsigned char*>("abc"), 3, abc);
        EXPECT_EQ(abc[0], 0xa9993e36u);
        EXPECT_EQ(abc[4], 0x9cd0d89du);
    }
}

// Salted windows digested in place: every transform, every number of
// windows up to a few lane groups (so each group size is left over once),
// against word H4 of computeSHA1 of the salt and the units high byte first. Units take
// all 16-bit values, so a byte swapped in the wrong order shows.
TEST(Sha1, SaltedUnitsAreSha1OfSaltAndUnitsHighByteFirst) {
    EXPECT_TRUE(Sha1SaltedUnits::supports(16));
    EXPECT_TRUE(Sha1SaltedUnits::supports(48));
    EXPECT_FALSE(Sha1SaltedUnits::supports(0));
    EXPECT_FALSE(Sha1SaltedUnits::supports(32));
    EXPECT_FALSE(Sha1SaltedUnits::supports(17));
    std::mt19937 rng(31);
    unsigned char salt[Sha1SaltedUnits::kSaltBytes];
    for (unsigned char& byte : salt) {
        byte = static_cast<unsigned char>(rng());
    }
    for (const uint32_t units : {16u, 48u, 80u, 112u, 208u}) {
        const Sha1SaltedUnits digests(salt, units);
        for (std::size_t count = 1; count <= 13; ++count) {
            std::vector<uint16_t> text(units + count * 3);
            for (uint16_t& unit : text) {
                unit = static_cast<uint16_t>(rng());
            }
            // Overlapping windows, as a window pass hands them over.
            std::vector<const uint16_t*> windows;
            for (std::size_t i = 0; i < count; ++i) {
                windows.push_back(text.data() + 3 * i);
            }
            for (const Sha1Transform transform : {Sha1Transform::Portable, Sha1Transform::ShaInstructions}) {
                if (!sha1TransformAvailable(transform)) {
                    continue;
                }
                uint32_t words4[13];
                digests.digestWith(transform, windows.data(), count, words4);
                for (std::size_t i = 0; i < count; ++i) {
                    std::vector<unsigned char> message(salt, salt + sizeof salt);
                    for (uint32_t u = 0; u < units; ++u) {
                        message.push_back(static_cast<unsigned char>(windows[i][u] >> 8));
                        message.push_back(static_cast<unsigned char>(windows[i][u]));
                    }
                    uint32_t expected[5];
                    computeSHA1With(Sha1Transform::Portable, message.data(), static_cast<uint32_t>(message.size()),
                                    expected);
                    ASSERT_EQ(words4[i], expected[4]) << units << " units, window " << i << " of " << count;
                }
            }
        }
    }
}

TEST(Digests, PaddingBoundaries) {
    struct Case {
        std::size_t length;
        const char* md5;
        const char* sha1;
    };
    const Case cases[] = {
        {1, "8666683506aacd900bbd5a74ac4edf68", "9842926af7ca0a8cca12604f945414f07b01e13d"},
        {55, "3413b3bc205ba63d6c27cc4d9f8e5fe9", "d7c44b997e432157eebc796dde9112dbfc48e83b"},
        {56, "1f32fe5e529ad6f1fdac43fde8d8aaf1", "72a3340c4b22ce691baef1f3abb64a22195ec67f"},
        {57, "5b9ff83cabe6f9b3112573bd7038e8bb", "eb7b906aba4b472093e8e27f0600c550ca69a1eb"},
        {63, "c7842a7d710c768636b73832dcfcb619", "56bfec30e0d13850d9bd15062e830cb65aeb834c"},
        {64, "f69a99be6d19c958822b698d34ece20d", "9b1c37601b9b352249f4a3dab68fb3584c0e2b8c"},
        {65, "17788507d595a21967e257d0c0d233e3", "b353e00478738581d421c72ca896903380fd46f7"},
        {119, "9790cbffd47a4a6fc6048118f401c7d3", "4433f71355b18605291f522a4e1d650ab14f4060"},
        {120, "41c6565e48375e4a0911220e5f41ddb0", "c5aaaf01a4ba76af46ac7e6a5dce3228bce28884"},
        {127, "8618e155c9b9abc738693192f462076f", "a9f90c17c8172a92c60357cc1643962d527910ee"},
        {128, "62df4013ea79f8a9d5ce64704068e25a", "1b59cf818e78bbe218e0a71ba15cab7b2b5bb0be"},
        {129, "f0e6e70911f572dda09df3509e08ead8", "89ded12d2c74205116c21f05e1520261f2f3e786"},
        {1000, "e8e4326d60b401aeb28019b94e5d5b43", "2a59f3543f935fb5d423ac12ef5a0d895ae9bf55"},
    };
    for (const Case& c : cases) {
        const auto message = pattern(c.length);
        EXPECT_EQ(md5Hex(message), c.md5) << "length " << c.length;
        EXPECT_EQ(sha1Hex(message), c.sha1) << "length " << c.length;
    }
}

TEST(Digests, UnalignedInputGivesTheSameDigest) {
    // Word loads must not assume the caller's buffer is aligned.
    const auto message = pattern(200);
    const std::string md5Expected = md5Hex(message);
    const std::string sha1Expected = sha1Hex(message);
    for (std::size_t shift = 1; shift < 8; ++shift) {
        std::vector<unsigned char> storage(message.size() + shift);
        std::memcpy(storage.data() + shift, message.data(), message.size());
        const unsigned char* shifted = storage.data() + shift;

        std::vector<unsigned char> digest(kMd5Length, 0);
        computeMD5(shifted, static_cast<uint32_t>(message.size()), digest);
        EXPECT_EQ(hex(digest.data(), digest.size()), md5Expected) << "shift " << shift;
        EXPECT_EQ(sha1Hex(shifted, message.size()), sha1Expected) << "shift " << shift;
    }
}

TEST(Md5, IncrementalUpdatesInRandomSplitsMatchOneShot) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 1500)(rng);
        const auto message = randomBytes(rng, length);
        std::vector<unsigned char> oneShot(kMd5Length, 0);
        computeMD5(message.data(), static_cast<uint32_t>(length), oneShot);

        // Pieces from empty to a few blocks, so that updates start and end at
        // every position within a block, including updates of zero bytes.
        Md5Context context;
        md5Init(context);
        std::size_t done = 0;
        while (done < length) {
            std::size_t piece = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
            piece = std::min(piece, length - done);
            md5Update(context, message.data() + done, piece);
            done += piece;
        }
        unsigned char incremental[kMd5Length];
        md5Final(context, incremental);
        ASSERT_EQ(hex(incremental, kMd5Length), hex(oneShot.data(), kMd5Length))
            << "round " << round << ", length " << length;
    }
}

TEST(Md5, FinalWipesTheContext) {
    Md5Context context;
    md5Init(context);
    const auto message = pattern(100);
    md5Update(context, message.data(), message.size());
    unsigned char digest[kMd5Length];
    md5Final(context, digest);

    const auto* raw = reinterpret_cast<const unsigned char*>(&context);
    for (std::size_t i = 0; i < sizeof context; ++i) {
        ASSERT_EQ(raw[i], 0) << "byte " << i;
    }
    EXPECT_EQ(hex(digest, kMd5Length), md5Hex(message));
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    // Start one byte short of 2^29 bytes (2^32 bits minus 8): two more bytes
    // wrap the low word, which must carry into the high word.
    Md5Context context;
    md5Init(context);
    context.count[0] = 0xfffffff8u;
    context.count[1] = 0;
    const unsigned char two[2] = {1, 2};
    md5Update(context, two, 2);
    EXPECT_EQ(context.count[0], 8u);
    EXPECT_EQ(context.count[1], 1u);

    // Past 2^32 bytes the high word counts in steps of 8 (2^35 bits).
    context.count[0] = 0xfffffe00u;  // 64-byte aligned, block buffer empty
    context.count[1] = 7;            // just below 2^32 bytes in total
    const auto block = pattern(128);
    md5Update(context, block.data(), block.size());
    EXPECT_EQ(context.count[0], 0x00000200u);
    EXPECT_EQ(context.count[1], 8u);
}

#if defined(__unix__)
TEST(Md5, SingleUpdateOfHalfAGibibyteCountsIntoTheHighWord) {
    // 2^29 bytes is the smallest single update whose bit count does not fit
    // the low word: only length >> 29 can put it into the high word. Zero
    // pages mapped read-only cost no memory; the hashing takes about a second.
    const std::size_t length = std::size_t{1} << 29;
    void* zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    Md5Context context;
    md5Init(context);
    md5Update(context, static_cast<const unsigned char*>(zeros), length);
    munmap(zeros, length);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);
    unsigned char digest[kMd5Length];
    md5Final(context, digest);
    EXPECT_EQ(hex(digest, kMd5Length), "aa559b4e3523a6c931f08f4df52d58f2");
}
#endif

#ifdef VELBRIN_HAVE_OPENSSL

std::string opensslMd5Hex(const unsigned char* data, std::size_t length) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(data, length, digest);
    return hex(digest, sizeof digest);
}

std::string opensslSha1Hex(const unsigned char* data, std::size_t length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data, length, digest);
    return hex(digest, sizeof digest);
}

TEST(DigestsAgainstOpenSsl, EveryShortLength) {
    std::mt19937 rng(7);
    const auto message = randomBytes(rng, 320);
    for (std::size_t length = 0; length <= message.size(); ++length) {
        std::vector<unsigned char> prefix(message.begin(), message.begin() + length);
        ASSERT_EQ(md5Hex(prefix), opensslMd5Hex(prefix.data(), length)) << "length " << length;
        ASSERT_EQ(sha1Hex(prefix), opensslSha1Hex(prefix.data(), length)) << "length " << length;
    }
}

TEST(DigestsAgainstOpenSsl, SaltedWindowMessages) {
    // The engine's SHA-1 input: the salt and N code units high byte first.
    std::mt19937 rng(11);
    for (std::size_t windowLength = 1; windowLength <= 80; ++windowLength) {
        const auto message = randomBytes(rng, kSaltLength + 2 * windowLength);
        ASSERT_EQ(sha1Hex(message), opensslSha1Hex(message.data(), message.size()))
            << "window length " << windowLength;
    }
}

TEST(DigestsAgainstOpenSsl, LargeRandomInputs) {
    std::mt19937 rng(3);
    for (std::size_t length : {std::size_t{4096}, std::size_t{65537}, std::size_t{1} << 20,
                               (std::size_t{3} << 20) + 77}) {
        const auto message = randomBytes(rng, length);
        EXPECT_EQ(md5Hex(message), opensslMd5Hex(message.data(), length)) << "length " << length;
        EXPECT_EQ(sha1Hex(message), opensslSha1Hex(message.data(), length)) << "length " << length;
    }
}

TEST(DigestsAgainstOpenSsl, Md5MessageLongerThanFourGibibytes) {
    // Hashing 4 GiB would take seconds; instead both implementations are put
    // at the same point just below 2^32 bytes (same chaining words, same bit
    // count, empty block buffer) and fed the same tail across the boundary.
    // The digest then depends on the carried high word and on how the 64-bit
    // count is written into the last block.
    std::mt19937 rng(5);
    const auto tail = randomBytes(rng, 1000);
    const uint32_t chaining[4] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
    struct Start {
        uint32_t low;
        uint32_t high;
    };
    for (const Start start : {Start{0xfffffe00u, 7}, Start{0xfffffc00u, 0x1fffffffu},
                              Start{0xfffffe00u, 0xffffffffu}}) {
        Md5Context ours;
        md5Init(ours);
        std::memcpy(ours.state, chaining, sizeof chaining);
        ours.count[0] = start.low;
        ours.count[1] = start.high;
        md5Update(ours, tail.data(), tail.size());
        unsigned char ourDigest[kMd5Length];
        md5Final(ours, ourDigest);

        MD5_CTX theirs;
        MD5_Init(&theirs);
        theirs.A = chaining[0];
        theirs.B = chaining[1];
        theirs.C = chaining[2];
        theirs.D = chaining[3];
        theirs.Nl = start.low;
        theirs.Nh = start.high;
        MD5_Update(&theirs, tail.data(), tail.size());
        unsigned char theirDigest[MD5_DIGEST_LENGTH];
        MD5_Final(theirDigest, &theirs);

        EXPECT_EQ(hex(ourDigest, kMd5Length), hex(theirDigest, sizeof theirDigest))
            << "start count " << start.high << ":" << start.low;
    }
}

TEST(DigestsAgainstOpenSsl, PairedUpdatesInRandomSplits) {
    // Two contexts updated side by side, in pieces that leave each at every
    // offset within a block and the two at different offsets, one message
    // running out before the other: each digest must be its message's.
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        const auto first = randomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 3000)(rng));
        const auto second = randomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 3000)(rng));
        Md5Context a;
        Md5Context b;
        md5Init(a);
        md5Init(b);
        std::size_t doneA = 0;
        std::size_t doneB = 0;
        while (doneA < first.size() || doneB < second.size()) {
            const std::size_t pieceA =
                std::min(first.size() - doneA, std::uniform_int_distribution<std::size_t>(0, 700)(rng));
            const std::size_t pieceB =
                std::min(second.size() - doneB, std::uniform_int_distribution<std::size_t>(0, 700)(rng));
            md5UpdatePair(a, first.data() + doneA, pieceA, b, second.data() + doneB, pieceB);
            doneA += pieceA;
            doneB += pieceB;
        }
        unsigned char digestA[kMd5Length];
        unsigned char digestB[kMd5Length];
        md5Final(a, digestA);
        md5Final(b, digestB);
        ASSERT_EQ(hex(digestA, kMd5Length), opensslMd5Hex(first.data(), first.size())) << "round " << round;
        ASSERT_EQ(hex(digestB, kMd5Length), opensslMd5Hex(second.data(), second.size())) << "round " << round;
    }
}

TEST(DigestsAgainstOpenSsl, TextAndBinaryDigestsUpdatedTogether) {
    // The scan's pair: a text's code units (digested high byte first) and raw
    // bytes, fed together in random pieces, the binary digest's limit cutting
    // its input anywhere, including inside a joint update.
    std::mt19937 rng(23);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint16_t> text(std::uniform_int_distribution<std::size_t>(0, 4000)(rng));
        for (auto& unit : text) {
            unit = static_cast<uint16_t>(rng());
        }
        const auto bytes = randomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 6000)(rng));
        const std::size_t limit = round % 3 == 0 ? bytes.size() : std::uniform_int_distribution<std::size_t>(0, 7000)(rng);
        TextDigest textDigest;
        BinaryDigest binaryDigest(limit);
        std::size_t units = 0;
        std::size_t done = 0;
        while (units < text.size() || done < bytes.size()) {
            const std::size_t u = std::min(text.size() - units, std::uniform_int_distribution<std::size_t>(0, 1500)(rng));
            const std::size_t b = std::min(bytes.size() - done, std::uniform_int_distribution<std::size_t>(0, 1500)(rng));
            updateTogether(textDigest, text.data() + units, u, binaryDigest, bytes.data() + done, b);
            units += u;
            done += b;
        }
        std::vector<unsigned char> bigEndian;
        for (const uint16_t unit : text) {
            bigEndian.push_back(static_cast<unsigned char>(unit >> 8));
            bigEndian.push_back(static_cast<unsigned char>(unit));
        }
        const Md5Digest textResult = textDigest.finish();
        const Md5Digest binaryResult = binaryDigest.finish();
        ASSERT_EQ(hex(textResult.data(), kMd5Length), opensslMd5Hex(bigEndian.data(), bigEndian.size()))
            << "round " << round;
        ASSERT_EQ(hex(binaryResult.data(), kMd5Length),
                  opensslMd5Hex(bytes.data(), std::min(limit, bytes.size())))
            << "round " << round;
    }
}

TEST(DigestsAgainstOpenSsl, BatchedSha1OfPaddedMessages) {
    // Every batch size up to a few groups of lanes, so that full groups and
    // every smaller last group run, on lengths through the padding
    // boundaries; each message differs, so a lane reading another lane's
    // block or state shows.
    std::mt19937 rng(29);
    for (const uint32_t length : {0u, 1u, 34u, 55u, 56u, 63u, 64u, 96u, 119u, 120u, 128u, 160u, 256u}) {
        const uint32_t padded = sha1PaddedLength(length);
        ASSERT_EQ(padded % 64, 0u);
        ASSERT_GE(padded, length + 9);
        for (std::size_t count = 1; count <= 13; ++count) {
            std::vector<std::vector<unsigned char>> messages;
            std::vector<const unsigned char*> pointers;
            for (std::size_t i = 0; i < count; ++i) {
                messages.push_back(randomBytes(rng, padded));
                sha1Pad(messages.back().data(), length);
                pointers.push_back(messages.back().data());
            }
            for (const Sha1Transform transform : {Sha1Transform::Portable, Sha1Transform::ShaInstructions}) {
                if (!sha1TransformAvailable(transform)) {
                    continue;
                }
                std::vector<uint32_t[5]> states(count);
                computeSHA1BatchPaddedWith(transform, pointers.data(), count, padded, states.data());
                for (std::size_t i = 0; i < count; ++i) {
                    unsigned char digest[20];
                    for (int w = 0; w < 5; ++w) {
                        for (int k = 0; k < 4; ++k) {
                            digest[4 * w + k] = static_cast<unsigned char>(states[i][w] >> (24 - 8 * k));
                        }
                    }
                    ASSERT_EQ(hex(digest, sizeof digest), opensslSha1Hex(messages[i].data(), length))
                        << "length " << length << ", message " << i << " of " << count;
                }
            }
        }
    }
}

#endif  // VELBRIN_HAVE_OPENSSL

}  // namespace
}  // namespace docindex
