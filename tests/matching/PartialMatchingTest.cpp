// Accumulation and scoring of partial matches on a hand-written index whose
// window length is 1: every code unit of a text is its own fingerprint, so
// each case below reads directly as "these fingerprints, this many times".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "matching/PartialMatchAccumulator.h"
#include "support/IndexBytes.h"
#include "writer/IndexWriter.h"

namespace {

using testsupport::fromHex;
using testsupport::units;

std::string repeat(const std::string& hex, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += hex;
    }
    return out;
}

// Version 62053; N = 1; three unused words; 8 records; capacity 32; T = 2^31 - 1.
const std::string kHeader =
    "00 00 F2 65 | 00 00 00 01 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 08 | 00 00 00 20 | 7F FF FF FF";

// Record: number | content size | two dropped words | fallback size | MD5 (16 bytes) | n | n fingerprints.
std::string fixtureBytes() {
    const std::string records =
        // Document 1 holds A, B twice, C: 4 fingerprints.
        "00 00 00 01 | 00 00 00 64 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("01 ", 16) +
        "| 00 00 00 04 | 00 00 00 41 00 00 00 42 00 00 00 42 00 00 00 43"
        // Document 2 holds B once.
        "| 00 00 00 02 | 00 00 00 65 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("02 ", 16) +
        "| 00 00 00 01 | 00 00 00 42"
        // Document 4 holds a .. h: 8 fingerprints.
        "| 00 00 00 04 | 00 00 00 66 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("04 ", 16) +
        "| 00 00 00 08 | 00 00 00 61 00 00 00 62 00 00 00 63 00 00 00 64"
        "               00 00 00 65 00 00 00 66 00 00 00 67 00 00 00 68"
        // Document 5 holds Z 257 times: its stored count keeps the low 8 bits, 1.
        "| 00 00 00 05 | 00 00 00 67 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("05 ", 16) +
        "| 00 00 01 01 | " + repeat("00 00 00 5A ", 257) +
        // Document 7 holds Q; document 9 holds Q; document 7 again holds Q and R
        // (its count becomes 2): the stretch of Q reads 7, 9, 7.
        "| 00 00 00 07 | 00 00 00 68 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("07 ", 16) +
        "| 00 00 00 01 | 00 00 00 51"
        "| 00 00 00 09 | 00 00 00 69 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("09 ", 16) +
        "| 00 00 00 01 | 00 00 00 51"
        "| 00 00 00 07 | 00 00 00 6A | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("17 ", 16) +
        "| 00 00 00 02 | 00 00 00 51 00 00 00 52"
        // Document 2^31 - 1 holds A: it can have no fingerprint count.
        "| 7F FF FF FF | 00 00 00 6B | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("7F ", 16) +
        "| 00 00 00 01 | 00 00 00 41";
    return fromHex(kHeader + "|" + records);
}

using testsupport::Handle;

Handle load(const std::string& bytes) {
    Handle handle = testsupport::loadIndex(bytes);
    EXPECT_NE(handle, nullptr);
    return handle;
}

struct Entry {
    uint32_t documentNumber;
    unsigned score;
    bool operator==(const Entry& o) const { return documentNumber == o.documentNumber && score == o.score; }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{doc " << e.documentNumber << ", score " << e.score << "}";
}

std::vector<Entry> entries(const docindex::MatchList& list) {
    std::vector<Entry> out;
    for (const DocumentMatch& m : list.matches) {
        EXPECT_EQ(m.exact, 0);
        out.push_back(Entry{m.documentNumber, m.score});
    }
    return out;
}

std::vector<uint16_t> times(uint16_t unit, std::size_t count) { return std::vector<uint16_t>(count, unit); }

