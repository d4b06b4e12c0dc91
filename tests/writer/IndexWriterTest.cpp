// The index writer: its bytes against fixtures laid out by hand from the
// file format, and what the library finds in what it writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "support/IndexBytes.h"
#include "matching/Md5.h"
#include "writer/IndexWriter.h"

using namespace docindex;
using testsupport::fromHex;
using testsupport::units;

namespace {

std::string written(const IndexWriter& writer) {
    std::ostringstream out;
    writer.write(out);
    return out.str();
}

struct HandleDeleter {
    void operator()(DocIndexImpl* handle) const { DestroyDocIndexImpl(&handle); }
};
using Handle = std::unique_ptr<DocIndexImpl, HandleDeleter>;

Handle load(const IndexWriter& writer) {
    std::istringstream in(written(writer));
    int32_t status = 99;
    Handle handle(CreateDocIndexImplFromStream(INT32_MAX, &in, &status));
    EXPECT_EQ(status, DOCINDEX_STATUS_OK);
    return handle;
}

struct Found {
    uint32_t document;
    int score;
    int exact;
    bool operator==(const Found& other) const {
        return document == other.document && score == other.score && exact == other.exact;
    }
};

std::vector<Found> take(DocumentConditionViolation* record) {
    std::vector<Found> found;
    if (record != nullptr) {
        for (int32_t i = 0; i < record->count; ++i) {
            found.push_back({record->matches[i].documentNumber, record->matches[i].score, record->matches[i].exact});
        }
        DestroyDocumentConditionViolation_C(record);
    }
    return found;
}

std::vector<Found> partial(DocIndexImpl* handle, const std::vector<uint16_t>& text, int threshold) {
    return take(findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), threshold));
}

// Two documents, every window selected (T = 2^31 - 1), N = 3: the text
// "abcd" gives the rolling hashes of "abc" (96354) and "bcd" (97347).
IndexSettings tinySettings() {
    IndexSettings settings;
    settings.windowLength = 3;
    settings.selectionThreshold = INT32_MAX;
    return settings;
}

void addTinyDocuments(IndexWriter& writer) {
    const auto text = units("abcd");
    writer.addText(1, 4, text.data(), text.size());
    writer.addBinary(2, reinterpret_cast<const unsigned char*>("xyz"), 3);
}

// Record of document 1: number, content size, record words 3 and 4, fallback
// size, MD5 of 00 61 00 62 00 63 00 64, two fingerprints.
const char* const kTextRecord =
    "00 00 00 01 | 00 00 00 04 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"
    "88 4e 7b ab 9b c9 f5 0e 53 76 d4 93 bb 9e 7a ed | 00 00 00 02 |";
// Record of document 2: MD5 of the bytes "xyz", no fingerprints.
const char* const kBinaryRecord =
    "00 00 00 02 | 00 00 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"
    "d1 6f b3 6f 09 11 f8 78 99 8c 13 61 91 af 70 5e | 00 00 00 00";

TEST(IndexWriterBytes, UnsaltedIndexLaidOutAsTheFormatTablesSay) {
    IndexWriter writer(tinySettings());
    addTinyDocuments(writer);
    const std::string expected = fromHex(
        "00 00 F2 65 | 00 00 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"  // version, N, words 2-4
        "00 00 00 02 | 00 00 00 02 | 7F FF FF FF |"                              // documents, capacity, T
        + std::string(kTextRecord) + "00 01 78 62 | 00 01 7C 43 |" + kBinaryRecord);
    EXPECT_EQ(written(writer), expected);
}

TEST(IndexWriterBytes, SaltedIndexCarriesItsSaltAndSha1Fingerprints) {
    IndexSettings settings = tinySettings();
    std::array<unsigned char, 32> salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<unsigned char>(i);
    }
    settings.salt = salt;
    IndexWriter writer(settings);
    addTinyDocuments(writer);
    // Fingerprints: the last word of SHA-1(salt, window as UTF-16BE).
    const std::string expected = fromHex(
        "00 00 F2 66 | 00 00 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"
        "00 00 00 02 | 00 00 00 02 | 7F FF FF FF |"
        "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F |" +
        std::string(kTextRecord) + "8e 9f 1c 59 | 09 94 60 ff |" + kBinaryRecord);
    EXPECT_EQ(written(writer), expected);
}

