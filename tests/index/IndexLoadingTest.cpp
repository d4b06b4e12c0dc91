#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/BucketPass.h"
#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "index/IndexHeader.h"
#include "index/IndexReader.h"
#include "interface/Errors.h"
#include "support/IndexBytes.h"

using docindex::DocumentIndex;
using docindex::IOException;
using docindex::kDigestLength;
using docindex::kFreeSlotKey;
using docindex::WrongVersionException;
using testsupport::fromHex;

namespace {

// Version 62053, N = 8, words 2..4 zero, no documents, no fingerprint capacity, T = 100.
const char* const kEmptyIndex =
    "00 00 F2 65 | 00 00 00 08 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 64";

// Version 62053, N = 3 (stored as 00 01 00 03: only the low 16 bits count), one document,
// capacity 4, T = 0x7FFFFFFF; then the record: number 1, content size 10, words 3 and 4
// (ignored), fallback 0, a digest 00..0F, two fingerprints 5 and -1.
const char* const kOneRecordIndex =
    "00 00 F2 65 | 00 01 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 01 | 00 00 00 04 | 7F FF FF FF"
    "| 00 00 00 01 | 00 00 00 0A | DE AD BE EF | CA FE BA BE | 00 00 00 00"
    "| 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
    "| 00 00 00 02 | 00 00 00 05 | FF FF FF FF";

// Version 62054: the same header fields as kEmptyIndex, then 32 salt bytes 20..3F.
const char* const kSaltedEmptyIndex =
    "00 00 F2 66 | 00 00 00 05 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 64"
    "| 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F";

std::unique_ptr<DocumentIndex> load(const std::string& bytes) {
    std::istringstream stream(bytes);
    return docindex::readDocumentIndex(stream);
}

// The message of the exception that opening `bytes` from a stream raises, prefixed by its kind.
std::string openingFailure(const std::string& bytes) {
    std::istringstream stream(bytes);
    try {
        DocIndexImpl handle(0, &stream);
    } catch (const IOException& e) {
        return std::string("IOException: ") + e.what();
    } catch (const WrongVersionException& e) {
        return std::string("WrongVersionException: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "loaded";
}

const std::string kReadError = "IOException: Error while reading from the stream";

TEST(StreamPrimitives, BigEndianWords) {
    std::istringstream stream(fromHex("00 00 F2 66 FF FF FF FF"));
    docindex::IndexReader reader(stream);
    EXPECT_EQ(docindex::readUInt32(reader), 62054u);
    const uint32_t all = docindex::readUInt32(reader);
    EXPECT_EQ(all, 4294967295u);
    EXPECT_EQ(static_cast<int32_t>(all), -1);
}

TEST(StreamPrimitives, ShortReadsThrow) {
    std::istringstream three(fromHex("00 00 F2"));
    docindex::IndexReader reader(three);
    EXPECT_THROW(docindex::readUInt32(reader), IOException);

    // A count of 5 with 2 values left: both arrive, then the read fails.
    std::istringstream two(fromHex("00 00 00 01 00 00 00 02"));
    docindex::IndexReader sequenceReader(two);
    std::vector<uint32_t> values;
    EXPECT_THROW(docindex::readUInt32Sequence(sequenceReader, 5, values), IOException);
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2}));

    std::istringstream digest(std::string(kDigestLength - 1, 'x'));
    docindex::IndexReader digestReader(digest);
    unsigned char block[kDigestLength];
    EXPECT_THROW(docindex::readBytes(digestReader, block, kDigestLength), IOException);

    std::istringstream empty("");
    docindex::IndexReader emptyReader(empty);
    std::vector<uint32_t> none;
    docindex::readUInt32Sequence(emptyReader, 0, none);  // reads nothing, so does not fail
    EXPECT_TRUE(none.empty());
}

TEST(Header, EmptyIndexLoads) {
    const auto index = load(fromHex(kEmptyIndex));
    EXPECT_EQ(index->windowLength(), 8u);
    EXPECT_EQ(index->selectionThreshold(), 100);
    EXPECT_EQ(index->documentCount(), 0u);
    EXPECT_EQ(index->fingerprintCapacity(), 0u);
    EXPECT_EQ(index->salted(), 0);
    EXPECT_TRUE(index->documentNumbers().empty());
    EXPECT_FALSE(index->getSalt());
}