TEST(PartialMatching, ScoresOfTheFixture) {
    Handle handle = load(fixtureBytes());
    ASSERT_TRUE(handle);
    struct Case {
        const char* what;
        std::vector<uint16_t> text;
        int32_t threshold;
        std::vector<Entry> expected;  // ascending document number
    };
    const Case cases[] = {
        {"B three times: document 1 holds it twice, document 2 once", units("BBB"), 0, {{1, 50}, {2, 100}}},
        {"B once", units("B"), 0, {{1, 25}, {2, 100}}},
        {"3 of 8 is 37, truncated", units("abc"), 0, {{4, 37}}},
        {"threshold equal to the percentage", units("abc"), 37, {{4, 37}}},
        {"threshold above it", units("abc"), 38, {}},
        {"only the low 8 bits of the threshold: 293 is 37", units("abc"), 293, {{4, 37}}},
        {"294 is 38", units("abc"), 294, {}},
        {"256 is 0", units("a"), 256, {{4, 12}}},
        {"negative threshold -256 is 0", units("a"), -256, {{4, 12}}},
        {"a threshold of 100 keeps only whole matches", units("BBB"), 100, {{2, 100}}},
        {"255 credits over a count of 1: 25500, reported in its low 8 bits", times('Z', 255), 255, {{5, 156}}},
        {"256 credits wrap to 0: percentage 0, kept at threshold 0", times('Z', 256), 0, {{5, 0}}},
        {"... and not at threshold 1", times('Z', 256), 1, {}},
        {"257 credits wrap to 1", times('Z', 257), 0, {{5, 100}}},
        {"credits stop at the 257 copies held", times('Z', 600), 0, {{5, 100}}},
        {"Q credits both runs of document 7", units("Q"), 0, {{7, 100}, {9, 100}}},
        {"a second Q finds no run of two", units("QQ"), 0, {{7, 100}, {9, 100}}},
        {"a million B credit as two", times('B', 1000000), 0, {{1, 50}, {2, 100}}},
        {"R", units("R"), 0, {{7, 50}}},
        {"document 2^31 - 1 is never reported", units("A"), 0, {{1, 25}}},
        {"fingerprints the index does not know", units("xyz 0123"), 0, {}},
        {"mixed text", units("CABxBQ"), 0, {{1, 100}, {2, 100}, {7, 100}, {9, 100}}},
        {"no text", {}, 0, {}},
    };
    for (const Case& c : cases) {
        const docindex::MatchList list =
            handle->findPartialMatches(c.text.data(), static_cast<uint32_t>(c.text.size()), c.threshold);
        EXPECT_FALSE(list.sorted) << c.what;
        EXPECT_EQ(entries(list), c.expected) << c.what;
    }
    EXPECT_TRUE(handle->findPartialMatches(nullptr, 5, 0).matches.empty());
}

TEST(PartialMatching, OccurrencesCountAcrossPasses) {
    Handle handle = load(fixtureBytes());
    ASSERT_TRUE(handle);
    docindex::PartialMatchAccumulator accumulator(0);
    // Before any pass there are no maps and nothing to collect.
    EXPECT_TRUE(handle->collectPartialMatches(&accumulator).matches.empty());
    EXPECT_TRUE(handle->collectPartialMatches(nullptr).matches.empty());
    const std::vector<uint16_t> b = units("B");
    // An empty text still creates both maps.
    handle->accumulateWindows(b.data(), 0, &accumulator);
    ASSERT_TRUE(accumulator.documentCounts && accumulator.fingerprintCounts);
    EXPECT_TRUE(accumulator.documentCounts->empty());
    handle->accumulateWindows(nullptr, 1, &accumulator);
    handle->accumulateWindows(b.data(), 1, nullptr);
    EXPECT_TRUE(handle->collectPartialMatches(&accumulator).matches.empty());

    // B in three separate passes acts as BBB in one.
    for (int i = 0; i < 3; ++i) {
        handle->accumulateWindows(b.data(), 1, &accumulator);
    }
    const std::vector<Entry> expected = {{1, 50}, {2, 100}};
    EXPECT_EQ(entries(handle->collectPartialMatches(&accumulator)), expected);
    // Collecting leaves the accumulator as it was.
    EXPECT_EQ(entries(handle->collectPartialMatches(&accumulator)), expected);
    ASSERT_NE(accumulator.fingerprintCounts->find('B'), nullptr);
    EXPECT_EQ(accumulator.fingerprintCounts->find('B')->occurrences, 3u);
    EXPECT_EQ(*accumulator.documentCounts->find(1), 2);
    EXPECT_EQ(*accumulator.documentCounts->find(2), 1);
    // Unknown fingerprints are not counted at all; 2^31 - 1 is never found.
    docindex::addFingerprint(*handle->documentIndex, accumulator, 'x');
    docindex::addFingerprint(*handle->documentIndex, accumulator, docindex::kUnstorableFingerprint);
    EXPECT_EQ(accumulator.fingerprintCounts->find('x'), nullptr);
    EXPECT_EQ(accumulator.fingerprintCounts->size(), 1u);
}