TEST(IndexWriterBytes, ExactOnlyProfileHasNoFingerprintsAndCapacityZero) {
    IndexSettings settings = tinySettings();
    settings.partialMatching = false;
    IndexWriter writer(settings);
    addTinyDocuments(writer);
    const std::string expected = fromHex(
        "00 00 F2 65 | 00 00 00 03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"
        "00 00 00 02 | 00 00 00 00 | 7F FF FF FF |" +
        std::string(kTextRecord).replace(std::string(kTextRecord).rfind("00 00 00 02"), 11, "00 00 00 00") +
        kBinaryRecord);
    EXPECT_EQ(written(writer), expected);
    const Handle handle = load(writer);
    EXPECT_TRUE(isProfileExactMatchOnly(handle.get()));
}

// The header's capacity counts distinct fingerprints over the whole signed
// range (negative, zero, the extremes, repeats within and across
// documents), and is counted again once more documents come.
TEST(IndexWriterFingerprints, CapacityCountsDistinctValuesAsDocumentsAreAdded) {
    IndexWriter writer(tinySettings());
    const auto add = [&](uint32_t number, std::vector<int32_t> fingerprints) {
        WrittenDocument document;
        document.documentNumber = number;
        document.contentSize = 1;
        document.fingerprints = std::move(fingerprints);
        writer.addDocument(std::move(document));
    };
    EXPECT_EQ(writer.fingerprintCapacity(), 0u);
    add(1, {INT32_MIN, -1, 0, 1, INT32_MAX - 1, -1, 0});
    EXPECT_EQ(writer.fingerprintCapacity(), 5u);
    EXPECT_EQ(writer.fingerprintCapacity(), 5u);
    add(2, {0, 2048, -2048, 1 << 22, -(1 << 22), INT32_MIN, 4194305});
    EXPECT_EQ(writer.fingerprintCapacity(), 10u);
    const std::string bytes = written(writer);
    EXPECT_EQ(bytes.substr(24, 4), fromHex("00 00 00 0A"));
    // A copy counts its own documents, here in parts on several threads
    // (part boundaries fall between values differing in their top bits).
    IndexWriter copy = writer;
    add(3, {77});
    EXPECT_EQ(copy.fingerprintCapacity(7), 10u);
    EXPECT_EQ(writer.fingerprintCapacity(), 11u);
}

