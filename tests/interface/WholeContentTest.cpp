#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "VelbrinDynLib.h"
#include "index/IndexFormat.h"
#include "matching/Md5.h"
#include "support/IndexBytes.h"

using testsupport::appendWord;
using testsupport::fromHex;

namespace {

// Version 62053, N = 4, four documents, no fingerprint capacity, T = 0. Records:
//  5: content size 6, MD5 of "abc" as UTF-16BE (00 61 00 62 00 63)
//  6: content size 5, MD5 of the bytes "hello"
//  7: content size 0, fallback size 9, MD5 of the empty message
//  0: content size 3, a digest of its own (document number 0 stands for no document)
const char* const kWholeContentIndex =
    "00 00 F2 65 | 00 00 00 04 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 04 | 00 00 00 00 | 00 00 00 00"
    "| 00 00 00 05 | 00 00 00 06 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
    "| FC 48 46 4A 25 59 EE 60 4B E7 03 82 C3 9C 66 87 | 00 00 00 00"
    "| 00 00 00 06 | 00 00 00 05 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
    "| 5D 41 40 2A BC 4B 2A 76 B9 71 9D 91 10 17 C5 92 | 00 00 00 00"
    "| 00 00 00 07 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 09"
    "| D4 1D 8C D9 8F 00 B2 04 E9 80 09 98 EC F8 42 7E | 00 00 00 00"
    "| 00 00 00 00 | 00 00 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
    "| 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 | 00 00 00 00";

class WholeContent : public ::testing::Test {
protected:
    DocIndexImpl* open(int32_t binaryLimit) {
        std::istringstream stream(fromHex(kWholeContentIndex));
        int32_t status = 99;
        DocIndexImpl* handle = CreateDocIndexImplFromStream(binaryLimit, &stream, &status);
        EXPECT_EQ(status, DOCINDEX_STATUS_OK);
        handles_.push_back(handle);
        return handle;
    }
    void TearDown() override {
        for (DocIndexImpl*& handle : handles_) {
            DestroyDocIndexImpl(&handle);
        }
    }

    // The document of a whole-content hit, or 0 for none; checks the record's form.
    static uint32_t hit(DocumentConditionViolation* record) {
        if (record == nullptr) {
            return 0;
        }
        EXPECT_EQ(record->count, 1);
        EXPECT_EQ(record->matches[0].score, 200);
        EXPECT_EQ(record->matches[0].exact, 1);
        const uint32_t documentNumber = record->matches[0].documentNumber;
        DestroyDocumentConditionViolation_C(record);
        return documentNumber;
    }