TEST(PartialMatching, SaltedIndexLooksUpTheSaltedFingerprint) {
    // Version 62054, N = 2, two records, capacity 4, T = 2^31 - 1, salt 00 .. 1F.
    // Document 3 holds the salted fingerprints of "ab" and "cd": word H4 of
    // SHA-1(salt, 00 61 00 62) is 10 3A 8E 84, of SHA-1(salt, 00 63 00 64)
    // 8A 7C 8D 95. Document 6 holds 3105, the unsalted hash of "ab".
    const std::string bytes = fromHex(
        "00 00 F2 66 | 00 00 00 02 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 02 | 00 00 00 04 | 7F FF FF FF"
        "| 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"
        "| 00 00 00 03 | 00 00 00 10 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("33 ", 16) +
        "| 00 00 00 02 | 10 3A 8E 84 | 8A 7C 8D 95"
        "| 00 00 00 06 | 00 00 00 10 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | " + repeat("66 ", 16) +
        "| 00 00 00 01 | 00 00 0C 21");
    Handle handle = load(bytes);
    ASSERT_TRUE(handle);
    const std::vector<uint16_t> both = units("abXcd");
    EXPECT_EQ(entries(handle->findPartialMatches(both.data(), 5, 0)), (std::vector<Entry>{{3, 100}}));
    const std::vector<uint16_t> ab = units("ab");
    EXPECT_EQ(entries(handle->findPartialMatches(ab.data(), 2, 0)), (std::vector<Entry>{{3, 50}}));
    EXPECT_EQ(entries(handle->findPartialMatches(ab.data(), 2, 51)), (std::vector<Entry>{}));
}