// Values are grouped by their top 16 bits in ranges of consecutive values
// (which begin and end inside documents' lists, and may hold only empty
// documents' places), and counted a group at a time in parts of the tops:
// equal lows under different tops, different lows under one top, repeats
// within a document and across documents, the ends of the range, a group
// larger than any part, empty documents, one document larger than all the
// others together, and no values at all must all count as a set of the
// values counts them, for any number of threads (more threads than ranges
// or parts, more than documents).
TEST(IndexWriterFingerprints, CapacityIsTheNumberOfDistinctValuesForAnyThreads) {
    struct Case {
        const char* name;
        // Values drawn from [low, low + span), some repeated.
        int64_t low;
        uint64_t span;
        std::size_t documents;
        std::size_t perDocument;
        // Every emptyEvery-th document has no fingerprints (0: none empty).
        std::size_t emptyEvery;
        // Fingerprints of one document half way, 0 for none.
        std::size_t huge;
        // Some values moved to the neighbouring top: the same low there.
        bool neighbours;
    };
    const Case cases[] = {
        {"spread over the whole range, as a salted index's", INT32_MIN, uint64_t{1} << 32, 300, 255, 0, 0, true},
        {"below a threshold, as an unsalted index's", INT32_MIN, uint64_t{1} << 29, 300, 255, 0, 0, true},
        {"a few tops, each holding many values", -(int64_t{1} << 17), uint64_t{1} << 18, 200, 255, 0, 0, true},
        {"one top and its neighbour, its lows repeated", 5 << 16, 1 << 10, 50, 255, 0, 0, true},
        {"every value under one top", -(int64_t{3} << 16), 1 << 16, 120, 255, 0, 0, false},
        {"documents without fingerprints among the others", INT32_MIN, uint64_t{1} << 32, 400, 100, 2, 0, true},
        {"one huge document among small ones", INT32_MIN, uint64_t{1} << 30, 101, 30, 0, 300000, true},
        {"no fingerprints at all", 0, 1, 40, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(static_cast<uint64_t>(c.documents) * 7919 + c.span);
        IndexWriter writer(tinySettings());
        std::set<int32_t> distinct;
        std::vector<int32_t> earlier;
        for (std::size_t d = 0; d < c.documents; ++d) {
            WrittenDocument document;
            document.documentNumber = static_cast<uint32_t>(d + 1);
            document.contentSize = 1;
            const bool empty = c.emptyEvery != 0 && d % c.emptyEvery == 0;
            const std::size_t count = empty ? 0 : c.huge != 0 && d == c.documents / 2 ? c.huge : c.perDocument;
            for (std::size_t k = 0; k < count; ++k) {
                int32_t value;
                if (!earlier.empty() && random() % 4 == 0) {
                    value = earlier[random() % earlier.size()];
                } else {
                    value = static_cast<int32_t>(c.low + static_cast<int64_t>(random() % c.span));
                }
                if (c.neighbours && k % 50 == 0) {
                    value ^= 1 << 16;
                }
                document.fingerprints.push_back(value);
                earlier.push_back(value);
                distinct.insert(value);
            }
            writer.addDocument(std::move(document));
        }
        if (c.span == uint64_t{1} << 32) {
            WrittenDocument ends;
            ends.documentNumber = static_cast<uint32_t>(c.documents + 1);
            ends.fingerprints = {INT32_MIN, INT32_MAX, INT32_MIN, -1, 0, INT32_MAX};
            distinct.insert(ends.fingerprints.begin(), ends.fingerprints.end());
            writer.addDocument(std::move(ends));
        }
        for (const std::size_t threads : {1u, 2u, 3u, 7u, 8u, 64u, 256u, 300u, 1000u}) {
            // A copy counts afresh.
            const IndexWriter copy = writer;
            EXPECT_EQ(copy.fingerprintCapacity(threads), distinct.size()) << threads << " threads";
        }
    }
}

TEST(IndexWriterFingerprints, TheEmptyMarkerValueIsNeverWritten) {
    // With N = 5 the code units 2325, 9, 30, 12, 1 hash to 2^31 - 1, the
    // value that marks a free slot of the loaded map.
    IndexSettings settings = tinySettings();
    settings.windowLength = 5;
    IndexWriter writer(settings);
    const std::vector<uint16_t> text = {2325, 9, 30, 12, 1, 7};
    ASSERT_EQ(writer.fingerprintsOf(text.data(), 5), std::vector<int32_t>{INT32_MAX});
    const auto& document = writer.addText(1, 12, text.data(), text.size());
    ASSERT_EQ(document.fingerprints.size(), 1u);
    EXPECT_NE(document.fingerprints[0], INT32_MAX);
}

TEST(IndexWriterFingerprints, LongDocumentsKeepTheLowestHashesInWindowOrder) {
    IndexSettings settings;
    settings.windowLength = 8;
    settings.selectionThreshold = INT32_MAX;
    IndexWriter writer(settings);
    std::vector<uint16_t> text;
    for (int i = 0; i < 2000; ++i) {
        text.push_back(static_cast<uint16_t>('a' + (i * 7919 % 26)));
    }
    const std::vector<int32_t> all = writer.fingerprintsOf(text.data(), text.size());
    ASSERT_EQ(all.size(), text.size() - 7);
    const auto& kept = writer.addText(1, 2000, text.data(), text.size()).fingerprints;
    ASSERT_EQ(kept.size(), 255u);
    std::vector<int32_t> lowest = all;
    std::sort(lowest.begin(), lowest.end());
    const int32_t highestKept = *std::max_element(kept.begin(), kept.end());
    EXPECT_EQ(highestKept, lowest[254]);
    // Window order survives: the kept values are a subsequence of all.
    std::size_t at = 0;
    for (const int32_t value : all) {
        if (at < kept.size() && value == kept[at]) {
            ++at;
        }
    }
    EXPECT_EQ(at, kept.size());

    // The whole text scores 100 against a count of 255; without the cap the
    // count's low 8 bits would make the score meaningless.
    const Handle handle = load(writer);
    EXPECT_EQ(partial(handle.get(), text, 50), (std::vector<Found>{{1, 100, 0}}));
}

TEST(IndexWriterRoundTrip, LoadedIndexFindsWhatWasWritten) {
    for (const bool salted : {false, true}) {
        SCOPED_TRACE(salted ? "salted" : "unsalted");
        IndexSettings settings;
        settings.windowLength = 8;
        settings.selectionThreshold = thresholdForSampling(3);
        if (salted) {
            settings.salt = std::array<unsigned char, 32>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
        }
        IndexWriter writer(settings);
        const auto first = units(
            "Permission is granted to copy, distribute and modify this text, provided that the notice above is "
            "kept in every copy and that changed copies say what was changed and when it was changed.");
        const auto second = units(
            "The tide tables for the northern harbour are published each spring; boats longer than twelve metres "
            "must announce themselves to the harbour master an hour before they arrive.");
        writer.addText(7, 4242, first.data(), first.size());
        writer.addText(9, 17, second.data(), second.size());
        const unsigned char blob[] = {0, 1, 2, 255, 254};
        writer.addBinary(11, blob, sizeof blob);
        ASSERT_GT(writer.documents()[0].fingerprints.size(), 10u);

        const Handle handle = load(writer);
        EXPECT_EQ(take(findExactDocMatches(handle.get(), first.data(), static_cast<uint32_t>(first.size()))),
                  (std::vector<Found>{{7, 200, 1}}));
        EXPECT_EQ(take(findBinaryDocMatches(handle.get(), blob, sizeof blob)), (std::vector<Found>{{11, 200, 1}}));
        EXPECT_TRUE(doesContentSizeExist(handle.get(), 4242));
        EXPECT_TRUE(doesContentSizeExist(handle.get(), 5));
        EXPECT_FALSE(isProfileExactMatchOnly(handle.get()));

        // Each document finds itself whole, and only itself.
        EXPECT_EQ(partial(handle.get(), first, 90), (std::vector<Found>{{7, 100, 0}}));
        EXPECT_EQ(partial(handle.get(), second, 90), (std::vector<Found>{{9, 100, 0}}));

        // Half of the first text inside other words: its score is the share
        // of its kept fingerprints that lie in that half.
        const std::vector<uint16_t> half(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(first.size() / 2));
        std::vector<uint16_t> query = units("An unrelated opening line. ");
        query.insert(query.end(), half.begin(), half.end());
        const auto closing = units(" And an unrelated close.");
        query.insert(query.end(), closing.begin(), closing.end());
        const auto& kept = writer.documents()[0].fingerprints;
        const auto inHalf = IndexWriter(settings).fingerprintsOf(half.data(), half.size());
        std::size_t shared = 0;
        for (const int32_t fingerprint : kept) {
            shared += std::count(inHalf.begin(), inHalf.end(), fingerprint) > 0 ? 1 : 0;
        }
        ASSERT_GT(shared, 0u);
        const int expectedScore = static_cast<int>(shared * 100 / kept.size());
        const auto found = partial(handle.get(), query, 1);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0], (Found{7, expectedScore, 0}));
    }
}