TEST(Header, SaltedIndexKeepsItsSalt) {
    std::istringstream stream(fromHex(kSaltedEmptyIndex));
    DocIndexImpl handle(0, &stream);
    EXPECT_EQ(handle.salted, 1);
    EXPECT_EQ(handle.windowLength, 5u);
    EXPECT_EQ(handle.windowMultiplier, 923521u);
    for (std::size_t i = 0; i < docindex::kSaltLength; ++i) {
        EXPECT_EQ(handle.salt[i], 0x20 + i);
    }
    // Each window pass gets buffers of its own, the salt first.
    DocIndexImpl::PassScratch scratch;
    const docindex::WindowPass pass = handle.windowPass(scratch);
    ASSERT_NE(pass.saltedWindowBuffer, nullptr);
    ASSERT_NE(pass.windowBuffer, nullptr);
    for (std::size_t i = 0; i < docindex::kSaltLength; ++i) {
        EXPECT_EQ(pass.saltedWindowBuffer[i], 0x20 + i);
    }
}

TEST(Header, WindowMultiplier) {
    struct Case {
        const char* windowWord;
        uint32_t windowLength;
        uint32_t multiplier;
    };
    const Case cases[] = {
        {"00 00 00 00", 0, 1}, {"00 00 00 01", 1, 1}, {"00 01 00 03", 3, 961}, {"00 00 00 05", 5, 923521},
    };
    for (const auto& c : cases) {
        std::string bytes = fromHex(kEmptyIndex);
        bytes.replace(4, 4, fromHex(c.windowWord));
        std::istringstream stream(bytes);
        DocIndexImpl handle(0, &stream);
        EXPECT_EQ(handle.windowLength, c.windowLength);
        EXPECT_EQ(handle.windowMultiplier, c.multiplier);
        EXPECT_EQ(handle.salted, 0);
        DocIndexImpl::PassScratch scratch;
        EXPECT_EQ(handle.windowPass(scratch).saltedWindowBuffer, nullptr);
    }
}

TEST(Header, VersionMessages) {
    struct Case {
        const char* versionBytes;
        const char* found;
    };
    const Case cases[] = {
        {"00 00 F2 67", "62055"},
        {"65 F2 00 00", "1710358528"},
        {"00 00 00 00", "0"},
        {"FF FF FF FF", "4294967295"},
    };
    for (const auto& c : cases) {
        std::string bytes = fromHex(kEmptyIndex);
        bytes.replace(0, 4, fromHex(c.versionBytes));
        EXPECT_EQ(openingFailure(bytes), std::string("WrongVersionException: Magic number mismatch in document index "
                                                     "file, expected [62053] but found [") +
                                             c.found + "]. The document profile should be re-indexed.");
    }
}

TEST(Header, EveryTruncationIsAReadError) {
    for (const char* fixture : {kOneRecordIndex, kSaltedEmptyIndex}) {
        const std::string whole = fromHex(fixture);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            EXPECT_EQ(openingFailure(whole.substr(0, length)), kReadError) << "length " << length;
        }
        EXPECT_EQ(openingFailure(whole), "loaded");
    }
}

TEST(Header, StreamsThatAreNotGoodAreRefused) {
    std::istringstream atEnd(fromHex(kEmptyIndex));
    atEnd.seekg(0, std::ios::end);
    atEnd.get();  // sets eof and fail
    try {
        DocIndexImpl handle(0, &atEnd);
        FAIL() << "a stream at its end was accepted";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "Unable to open index stream");
    }
    try {
        DocIndexImpl handle(0, static_cast<std::istream*>(nullptr));
        FAIL() << "a null stream was accepted";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "Unable to open index stream");
    }
}

TEST(Header, TrailingBytesAreIgnoredAndTheStreamStopsBehindTheLastRecord) {
    const std::string index = fromHex(kOneRecordIndex);
    std::istringstream stream(index + "trailing");
    DocIndexImpl handle(0, &stream);
    EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), index.size());
}