TEST(PartialMatching, ExactOnlyProfileMatchesNothing) {
    // N = 8, T = 100, no documents, capacity 0.
    Handle handle = load(fromHex("00 00 F2 65 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                 "00 00 00 00 00 00 00 64"));
    ASSERT_TRUE(handle);
    const std::vector<uint16_t> text(1000, 1);
    EXPECT_TRUE(handle->findPartialMatches(text.data(), 1000, 0).matches.empty());
}

// The score of every document computed straight from the rule: a document
// holding f m times, in a text where f is selected K times, gets min(K, m)
// credits for f; credits and counts keep 8 bits.
std::vector<Entry> modelScores(const std::vector<docindex::WrittenDocument>& documents,
                               const std::vector<int32_t>& textFingerprints, int32_t threshold) {
    std::map<int32_t, uint32_t> inText;
    for (const int32_t f : textFingerprints) {
        ++inText[f];
    }
    std::vector<Entry> out;
    for (const auto& document : documents) {
        std::map<int32_t, uint32_t> held;
        for (const int32_t f : document.fingerprints) {
            ++held[f];
        }
        uint32_t credits = 0;
        for (const auto& h : held) {
            const auto it = inText.find(h.first);
            credits += it == inText.end() ? 0 : std::min(it->second, h.second);
        }
        const uint32_t total = document.fingerprints.size() & 0xFF;
        if (credits == 0 || total == 0) {
            continue;
        }
        const uint32_t percentage = (credits & 0xFF) * 100 / total;
        if (percentage >= (static_cast<uint32_t>(threshold) & 0xFF)) {
            out.push_back(Entry{document.documentNumber, percentage & 0xFF});
        }
    }
    return out;
}

TEST(PartialMatching, RandomProfilesScoreAsTheRuleSays) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 6; ++round) {
        docindex::IndexSettings settings;
        settings.windowLength = static_cast<uint16_t>(1 + rng() % 6);
        settings.selectionThreshold = 0x7FFFFFFF;
        docindex::IndexWriter writer(settings);
        // A text over a small alphabet: windows, and so fingerprints, repeat.
        std::vector<uint16_t> text(3000 + rng() % 3000);
        for (auto& unit : text) {
            unit = static_cast<uint16_t>('a' + rng() % 5);
        }
        const std::vector<int32_t> textFingerprints = writer.fingerprintsOf(text.data(), text.size());
        // Documents mixing the text's fingerprints (with repeats) and unknown
        // ones; some longer than 255, so counts and credits wrap.
        for (uint32_t d = 0; d < 150; ++d) {
            docindex::WrittenDocument document;
            document.documentNumber = d * 7919u + 3u;
            document.contentSize = d + 1;
            document.digest[0] = static_cast<unsigned char>(d);
            document.digest[1] = static_cast<unsigned char>(d >> 8);
            const uint32_t length = d % 10 == 0 ? 250 + rng() % 300 : rng() % 40;
            for (uint32_t k = 0; k < length; ++k) {
                document.fingerprints.push_back(rng() % 3 != 0 ? textFingerprints[rng() % textFingerprints.size()]
                                                               : static_cast<int32_t>(rng() | 0x40000000u));
            }
            writer.addDocument(std::move(document));
        }
        std::ostringstream out;
        writer.write(out);
        Handle handle = load(out.str());
        ASSERT_TRUE(handle);
        const std::vector<Entry> all = modelScores(writer.documents(), textFingerprints, 0);
        // Enough documents reported, some of them past 100 percent, for the comparison to mean something.
        EXPECT_GT(all.size(), 100u);
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Entry& e) { return e.score > 100; }));
        for (const int32_t threshold : {0, 30, 100, 300}) {
            EXPECT_EQ(entries(handle->findPartialMatches(text.data(), static_cast<uint32_t>(text.size()), threshold)),
                      modelScores(writer.documents(), textFingerprints, threshold))
                << "round " << round << " threshold " << threshold;
        }
        // Crediting one fingerprint at a time gives the same as the batched pass.
        docindex::PartialMatchAccumulator batched(0);
        handle->accumulateWindows(text.data(), static_cast<uint32_t>(text.size()), &batched);
        docindex::PartialMatchAccumulator single(0);
        single.documentCounts = std::make_unique<docindex::CountMap<uint8_t>>();
        single.fingerprintCounts = std::make_unique<docindex::CountMap<docindex::FingerprintTally>>();
        for (const int32_t f : textFingerprints) {
            docindex::addFingerprint(*handle->documentIndex, single, f);
        }
        EXPECT_EQ(entries(handle->collectPartialMatches(&single)), entries(handle->collectPartialMatches(&batched)));
    }
}

// An index whose fingerprints are code units (window length 1, every window
// selected): the first document holds all the given fingerprints, the others
// a random half of them.
Handle unitIndex(const std::vector<uint16_t>& fingerprints, uint32_t documents, std::mt19937& rng) {
    docindex::IndexSettings settings;
    settings.windowLength = 1;
    settings.selectionThreshold = 0x7FFFFFFF;
    docindex::IndexWriter writer(settings);
    for (uint32_t d = 0; d < documents; ++d) {
        docindex::WrittenDocument document;
        document.documentNumber = d + 1;
        document.contentSize = d + 1;
        document.digest[0] = static_cast<unsigned char>(d + 1);
        for (const uint16_t f : fingerprints) {
            if (d == 0 || rng() % 2 == 0) {
                document.fingerprints.push_back(f);
            }
        }
        writer.addDocument(std::move(document));
    }
    std::ostringstream out;
    writer.write(out);
    return load(out.str());
}

// The text's credits from the batched pass and from the map's own lookup
// one fingerprint at a time agree.
void expectBatchedAsSingle(const Handle& handle, const std::vector<uint16_t>& text, const std::string& what) {
    docindex::PartialMatchAccumulator batched(0);
    handle->accumulateWindows(text.data(), static_cast<uint32_t>(text.size()), &batched);
    docindex::PartialMatchAccumulator single(0);
    single.documentCounts = std::make_unique<docindex::CountMap<uint8_t>>();
    single.fingerprintCounts = std::make_unique<docindex::CountMap<docindex::FingerprintTally>>();
    for (const uint16_t f : text) {
        docindex::addFingerprint(*handle->documentIndex, single, f);
    }
    EXPECT_EQ(entries(handle->collectPartialMatches(&single)), entries(handle->collectPartialMatches(&batched)))
        << what;
    EXPECT_EQ(single.fingerprintCounts->size(), batched.fingerprintCounts->size()) << what;
}