TEST(IndexWriterRoundTrip, SaltChangesFingerprintsNotTheWindowsChosen) {
    IndexSettings unsalted;
    unsalted.windowLength = 6;
    unsalted.selectionThreshold = thresholdForSampling(2);
    IndexSettings salted = unsalted;
    salted.salt = std::array<unsigned char, 32>{{42}};
    const auto text = units("a salted index selects exactly the windows an unsalted one selects");
    const auto plain = IndexWriter(unsalted).fingerprintsOf(text.data(), text.size());
    const auto keyed = IndexWriter(salted).fingerprintsOf(text.data(), text.size());
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.size(), keyed.size());
    EXPECT_NE(plain, keyed);
}

TEST(IndexWriterFile, FailedWriteLeavesNothingBehind) {
    const auto folder = std::filesystem::temp_directory_path() / ("writer-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "taken");
    IndexWriter writer(tinySettings());
    addTinyDocuments(writer);
    // A target that is a folder: the temporary file is written, the rename fails.
    EXPECT_THROW(writer.writeFile((folder / "taken").string()), std::runtime_error);
    // A target in a folder that does not exist: nothing can be created, and
    // the message names the user's path, not a temporary file.
    const std::string missing = (folder / "missing" / "p.idx").string();
    try {
        writer.writeFile(missing);
        ADD_FAILURE() << "written into a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write the index " + missing + ": No such file or directory");
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // only "taken" itself

    const std::string target = (folder / "p.idx").string();
    const docindex::WrittenFile identity = writer.writeFile(target);
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, written(writer));
    // The identity a manifest records is that of the bytes on disk.
    EXPECT_EQ(identity.bytes, bytes.size());
    std::vector<unsigned char> md5(docindex::kMd5Length);
    docindex::computeMD5(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), md5);
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), identity.md5.begin()));
    std::filesystem::remove_all(folder);
}