TEST(Records, FieldsOfOneRecord) {
    const auto index = load(fromHex(kOneRecordIndex));
    EXPECT_EQ(index->windowLength(), 3u);
    EXPECT_TRUE(index->contentSizes().contains(10));
    const std::vector<unsigned char> digest = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_NE(index->digestMap().find(digest), nullptr);
    EXPECT_EQ(*index->digestMap().find(digest), 1u);
    ASSERT_NE(index->documentFingerprintCounts().find(1), nullptr);
    EXPECT_EQ(*index->documentFingerprintCounts().find(1), 2);
    // Fingerprints 5 and -1, each held once by document 1.
    for (const int fingerprint : {5, -1}) {
        const auto stretch = index->stretchOf(fingerprint);
        ASSERT_EQ(stretch.end - stretch.begin, 1u) << fingerprint;
        EXPECT_EQ(index->documentNumbers()[stretch.begin], 1u);
    }
    EXPECT_EQ(index->documentNumbers().size(), 2u);
}

// A generated record: number, content size, fallback size, digest filled with `digestByte`, fingerprints.
std::string record(uint32_t number, uint32_t contentSize, uint32_t fallback, unsigned char digestByte,
                   const std::vector<uint32_t>& fingerprints) {
    std::string bytes;
    testsupport::appendWord(bytes, number);
    testsupport::appendWord(bytes, contentSize);
    testsupport::appendWord(bytes, 0x11111111);
    testsupport::appendWord(bytes, 0x22222222);
    testsupport::appendWord(bytes, fallback);
    bytes.append(kDigestLength, static_cast<char>(digestByte));
    testsupport::appendWord(bytes, static_cast<uint32_t>(fingerprints.size()));
    for (const uint32_t f : fingerprints) {
        testsupport::appendWord(bytes, f);
    }
    return bytes;
}

// A generated unsalted header: window length 4, three unused words, T = 2^31 - 1.
std::string header(uint32_t documents, uint32_t capacity) {
    std::string bytes;
    for (const uint32_t word : {docindex::kUnsaltedVersion, 4u, 0u, 0u, 0u}) {
        testsupport::appendWord(bytes, word);
    }
    testsupport::appendWord(bytes, documents);
    testsupport::appendWord(bytes, capacity);
    testsupport::appendWord(bytes, 0x7FFFFFFF);
    return bytes;
}

TEST(Assembly, StretchesFollowRecordOrderWithMultiplicity) {
    const auto index = load(header(3, 10) + record(7, 1, 0, 1, {5}) + record(9, 2, 0, 2, {5, 6, 5}) +
                            record(8, 3, 0, 3, {5}));
    const auto stretch = index->stretchOf(5);
    ASSERT_EQ(stretch.end - stretch.begin, 4u);
    const auto& numbers = index->documentNumbers();
    EXPECT_EQ(std::vector<uint32_t>(numbers.begin() + stretch.begin, numbers.begin() + stretch.end),
              (std::vector<uint32_t>{7, 9, 9, 8}));
    EXPECT_EQ(numbers.size(), 5u);
}

// A stretch ends where the next slot's begins, and the last slot's at the
// end of the list. Fingerprints whose home slots are the table's last four
// fill them and wrap around to its first slots; each must list exactly its
// documents, in file order, with multiplicity.
TEST(Assembly, StretchesAtTheTableEndAndPastIt) {
    std::vector<uint32_t> any(24);
    for (uint32_t i = 0; i < any.size(); ++i) {
        any[i] = i + 1;
    }
    const auto sizing = load(header(1, 24) + record(1, 1, 0, 1, any));
    const uint32_t slots = sizing->fingerprintMap().slotCount();
    ASSERT_GT(slots, 24u);
    std::vector<uint32_t> crowding;
    for (uint32_t key = 1; key < 0x100000 && crowding.size() < 24; ++key) {
        if (sizing->fingerprintMap().homeSlot(static_cast<int>(key)) >= slots - 4) {
            crowding.push_back(key);
        }
    }
    ASSERT_EQ(crowding.size(), 24u);
    std::vector<uint32_t> twice;
    for (std::size_t i = 0; i < crowding.size(); i += 2) {
        twice.push_back(crowding[i]);
        twice.push_back(crowding[i]);
    }
    const std::vector<uint32_t> few(crowding.begin(), crowding.begin() + 5);
    const auto index =
        load(header(3, 24) + record(7, 1, 0, 1, crowding) + record(9, 2, 0, 2, twice) + record(8, 3, 0, 3, few));
    ASSERT_EQ(index->fingerprintMap().slotCount(), slots);
    ASSERT_TRUE(index->fingerprintMap().occupied(slots - 1));
    ASSERT_TRUE(index->fingerprintMap().occupied(0));

    std::map<uint32_t, std::vector<uint32_t>> expected;
    for (const auto& [number, fingerprints] :
         std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{{7, crowding}, {9, twice}, {8, few}}) {
        for (const uint32_t f : fingerprints) {
            expected[f].push_back(number);
        }
    }
    const auto& numbers = index->documentNumbers();
    std::size_t listed = 0;
    for (const auto& [f, documents] : expected) {
        const auto stretch = index->stretchOf(static_cast<int>(f));
        ASSERT_LE(stretch.begin, stretch.end);
        ASSERT_LE(stretch.end, numbers.size());
        EXPECT_EQ(std::vector<uint32_t>(numbers.begin() + stretch.begin, numbers.begin() + stretch.end), documents)
            << "fingerprint " << f;
        listed += documents.size();
    }
    EXPECT_EQ(numbers.size(), listed);
    const auto absent = index->stretchOf(0x7654321);
    EXPECT_EQ(absent.begin, absent.end);
}