// The batched pass probes the fingerprint map eight slots at a time, and one
// slot at a time within eight of its end, going on from slot 0. Tables from a
// few slots (every probe near the end) to some hundreds, and one whose last
// slots are all taken (probes that start a multiple of eight slots before
// the end walk off it), looked up with every fingerprint they hold and many
// they do not.
TEST(PartialMatching, BatchedProbesOfEveryTableSizeAgreeWithSingleLookups) {
    std::mt19937 rng(777);
    for (const uint32_t held : {1u, 2u, 3u, 5u, 7u, 11u, 16u, 40u, 120u, 400u}) {
        std::vector<uint16_t> alphabet;
        for (uint32_t k = 0; k < held; ++k) {
            alphabet.push_back(static_cast<uint16_t>(1 + rng() % 0xFFFE));
        }
        const Handle handle = unitIndex(alphabet, 4, rng);
        ASSERT_TRUE(handle);
        // Held fingerprints, their neighbours and random ones, in random order.
        std::vector<uint16_t> text;
        for (int k = 0; k < 3000; ++k) {
            const uint16_t near = static_cast<uint16_t>(alphabet[rng() % held] + rng() % 3);
            text.push_back(rng() % 3 == 0 ? static_cast<uint16_t>(rng()) : near);
        }
        expectBatchedAsSingle(handle, text, std::to_string(held) + " fingerprints held");
    }

    // The slot count of 40 fingerprints, then 40 whose home slots lie in the
    // table's last sixteen: its end is crowded.
    std::vector<uint16_t> any(40);
    for (std::size_t k = 0; k < any.size(); ++k) {
        any[k] = static_cast<uint16_t>(k + 1);
    }
    const Handle sizing = unitIndex(any, 1, rng);
    ASSERT_TRUE(sizing);
    const auto& sized = sizing->documentIndex->fingerprintMap();
    const uint32_t slots = sized.slotCount();
    ASSERT_GT(slots, 24u);
    std::vector<uint16_t> crowding;
    for (uint32_t key = 1; key < 0x10000 && crowding.size() < any.size(); ++key) {
        if (sized.homeSlot(static_cast<int>(key)) >= slots - 16) {
            crowding.push_back(static_cast<uint16_t>(key));
        }
    }
    const Handle crowded = unitIndex(crowding, 1, rng);
    ASSERT_TRUE(crowded);
    const auto& map = crowded->documentIndex->fingerprintMap();
    ASSERT_EQ(map.slotCount(), slots);
    for (uint32_t slot = slots - 16; slot < slots; ++slot) {
        ASSERT_TRUE(map.occupied(slot)) << "slot " << slot << " of " << slots;
    }
    std::vector<uint16_t> everyUnit;
    for (uint32_t unit = 1; unit < 0x10000; ++unit) {
        everyUnit.push_back(static_cast<uint16_t>(unit));
    }
    expectBatchedAsSingle(crowded, everyUnit, "a table whose last slots are taken");
}

TEST(CountMap, GrowsAndKeepsEveryCounter) {
    docindex::CountMap<uint8_t> map;
    EXPECT_EQ(map.find(5), nullptr);
    std::map<uint32_t, uint8_t> model;
    // Keys that differ only in high bits, only in low bits, and the extremes,
    // some counted past 255.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < 3000; ++i) {
        keys.push_back(i << 20);
        keys.push_back(i);
        keys.push_back(0xFFFFFFFFu - i);
    }
    for (std::size_t round = 0; round < 300; ++round) {
        const std::size_t limit = round < 3 ? keys.size() : 20;
        for (std::size_t k = 0; k < limit; ++k) {
            ++map.at(keys[k]);
            ++model[keys[k]];
        }
    }
    std::map<uint32_t, uint8_t> seen;
    map.forEach([&](uint32_t key, uint8_t value) { seen[key] = value; });
    EXPECT_EQ(seen, model);
    EXPECT_EQ(map.size(), model.size());
    for (const auto& entry : model) {
        ASSERT_NE(map.find(entry.first), nullptr);
        EXPECT_EQ(*map.find(entry.first), entry.second);
    }
    EXPECT_EQ(map.find(3000u << 20), nullptr);
}

}  // namespace