// An index of `documents` records of 255 fingerprints each (about 1 KiB a
// record), salted so that the records do not begin on word boundaries of a
// block.
IndexWriter largeIndex(std::size_t documents) {
    IndexSettings settings = tinySettings();
    settings.salt = std::array<unsigned char, 32>{{9, 8, 7}};
    IndexWriter writer(settings);
    std::mt19937 random(static_cast<uint32_t>(documents));
    for (std::size_t d = 0; d < documents; ++d) {
        WrittenDocument document;
        document.documentNumber = static_cast<uint32_t>(d + 1);
        document.contentSize = static_cast<uint32_t>(random());
        for (unsigned char& byte : document.digest) {
            byte = static_cast<unsigned char>(random());
        }
        for (int k = 0; k < 255; ++k) {
            document.fingerprints.push_back(static_cast<int32_t>(random()));
        }
        writer.addDocument(std::move(document));
    }
    return writer;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file writeTo leaves is what write() gives a stream, and the identity
// it returns is that of those bytes: for a header alone, a part of one
// block, and many blocks (more than are made ahead of the file's writes),
// on the calling thread alone and with threads.
TEST(IndexWriterFile, WrittenFileAndIdentityAreThoseOfTheStreamedIndex) {
    const auto folder = std::filesystem::temp_directory_path() / ("writer-blocks-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const std::size_t documents : {0u, 3u, 9000u}) {
        const IndexWriter writer = largeIndex(documents);
        const std::string expected = written(writer);
        for (const std::size_t threads : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(documents) + " documents, " + std::to_string(threads) + " threads");
            const std::string path = (folder / "p.idx").string();
            WrittenFile identity;
            {
                TemporaryFile file(path, "the index");
                identity = writer.writeTo(file, threads);
                file.sync();
                file.moveIntoPlace();
            }
            const std::string bytes = contentsOf(path);
            EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes, expected " << expected.size();
            EXPECT_EQ(identity.bytes, expected.size());
            std::vector<unsigned char> md5(kMd5Length);
            computeMD5(reinterpret_cast<const unsigned char*>(expected.data()), static_cast<uint32_t>(expected.size()),
                       md5);
            EXPECT_TRUE(std::equal(md5.begin(), md5.end(), identity.md5.begin()));
        }
    }
    std::filesystem::remove_all(folder);
}

// A file that cannot grow past a limit (as on a full disk): the write fails
// at the first block, inside a later block, or after several, on the
// calling thread alone or with threads, with the file's own reason and the
// user's path, and nothing is left behind.
TEST(IndexWriterFile, AFailedWriteSaysWhyAndLeavesNothing) {
    const auto folder = std::filesystem::temp_directory_path() / ("writer-limit-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const IndexWriter writer = largeIndex(9000);
    const std::string path = (folder / "p.idx").string();
    struct Case {
        rlim_t limit;
        std::size_t threads;
    };
    const Case cases[] = {{0, 3}, {(1 << 20) + 7, 3}, {6 << 20, 3}, {0, 1}, {(1 << 20) + 7, 1}};
    for (const Case& c : cases) {
        const rlim_t limit = c.limit;
        SCOPED_TRACE(std::to_string(limit) + " bytes allowed, " + std::to_string(c.threads) + " threads");
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit) {
            GTEST_SKIP() << "file size limit below " << limit;
        }
        // Past the limit a write fails with EFBIG instead of ending the process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::string message;
        try {
            TemporaryFile file(path, "the index");
            writer.writeTo(file, c.threads);
            file.sync();
            file.moveIntoPlace();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(message, "writing the index " + path + " failed: " + std::strerror(EFBIG));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    std::filesystem::remove_all(folder);
}

TEST(IndexWriterSettings, ThresholdForSampling) {
    struct Case {
        double sampling;
        int32_t threshold;
    };
    const Case cases[] = {
        {1, INT32_MAX},
        {2, -1},
        {4, -1073741825},
        {8, -1610612737},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thresholdForSampling(c.sampling), c.threshold) << c.sampling;
    }
    EXPECT_EQ(IndexSettings{}.selectionThreshold, thresholdForSampling(8));
    EXPECT_THROW(thresholdForSampling(0.5), std::invalid_argument);
    EXPECT_THROW(thresholdForSampling(std::nan("")), std::invalid_argument);
}

}  // namespace