TEST(Assembly, SizesCountsAndDigestRules) {
    std::vector<uint32_t> many(300);
    for (uint32_t i = 0; i < 300; ++i) {
        many[i] = i;
    }
    const auto index = load(header(6, 400) + record(4, 5, 7, 9, {}) + record(6, 0, 7, 9, {1}) +
                            record(10, 0, 0, 10, {}) + record(11, 12, 0, 11, many) +
                            record(12, 13, 0, 12, std::vector<uint32_t>(256, 1000)) +
                            record(kFreeSlotKey, 14, 0, 13, {2}));
    EXPECT_TRUE(index->contentSizes().contains(5));
    EXPECT_TRUE(index->contentSizes().contains(7));  // fallback for a content size of 0
    EXPECT_FALSE(index->contentSizes().contains(0));
    EXPECT_EQ(*index->digestMap().find(std::vector<unsigned char>(kDigestLength, 9)), 6u);  // the later record wins
    EXPECT_EQ(*index->documentFingerprintCounts().find(4), 0);
    EXPECT_EQ(*index->documentFingerprintCounts().find(11), 44);  // 300 modulo 256
    EXPECT_EQ(*index->documentFingerprintCounts().find(12), 0);   // 256 modulo 256, all 256 still read
    const auto stretch = index->stretchOf(1000);
    EXPECT_EQ(stretch.end - stretch.begin, 256u);
    EXPECT_EQ(index->documentFingerprintCounts().find(kFreeSlotKey), nullptr);
}

TEST(Assembly, NoPartialDataWithoutCapacity) {
    const auto index = load(header(1, 0) + record(3, 5, 0, 1, {1, 2, 3}));
    EXPECT_TRUE(index->documentNumbers().empty());
    EXPECT_EQ(index->fingerprintMap().numEntries(), 0u);
    EXPECT_EQ(index->documentFingerprintCounts().numEntries(), 0u);
    EXPECT_EQ(*index->digestMap().find(std::vector<unsigned char>(kDigestLength, 1)), 3u);
    EXPECT_TRUE(index->contentSizes().contains(5));
}