    std::vector<DocIndexImpl*> handles_;
};

const uint16_t kAbc[] = {'a', 'b', 'c'};

TEST_F(WholeContent, ExactTextIsDigestedHighByteFirst) {
    DocIndexImpl* handle = open(64);
    EXPECT_EQ(hit(findExactDocMatches(handle, kAbc, 3)), 5u);
    EXPECT_EQ(hit(findExactDocMatches(handle, kAbc, 0)), 7u);  // the empty message
    const unsigned char bigEndian[] = {0, 'a', 0, 'b', 0, 'c'};
    const unsigned char littleEndian[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(hit(findBinaryDocMatches(handle, bigEndian, 6)), 5u);
    EXPECT_EQ(hit(findBinaryDocMatches(handle, littleEndian, 6)), 0u);
    const uint16_t withMark[] = {0xFEFF, 'a', 'b', 'c'};  // a leading U+FEFF is content, not a marker
    EXPECT_EQ(hit(findExactDocMatches(handle, withMark, 4)), 0u);
}

TEST_F(WholeContent, BinaryLimitCutsTheContent) {
    const unsigned char helloWorld[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    EXPECT_EQ(hit(findBinaryDocMatches(open(5), helloWorld, 11)), 6u);
    EXPECT_EQ(hit(findBinaryDocMatches(open(64), helloWorld, 5)), 6u);
    EXPECT_EQ(hit(findBinaryDocMatches(open(64), helloWorld, 11)), 0u);
    // A limit of 0 digests the empty message for every content; -1 reads as no limit.
    EXPECT_EQ(hit(findBinaryDocMatches(open(0), helloWorld, 11)), 7u);
    EXPECT_EQ(hit(findBinaryDocMatches(open(-1), helloWorld, 5)), 6u);
}

TEST_F(WholeContent, CallersDigest) {
    DocIndexImpl* handle = open(0);
    const std::vector<unsigned char> hello = {0x5D, 0x41, 0x40, 0x2A, 0xBC, 0x4B, 0x2A, 0x76,
                                              0xB9, 0x71, 0x9D, 0x91, 0x10, 0x17, 0xC5, 0x92};
    EXPECT_EQ(hit(findDocMatchesByMD5(handle, &hello)), 6u);
    std::vector<unsigned char> shorter(hello.begin(), hello.end() - 1);
    std::vector<unsigned char> longer(hello);
    longer.push_back(0);
    std::vector<unsigned char> empty;
    for (const std::vector<unsigned char>* digest : {&shorter, &longer, &empty}) {
        EXPECT_EQ(findDocMatchesByMD5(handle, digest), nullptr);
    }
    // Document number 0 is never reported.
    const std::vector<unsigned char> zeroDocument(docindex::kDigestLength, 0x11);
    EXPECT_EQ(findDocMatchesByMD5(handle, &zeroDocument), nullptr);
}

TEST_F(WholeContent, ContentSizesAndProfileKind) {
    DocIndexImpl* handle = open(0);
    EXPECT_TRUE(doesContentSizeExist(handle, 6));
    EXPECT_TRUE(doesContentSizeExist(handle, 9));  // the fallback of a content size of 0
    EXPECT_TRUE(doesContentSizeExist(handle, 3));
    EXPECT_FALSE(doesContentSizeExist(handle, 0));
    EXPECT_FALSE(doesContentSizeExist(handle, 7));
    EXPECT_TRUE(isProfileExactMatchOnly(handle));
}

TEST_F(WholeContent, NullArgumentsGiveNothing) {
    DocIndexImpl* handle = open(0);
    const std::vector<unsigned char> digest(docindex::kDigestLength, 0);
    EXPECT_EQ(findExactDocMatches(nullptr, kAbc, 3), nullptr);
    EXPECT_EQ(findExactDocMatches(handle, nullptr, 3), nullptr);
    EXPECT_EQ(findBinaryDocMatches(nullptr, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
    EXPECT_EQ(findBinaryDocMatches(handle, nullptr, 1), nullptr);
    EXPECT_EQ(findDocMatchesByMD5(nullptr, &digest), nullptr);
    EXPECT_EQ(findDocMatchesByMD5(handle, nullptr), nullptr);
    EXPECT_FALSE(doesContentSizeExist(nullptr, 6));
    EXPECT_FALSE(isProfileExactMatchOnly(nullptr));
}

TEST_F(WholeContent, RecordOutlivesTheHandle) {
    std::istringstream stream(fromHex(kWholeContentIndex));
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
    DocumentConditionViolation* record = findExactDocMatches(handle, kAbc, 3);
    DestroyDocIndexImpl(&handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->matches[0].documentNumber, 5u);
    DestroyDocumentConditionViolation_C(record);
}

TEST(ResultLayout, EntriesAreTwelveBytes) {
    EXPECT_EQ(sizeof(DocumentMatch), 12u);
    EXPECT_EQ(offsetof(DocumentMatch, score), 0u);
    EXPECT_EQ(offsetof(DocumentMatch, documentNumber), 4u);
    EXPECT_EQ(offsetof(DocumentMatch, exact), 8u);
    EXPECT_EQ(offsetof(DocumentConditionViolation, count), 0u);
    EXPECT_EQ(offsetof(DocumentConditionViolation, matches), sizeof(void*) == 8 ? 8u : 4u);
    EXPECT_EQ(sizeof(DocumentConditionViolation), sizeof(void*) == 8 ? 16u : 8u);
}

// An exact-only index of one document (number 1) registered under `digest`.
std::string oneDocumentIndex(const std::vector<unsigned char>& digest) {
    std::string bytes;
    for (uint32_t word : {docindex::kUnsaltedVersion, 4u, 0u, 0u, 0u, 1u, 0u, 0u, 1u, 1u, 0u, 0u, 0u}) {
        appendWord(bytes, word);
    }
    bytes.append(digest.begin(), digest.end());
    appendWord(bytes, 0);
    return bytes;
}

// A text longer than any conversion block, whose length is a multiple of no
// vector width, with high and low bytes that differ in every unit: a block
// boundary or tail converted wrongly, dropped or repeated, or a unit written
// low byte first, changes the digest. The reference is the whole text written
// high byte first in one simple pass.
TEST(LongText, DigestedHighByteFirstAcrossConversionBlocks) {
    const std::size_t count = 5003;
    std::vector<uint16_t> text(count);
    std::vector<unsigned char> bigEndian(2 * count);
    std::vector<unsigned char> littleEndian(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char high = static_cast<unsigned char>(i * 7 + 1);
        const unsigned char low = static_cast<unsigned char>(0x80 ^ (i * 13 + i / 256));
        text[i] = static_cast<uint16_t>(high << 8 | low);
        bigEndian[2 * i] = high;
        bigEndian[2 * i + 1] = low;
        littleEndian[2 * i] = low;
        littleEndian[2 * i + 1] = high;
    }
    // Whether an index holding the MD5 of `bytes` finds the first `units` code units of the text.
    const auto found = [&text](const std::vector<unsigned char>& bytes, std::size_t units) {
        std::vector<unsigned char> digest(docindex::kMd5Length, 0);
        docindex::computeMD5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        std::istringstream stream(oneDocumentIndex(digest));
        DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
        EXPECT_NE(handle, nullptr);
        DocumentConditionViolation* record = findExactDocMatches(handle, text.data(), static_cast<uint32_t>(units));
        const bool hit = record != nullptr && record->count == 1 && record->matches[0].documentNumber == 1;
        if (record != nullptr) {
            DestroyDocumentConditionViolation_C(record);
        }
        DestroyDocIndexImpl(&handle);
        return hit;
    };
    EXPECT_TRUE(found(bigEndian, count));
    EXPECT_FALSE(found(littleEndian, count));
    EXPECT_FALSE(found(bigEndian, count - 1));  // one unit fewer is another message
}

// A text of 2^31 code units has a byte count that does not fit 32 bits; it is
// digested whole. Zero pages of an anonymous mapping cost no memory.
TEST(LargeText, TwoToTheThirtyOneCodeUnitsAreDigestedWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || UINTPTR_MAX <= 0xFFFFFFFFu || !defined(__unix__)
    GTEST_SKIP() << "needs a 4 GiB mapping and an unsanitised build";
#else
    const std::size_t units = std::size_t{1} << 31;
    void* zeros = mmap(nullptr, units * 2, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    // The index registers document 1 under the MD5 of 2^32 zero bytes.
    const std::string index = fromHex(
        "00 00 F2 65 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"
        "00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"
        "C9 A5 A6 87 8D 97 B4 8C C9 65 C1 E4 18 59 F0 34 00 00 00 00");
    std::istringstream stream(index);
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
    DocumentConditionViolation* record =
        findExactDocMatches(handle, static_cast<const uint16_t*>(zeros), static_cast<uint32_t>(units));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->matches[0].documentNumber, 1u);
    DestroyDocumentConditionViolation_C(record);
    DestroyDocIndexImpl(&handle);
    munmap(zeros, units * 2);
#endif
}

}  // namespace