TEST(Assembly, UnstorableFingerprints) {
    // 2^31 - 1 can never be looked up: it is skipped, the document's count still includes it.
    const auto index = load(header(1, 4) + record(3, 5, 0, 1, {kFreeSlotKey, 8}));
    EXPECT_EQ(index->documentNumbers(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(*index->documentFingerprintCounts().find(3), 2);

    // More distinct fingerprints than the capacity: the file is corrupt.
    const std::string failure = openingFailure(header(2, 2) + record(1, 5, 0, 1, {1, 2}) + record(2, 5, 0, 2, {3}));
    EXPECT_EQ(failure, "IOException: Corrupt document index: more distinct fingerprints than its capacity of 2");
}

TEST(Assembly, RecordsMissingAtTheEnd) {
    EXPECT_EQ(openingFailure(header(2, 4) + record(1, 5, 0, 1, {1})), kReadError);
    // A fingerprint count of 4294967295 with three fingerprints left.
    std::string bytes = header(1, 4) + record(1, 5, 0, 1, {});
    bytes.replace(bytes.size() - 4, 4, fromHex("FF FF FF FF"));
    bytes += fromHex("00 00 00 01 00 00 00 02 00 00 00 03");
    EXPECT_EQ(openingFailure(bytes), kReadError);
}

// How the fingerprint table is filled and arranged (threads, the regions of
// slots they own, how many entries are staged before they are counted, how
// entries are cut into chunks and windows on their way into buckets) must
// change nothing a query can see. Tiny regions make probes run past their
// region's end all the time, counting every few entries makes a table of
// unknown length grow through several doublings, and chunks of a few entries
// end inside records, in windows of one or two chunks.
const docindex::LoadTuning kTunings[] = {
    {},                    // as a caller loads
    {1, 1, 1},             // one thread, two-slot regions, counted record by record
    {4, 1, 200},           // four threads on two-slot regions
    {3, 2, 50},            // three threads, four-slot regions
    {8, 4, 1000},          // more threads than a small table has regions
    {2, 0, 0},             // two threads, default regions and batches
    {1, 0, 0, 1, 1},       // one thread, chunks of one entry, a window a chunk
    {4, 1, 0, 5, 8},       // chunks of five entries on many buckets, windows of eight chunks
    {5, 3, 70, 7, 100000}, // chunks of seven entries, every chunk in one window
};

// A stream buffer that cannot seek: the loader cannot tell its length.
class UnseekableBuffer : public std::streambuf {
public:
    explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// Everything a query can reach of a loaded index: per fingerprint its
// stretch of document numbers in order, and the whole-content tables.
struct Contents {
    std::map<int, std::vector<uint32_t>> stretches;
    uint32_t distinct = 0;
    uint32_t entries = 0;
    std::size_t listed = 0;
    std::map<uint32_t, int> counts;
    std::map<unsigned char, uint32_t> digests;
    bool operator==(const Contents& o) const {
        return stretches == o.stretches && distinct == o.distinct && entries == o.entries && listed == o.listed &&
               counts == o.counts && digests == o.digests;
    }
};

Contents contentsOf(const DocumentIndex& index, const std::vector<uint32_t>& fingerprints,
                    const std::vector<uint32_t>& numbers) {
    Contents c;
    for (const uint32_t f : fingerprints) {
        if (index.fingerprintMap().find(static_cast<int>(f)) != nullptr) {
            const auto stretch = index.stretchOf(static_cast<int>(f));
            const auto& list = index.documentNumbers();
            c.stretches[static_cast<int>(f)] =
                std::vector<uint32_t>(list.begin() + stretch.begin, list.begin() + stretch.end);
        }
    }
    c.distinct = index.fingerprintMap().numEntries();
    c.entries = index.fingerprintTotal();
    c.listed = index.documentNumbers().size();
    for (const uint32_t n : numbers) {
        if (const unsigned char* count = index.documentFingerprintCounts().find(n)) {
            c.counts[n] = *count;
        }
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (const unsigned int* n = index.digestMap().find(std::vector<unsigned char>(kDigestLength, b))) {
            c.digests[static_cast<unsigned char>(b)] = *n;
        }
    }
    return c;
}

std::unique_ptr<DocumentIndex> loadTuned(const std::string& bytes, const docindex::LoadTuning& tuning,
                                         bool seekable) {
    if (seekable) {
        std::istringstream stream(bytes);
        return docindex::readDocumentIndex(stream, tuning);
    }
    UnseekableBuffer buffer(bytes);
    std::istream stream(&buffer);
    return docindex::readDocumentIndex(stream, tuning);
}

std::string failureTuned(const std::string& bytes, const docindex::LoadTuning& tuning, bool seekable) {
    try {
        loadTuned(bytes, tuning, seekable);
    } catch (const IOException& e) {
        return std::string("IOException: ") + e.what();
    }
    return "loaded";
}

TEST(ThreadedLoading, EveryTuningLoadsTheSameTables) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        // A few fingerprints held by many records (long stretches, repeats in
        // one record), thousands held once or twice, and the unstorable one.
        std::vector<uint32_t> pool;
        for (int i = 0; i < 40; ++i) {
            pool.push_back(rng());
        }
        const uint32_t records = 400;
        std::string body;
        std::vector<uint32_t> used;
        std::vector<uint32_t> numbers;
        for (uint32_t r = 0; r < records; ++r) {
            std::vector<uint32_t> fingerprints;
            for (uint32_t k = rng() % 40; k > 0; --k) {
                const uint32_t roll = rng() % 10;
                fingerprints.push_back(roll < 4 ? pool[rng() % pool.size()] : roll == 9 ? kFreeSlotKey : rng());
            }
            used.insert(used.end(), fingerprints.begin(), fingerprints.end());
            const uint32_t number = 1 + rng() % 300;  // numbers repeat: later records win
            numbers.push_back(number);
            body += record(number, 1 + r, 0, static_cast<unsigned char>(rng()), fingerprints);
        }
        const std::string bytes = header(records, 100000) + body;
        const Contents expected = contentsOf(*loadTuned(bytes, kTunings[0], true), used, numbers);
        ASSERT_GT(expected.distinct, 2048u);  // a pipe's map of 1024 doubles at least twice
        for (const auto& tuning : kTunings) {
            for (const bool seekable : {true, false}) {
                EXPECT_TRUE(contentsOf(*loadTuned(bytes, tuning, seekable), used, numbers) == expected)
                    << "seed " << seed << ", " << tuning.threads << " threads, 2^" << tuning.regionBits
                    << " slots a region, batches of " << tuning.countBatch << ", chunks of " << tuning.chunkEntries
                    << ", windows of " << tuning.windowChunks << (seekable ? "" : ", a pipe");
            }
        }
    }
}

// A table of more than 2^20 fingerprints takes the threaded paths with the
// thread count of the machine (not a tuning's): from a file (sized up
// front), from a pipe (sized once its records are in) and counted in
// batches while the records are read, it must load to the same tables.
TEST(ThreadedLoading, ALargeTableLoadsAlikeFromAFileAPipeAndInBatches) {
    std::mt19937 rng(11);
    const uint32_t records = 660;
    std::string body;
    std::vector<uint32_t> used;
    std::vector<uint32_t> numbers;
    for (uint32_t r = 0; r < records; ++r) {
        std::vector<uint32_t> fingerprints(1800 + rng() % 200);
        for (uint32_t& f : fingerprints) {
            f = rng() % 8 == 0 ? used.empty() ? 5u : used[rng() % used.size()] : rng();
        }
        used.insert(used.end(), fingerprints.begin(), fingerprints.end());
        numbers.push_back(r + 1);
        body += record(r + 1, 1 + r, 0, static_cast<unsigned char>(r), fingerprints);
    }
    const std::string bytes = header(records, 1300000) + body;
    // Every stretch is compared through the totals; a sample of them one by one.
    std::vector<uint32_t> sample;
    for (std::size_t k = 0; k < used.size(); k += 61) {
        sample.push_back(used[k]);
    }
    const Contents expected = contentsOf(*loadTuned(bytes, docindex::LoadTuning(), true), sample, numbers);
    ASSERT_GT(expected.distinct, 1u << 20);
    docindex::LoadTuning batched;
    batched.countBatch = 100000;
    EXPECT_TRUE(contentsOf(*loadTuned(bytes, docindex::LoadTuning(), false), sample, numbers) == expected);
    EXPECT_TRUE(contentsOf(*loadTuned(bytes, batched, true), sample, numbers) == expected);
    // Cut short, either way the same fault.
    EXPECT_EQ(failureTuned(bytes.substr(0, bytes.size() - 1), docindex::LoadTuning(), true),
              failureTuned(bytes.substr(0, bytes.size() - 1), docindex::LoadTuning(), false));
}

#if defined(__linux__)
// The loader's threads are counted from the processors the process may run
// on (taskset, a container's cpuset), not from every processor the machine
// has: a mask of one, of two, and the whole mask the test started with.
TEST(ThreadedLoading, ThreadsAreCountedFromTheAffinityMask) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            allowed.push_back(cpu);
        }
    }
    ASSERT_FALSE(allowed.empty());
    for (const std::size_t take : {std::size_t{1}, std::size_t{2}, allowed.size()}) {
        if (take > allowed.size()) {
            continue;
        }
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < take; ++i) {
            CPU_SET(allowed[i], &mask);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        const uint32_t counted = docindex::processorsAllowed();
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        EXPECT_EQ(counted, take) << "a mask of " << take << " processors";
    }
}
#endif

// Each fingerprint's stretch lists its records' numbers in file order, once
// per entry, for every tuning and either kind of input: records without
// fingerprints at chunk edges, chunks that hold only the unstorable
// fingerprint, no entries at all, a fingerprint in every record.
TEST(ThreadedLoading, StretchesListEntriesInFileOrderAtEveryEdge) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> records;
    };
    std::vector<uint32_t> everyOther;
    for (uint32_t i = 0; i < 40; ++i) {
        everyOther.push_back(i % 2 == 0 ? 77 : 1000 + i);
    }
    const Case cases[] = {
        {"no records", {}},
        {"records without fingerprints", {{}, {}, {}}},
        {"only the unstorable fingerprint", {{kFreeSlotKey, kFreeSlotKey, kFreeSlotKey}, {kFreeSlotKey}}},
        {"empty records between others", {{}, {5, 6, 7}, {}, {}, {7, 5}, {}, {6}}},
        {"unstorable runs between entries", {{1, kFreeSlotKey, kFreeSlotKey, kFreeSlotKey, 2}, {kFreeSlotKey}, {2, 1}}},
        {"one fingerprint in every record", {{9}, {9, 9}, {9}, {9, 9, 9}, {9}}},
        {"one long record", {everyOther}},
    };
    for (const Case& c : cases) {
        std::string body;
        std::map<int, std::vector<uint32_t>> expected;
        std::vector<uint32_t> used;
        uint32_t entries = 0;
        for (std::size_t r = 0; r < c.records.size(); ++r) {
            const uint32_t number = 10 + static_cast<uint32_t>(r);
            body += record(number, 5, 0, static_cast<unsigned char>(r), c.records[r]);
            for (const uint32_t f : c.records[r]) {
                used.push_back(f);
                if (f != kFreeSlotKey) {
                    expected[static_cast<int>(f)].push_back(number);
                    ++entries;
                }
            }
        }
        const std::string bytes = header(static_cast<uint32_t>(c.records.size()), 100) + body;
        for (const auto& tuning : kTunings) {
            for (const bool seekable : {true, false}) {
                const auto index = loadTuned(bytes, tuning, seekable);
                const Contents contents = contentsOf(*index, used, {});
                EXPECT_EQ(contents.stretches, expected)
                    << c.what << ", " << tuning.threads << " threads, chunks of " << tuning.chunkEntries
                    << (seekable ? "" : ", a pipe");
                EXPECT_EQ(contents.entries, entries) << c.what;
                EXPECT_EQ(contents.listed, entries) << c.what;
                EXPECT_EQ(contents.distinct, expected.size()) << c.what;
            }
        }
    }
}

// Records are read a block of 1 MiB at a time: a record that spans blocks
// loads whole, a cut anywhere in it (at a block's edge too) is a read error,
// and the stream stops right behind the last record.
TEST(Records, RecordsThatSpanReadBlocks) {
    std::vector<uint32_t> many(300000);
    for (uint32_t i = 0; i < many.size(); ++i) {
        many[i] = 3 * i + 1;
    }
    const std::string first = record(1, 5, 0, 1, {4, 8});
    const std::string large = record(2, 5, 0, 2, many);
    const std::string last = record(3, 5, 0, 3, {8, 1});
    const std::string bytes = header(3, 400000) + first + large + last;
    {
        std::istringstream stream(bytes + "trailing");
        const auto index = docindex::readDocumentIndex(stream);
        EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), bytes.size());
        EXPECT_EQ(contentsOf(*index, {1, 4, 8, 3 * 299999 + 1}, {}).stretches,
                  (std::map<int, std::vector<uint32_t>>{{1, {2, 3}}, {4, {1, 2}}, {8, {1, 3}}, {3 * 299999 + 1, {2}}}));
    }
    // Cuts all through the large record, among them a mebibyte (a block) on
    // from where its words start, and in the last record.
    const std::size_t words = header(3, 400000).size() + first.size() + 40;
    std::vector<std::size_t> cuts = {words - 1, words + (1u << 20) - 1, words + (1u << 20), words + (1u << 20) + 1,
                                     bytes.size() - last.size(), bytes.size() - 1};
    for (std::size_t cut = words; cut < bytes.size(); cut += 100003) {
        cuts.push_back(cut);
    }
    for (const std::size_t cut : cuts) {
        for (const bool seekable : {true, false}) {
            EXPECT_EQ(failureTuned(bytes.substr(0, cut), docindex::LoadTuning(), seekable), kReadError)
                << "cut at " << cut << (seekable ? "" : ", a pipe");
        }
    }
}

// Counting out of file order must never change which fault is reported.
TEST(ThreadedLoading, EveryTuningReportsTheSameFirstFault) {
    const std::string capacity = "IOException: Corrupt document index: more distinct fingerprints than its capacity of ";
    std::vector<uint32_t> thirty(30);
    std::vector<uint32_t> thirtyMore(30);
    for (uint32_t i = 0; i < 30; ++i) {
        thirty[i] = 1000 + i;
        thirtyMore[i] = 2000 + i;
    }
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"the capacity passed by record 2, record 3 cut short",
         header(3, 50) + record(1, 5, 0, 1, thirty) + record(2, 5, 0, 2, thirtyMore) +
             record(3, 5, 0, 3, {1}).substr(0, 30),
         capacity + "50"},
        {"the capacity passed by the last record", header(2, 59) + record(1, 5, 0, 1, thirty) + record(2, 5, 0, 2, thirtyMore),
         capacity + "59"},
        {"record 2 cut short before it passes the capacity",
         header(2, 50) + record(1, 5, 0, 1, thirty) + record(2, 5, 0, 2, thirtyMore).substr(0, 40 + 4 * 25), kReadError},
        {"exactly the capacity", header(2, 60) + record(1, 5, 0, 1, thirty) + record(2, 5, 0, 2, thirtyMore), "loaded"},
    };
    for (const Case& c : cases) {
        for (const auto& tuning : kTunings) {
            for (const bool seekable : {true, false}) {
                EXPECT_EQ(failureTuned(c.bytes, tuning, seekable), c.expected)
                    << c.what << ", " << tuning.threads << " threads, batches of " << tuning.countBatch
                    << ", chunks of " << tuning.chunkEntries << (seekable ? "" : ", a pipe");
            }
        }
    }
}

// The check that refuses a header whose records cannot fit in what is left
// of the input must not refuse records that fill it exactly: two records of
// 40 bytes, the smallest a record can be, and nothing after them.
TEST(Hardening, SmallestRecordsThatFillTheInputExactlyLoad) {
    const std::string twoBareRecords = fromHex(
        "00 00 F2 65 | 00 00 00 08 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 02 | 00 00 00 00 | 00 00 00 64"
        "| 00 00 00 07 | 00 00 00 0B | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
        "| 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F | 00 00 00 00"
        "| 00 00 00 09 | 00 00 00 0C | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
        "| 90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F | 00 00 00 00");
    ASSERT_EQ(twoBareRecords.size(), 32u + 2 * 40);
    EXPECT_EQ(openingFailure(twoBareRecords), "loaded");
    const auto index = load(twoBareRecords);
    EXPECT_TRUE(index->contentSizes().contains(11));
    EXPECT_TRUE(index->contentSizes().contains(12));
    // The same records under a header that claims a third one.
    std::string threeClaimed = twoBareRecords;
    threeClaimed[23] = 3;
    EXPECT_EQ(openingFailure(threeClaimed), kReadError);
}

// A 32-byte file claiming 4,294,967,295 documents and as many fingerprints must fail as a
// short read, without first asking for tables sized from those counts.
TEST(Hardening, AbsurdCountsFailCleanlyInOneGibibyte) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address-space limit cannot coexist with a sanitizer's shadow memory";
#else
    const std::string absurd = fromHex(
        "00 00 F2 65 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 64");
    // One real record, but a fingerprint capacity of 4,294,967,295: the map is sized by the words present.
    const std::string oneRecord = header(1, 0xFFFFFFFF) + record(1, 5, 0, 1, {1, 2, 3});
    testsupport::TempFile absurdFile(absurd);
    testsupport::TempFile oneRecordFile(oneRecord);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
        int code = 0;
        int32_t status = 99;
        DocIndexImpl* handle = CreateDocIndexImpl(0, absurdFile.path().c_str(), &status);
        if (handle != nullptr || status != DOCINDEX_STATUS_IO_ERROR) code |= 1;
        std::istringstream stream(absurd);
        handle = CreateDocIndexImplFromStream(0, &stream, &status);
        if (handle != nullptr || status != DOCINDEX_STATUS_IO_ERROR) code |= 2;
        handle = CreateDocIndexImpl(0, oneRecordFile.path().c_str(), &status);
        if (handle == nullptr || status != DOCINDEX_STATUS_OK) code |= 4;
        DestroyDocIndexImpl(&handle);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the loader was killed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
