// The partial-match exports: one-shot and streamed queries, the carry between
// chunks, and texts of any content and any chunking.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "interface/PartialMatchState.h"
#include "support/IndexBytes.h"
#include "writer/IndexWriter.h"

namespace {

using testsupport::fromHex;
using testsupport::units;

struct Entry {
    uint32_t documentNumber;
    unsigned score;
    bool operator==(const Entry& o) const { return documentNumber == o.documentNumber && score == o.score; }
    bool operator<(const Entry& o) const {
        return score != o.score ? score > o.score : documentNumber < o.documentNumber;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{doc " << e.documentNumber << ", score " << e.score << "}";
}

// Takes the record over: checks what every partial result must satisfy,
// releases it, and returns its entries with ties in document order (the
// order among equal scores is not part of the contract).
std::vector<Entry> take(DocumentConditionViolation* record) {
    std::vector<Entry> out;
    if (record == nullptr) {
        return out;
    }
    EXPECT_GT(record->count, 0);
    for (int32_t i = 0; i < record->count; ++i) {
        const DocumentMatch& m = record->matches[i];
        EXPECT_EQ(m.exact, 0);
        if (i > 0) {
            EXPECT_GE(record->matches[i - 1].score, m.score) << "not by descending score";
        }
        out.push_back(Entry{m.documentNumber, m.score});
    }
    DestroyDocumentConditionViolation_C(record);
    std::sort(out.begin(), out.end());
    return out;
}

using testsupport::Handle;

struct StateDeleter {
    void operator()(PartialMatchState* state) const { disposeState(state); }
};
using State = std::unique_ptr<PartialMatchState, StateDeleter>;

Handle load(const std::string& bytes) {
    Handle handle = testsupport::loadIndex(bytes);
    EXPECT_NE(handle, nullptr);
    return handle;
}

// Random texts over a small alphabet, so that passages recur between the
// documents and the queries.
std::vector<uint16_t> randomText(std::mt19937& rng, std::size_t length, uint16_t base, uint32_t alphabet) {
    std::vector<uint16_t> text(length);
    for (auto& unit : text) {
        unit = static_cast<uint16_t>(base + rng() % alphabet);
    }
    return text;
}

struct Profile {
    Handle handle;
    std::vector<std::vector<uint16_t>> documents;
};

Profile buildProfile(uint16_t n, bool salted, uint32_t seed) {
    std::mt19937 rng(seed);
    docindex::IndexSettings settings;
    settings.windowLength = n;
    // Short windows over a small alphabet hash into a narrow range: T is the
    // hash below which about a third of the windows of a sample text lie.
    {
        docindex::IndexSettings every = settings;
        every.selectionThreshold = 0x7FFFFFFF;
        const std::vector<uint16_t> sample = randomText(rng, 3000, 'a', 26);
        std::vector<int32_t> hashes = docindex::IndexWriter(every).fingerprintsOf(sample.data(), sample.size());
        std::sort(hashes.begin(), hashes.end());
        settings.selectionThreshold = hashes[hashes.size() / 3];
    }
    if (salted) {
        std::array<unsigned char, docindex::kSaltLength> salt{};
        for (std::size_t i = 0; i < salt.size(); ++i) {
            salt[i] = static_cast<unsigned char>(seed + 7 * i);
        }
        settings.salt = salt;
    }
    docindex::IndexWriter writer(settings);
    Profile profile;
    for (uint32_t d = 0; d < 12; ++d) {
        profile.documents.push_back(randomText(rng, 20 + rng() % 300, 'a', 26));
        const auto& text = profile.documents.back();
        writer.addText(100 + d, static_cast<uint32_t>(text.size() * 2), text.data(), text.size());
    }
    std::ostringstream out;
    writer.write(out);
    profile.handle = load(out.str());
    return profile;
}

// A query: pieces of the profile's documents between random code units of
// every kind (surrogate halves, zeros, 0xFFFF).
std::vector<uint16_t> queryText(std::mt19937& rng, const Profile& profile) {
    std::vector<uint16_t> text;
    const std::size_t pieces = 1 + rng() % 6;
    for (std::size_t p = 0; p < pieces; ++p) {
        const auto& doc = profile.documents[rng() % profile.documents.size()];
        const std::size_t from = rng() % doc.size();
        const std::size_t length = std::min<std::size_t>(doc.size() - from, 1 + rng() % 200);
        text.insert(text.end(), doc.begin() + static_cast<std::ptrdiff_t>(from),
                    doc.begin() + static_cast<std::ptrdiff_t>(from + length));
        for (std::size_t k = rng() % 20; k > 0; --k) {
            const uint16_t noise[] = {0, 0xFFFF, 0xD800, 0xDFFF, 0xDBFF, 0x0A, 0x20,
                                      static_cast<uint16_t>(rng())};
            text.push_back(noise[rng() % 8]);
        }
    }
    return text;
}

std::vector<Entry> streamed(DocIndexImpl* handle, const std::vector<uint16_t>& text,
                            const std::vector<std::size_t>& chunks, int32_t threshold, uint32_t capacity) {
    State state(initializePartialDocMatches(handle, threshold, capacity));
    EXPECT_TRUE(state);
    std::size_t at = 0;
    for (const std::size_t chunk : chunks) {
        // Every chunk is its own allocation, so reading past it is caught under ASan.
        const std::vector<uint16_t> piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                                          text.begin() + static_cast<std::ptrdiff_t>(at + chunk));
        updatePartialDocMatches(state.get(), piece.data(), static_cast<uint32_t>(chunk));
        at += chunk;
    }
    EXPECT_EQ(at, text.size());
    return take(finalizePartialDocMatches(state.get()));
}

TEST(PartialExports, StreamingEqualsOneShotForEverySplit) {
    for (const bool salted : {false, true}) {
        for (const uint16_t n : {1, 2, 5, 16}) {
            const Profile profile = buildProfile(n, salted, 31u * n + salted);
            ASSERT_TRUE(profile.handle);
            std::mt19937 rng(n * 1000u + salted);
            int nonEmpty = 0;
            for (int round = 0; round < 40; ++round) {
                const std::vector<uint16_t> text = queryText(rng, profile);
                const int32_t threshold = static_cast<int32_t>(rng() % 60);
                const std::vector<Entry> whole = take(findPartialDocMatches(
                    profile.handle.get(), text.data(), static_cast<uint32_t>(text.size()), threshold));
                nonEmpty += whole.empty() ? 0 : 1;
                // Chunks longer than N - 1, the last one of any length.
                std::vector<std::size_t> chunks;
                std::size_t left = text.size();
                while (left > 0) {
                    std::size_t chunk = n + rng() % (rng() % 2 ? 3 : 120);
                    chunk = std::min(chunk, left);
                    chunks.push_back(chunk);
                    left -= chunk;
                }
                // capacity says nothing about the chunks: 0 and a generous value behave alike.
                const uint32_t capacity = round % 2 ? 0u : 4096u;
                ASSERT_EQ(streamed(profile.handle.get(), text, chunks, threshold, capacity), whole)
                    << "N " << n << (salted ? " salted" : "") << " round " << round;
                ASSERT_EQ(streamed(profile.handle.get(), text, {text.size()}, threshold, capacity), whole);
            }
            // The property is only worth something if the queries do match.
            EXPECT_GT(nonEmpty, 20) << "N " << n;
        }
    }
}

TEST(PartialExports, OneShot) {
    const Profile profile = buildProfile(5, false, 3);
    ASSERT_TRUE(profile.handle);
    const std::vector<uint16_t>& doc = profile.documents[0];
    const uint32_t count = static_cast<uint32_t>(doc.size());
    EXPECT_EQ(findPartialDocMatches(nullptr, doc.data(), count, 0), nullptr);
    EXPECT_EQ(findPartialDocMatches(profile.handle.get(), nullptr, count, 0), nullptr);
    EXPECT_EQ(findPartialDocMatches(profile.handle.get(), doc.data(), 0, 0), nullptr);
    const std::vector<Entry> all = take(findPartialDocMatches(profile.handle.get(), doc.data(), count, 0));
    ASSERT_FALSE(all.empty());
    // The document itself is found whole.
    EXPECT_NE(std::find(all.begin(), all.end(), Entry{100, 100}), all.end());
    // Only the low 8 bits of the threshold count.
    EXPECT_EQ(take(findPartialDocMatches(profile.handle.get(), doc.data(), count, 256)), all);
    EXPECT_EQ(take(findPartialDocMatches(profile.handle.get(), doc.data(), count, 0x7FFFFF00)), all);
    std::vector<Entry> whole;
    for (const Entry& e : all) {
        if (e.score >= 100) {
            whole.push_back(e);
        }
    }
    EXPECT_EQ(take(findPartialDocMatches(profile.handle.get(), doc.data(), count, 356)), whole);
}

// Fingerprints of the windows of one text, fed to a fresh accumulator one
// text at a time: the reference for what a state must have seen.
std::vector<Entry> passes(DocIndexImpl* handle, const std::vector<std::vector<uint16_t>>& texts) {
    docindex::PartialMatchAccumulator accumulator(0);
    for (const auto& t : texts) {
        handle->accumulateWindows(t.data(), static_cast<uint32_t>(t.size()), &accumulator);
    }
    docindex::MatchList list = handle->collectPartialMatches(&accumulator);
    return take(docindex::toRecord(std::move(list)));
}

TEST(PartialExports, ShortChunksAreMatchedBehindTheCarryAndLeaveIt) {
    // N = 3, T = 2^31 - 1: every window of 3 is a fingerprint. Documents hold
    // "efg" and "efh" (each alone), and "abc".
    docindex::IndexSettings settings;
    settings.windowLength = 3;
    settings.selectionThreshold = 0x7FFFFFFF;
    docindex::IndexWriter writer(settings);
    const auto efg = units("efg"), efh = units("efh"), fgh = units("fgh"), abc = units("abc");
    writer.addText(1, 6, efg.data(), 3);
    writer.addText(2, 6, efh.data(), 3);
    writer.addText(3, 6, fgh.data(), 3);
    writer.addText(4, 6, abc.data(), 3);
    std::ostringstream out;
    writer.write(out);
    const Handle handle = load(out.str());
    ASSERT_TRUE(handle);

    State state(initializePartialDocMatches(handle.get(), 0, 0));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->carryLength, 2u);
    EXPECT_FALSE(state->hasCarry);
    // A short first chunk: matched on its own (no window), no carry.
    const auto ab = units("ab");
    updatePartialDocMatches(state.get(), ab.data(), 2);
    EXPECT_FALSE(state->hasCarry);
    EXPECT_EQ(take(finalizePartialDocMatches(state.get())), std::vector<Entry>{});

    const auto abcdef = units("abcdef");
    updatePartialDocMatches(state.get(), abcdef.data(), 6);
    ASSERT_TRUE(state->hasCarry);
    EXPECT_EQ(state->carry[0], 'e');
    EXPECT_EQ(state->carry[1], 'f');
    // "g" alone: the window "efg" is formed behind the carry; the carry stays "ef".
    const auto g = units("g");
    updatePartialDocMatches(state.get(), g.data(), 1);
    EXPECT_EQ(state->carry[0], 'e');
    EXPECT_EQ(state->carry[1], 'f');
    const std::vector<Entry> afterG = {{1, 100}, {4, 100}};
    EXPECT_EQ(take(finalizePartialDocMatches(state.get())), afterG);
    // The next chunk joins the older carry: "efh" is formed, "fgh" is not.
    const auto hij = units("hij");
    updatePartialDocMatches(state.get(), hij.data(), 3);
    EXPECT_EQ(state->carry[0], 'i');
    EXPECT_EQ(state->carry[1], 'j');
    const std::vector<Entry> expected = {{1, 100}, {2, 100}, {4, 100}};
    EXPECT_EQ(take(finalizePartialDocMatches(state.get())), expected);
    EXPECT_EQ(passes(handle.get(), {ab, abcdef, units("efg"), units("efhij")}), expected);
}

TEST(PartialExports, WindowLengthOneHasAnEmptyCarry) {
    const Profile profile = buildProfile(1, false, 11);
    ASSERT_TRUE(profile.handle);
    State state(initializePartialDocMatches(profile.handle.get(), 0, 0));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->carryLength, 0u);
    const auto& doc = profile.documents[2];
    const uint16_t* text = doc.data();
    // An empty chunk leaves hasCarry false; the first non-empty one sets it.
    updatePartialDocMatches(state.get(), text, 0);
    EXPECT_FALSE(state->hasCarry);
    updatePartialDocMatches(state.get(), text, 1);
    EXPECT_TRUE(state->hasCarry);
    updatePartialDocMatches(state.get(), text + 1, static_cast<uint32_t>(doc.size() - 1));
    EXPECT_EQ(take(finalizePartialDocMatches(state.get())),
              take(findPartialDocMatches(profile.handle.get(), text, static_cast<uint32_t>(doc.size()), 0)));
}

TEST(PartialExports, StateLifecycle) {
    const Profile profile = buildProfile(4, true, 5);
    ASSERT_TRUE(profile.handle);
    DocIndexImpl* handle = profile.handle.get();
    EXPECT_EQ(initializePartialDocMatches(nullptr, 0, 100), nullptr);
    updatePartialDocMatches(nullptr, profile.documents[0].data(), 4);
    EXPECT_EQ(finalizePartialDocMatches(nullptr), nullptr);
    disposeState(nullptr);
    // Never updated: nothing to report, and it is released without error.
    disposeState(initializePartialDocMatches(handle, 0, 100));
    State never(initializePartialDocMatches(handle, 0, 100));
    EXPECT_EQ(finalizePartialDocMatches(never.get()), nullptr);
    EXPECT_FALSE(never->accumulator->documentCounts);

    State state(initializePartialDocMatches(handle, 0, 10));
    // A null text changes nothing; a non-null empty one creates the maps and credits nothing.
    updatePartialDocMatches(state.get(), nullptr, 0);
    EXPECT_FALSE(state->accumulator->documentCounts);
    updatePartialDocMatches(state.get(), profile.documents[0].data(), 0);
    ASSERT_TRUE(state->accumulator->documentCounts && state->accumulator->fingerprintCounts);
    EXPECT_TRUE(state->accumulator->documentCounts->empty());
    EXPECT_FALSE(state->hasCarry);

    // Two finalizes without an update: two records, equal entries.
    const auto& doc = profile.documents[1];
    updatePartialDocMatches(state.get(), doc.data(), static_cast<uint32_t>(doc.size()));
    DocumentConditionViolation* first = finalizePartialDocMatches(state.get());
    DocumentConditionViolation* second = finalizePartialDocMatches(state.get());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    const std::vector<Entry> once = take(first);
    EXPECT_EQ(take(second), once);
    // Feeding on afterwards only adds credits: every document keeps at least its score.
    updatePartialDocMatches(state.get(), profile.documents[2].data(),
                            static_cast<uint32_t>(profile.documents[2].size()));
    const std::vector<Entry> later = take(finalizePartialDocMatches(state.get()));
    for (const Entry& e : once) {
        const auto it = std::find_if(later.begin(), later.end(),
                                     [&](const Entry& l) { return l.documentNumber == e.documentNumber; });
        ASSERT_NE(it, later.end());
        EXPECT_GE(it->score, e.score);
    }
}

TEST(PartialExports, WindowLengthZeroGivesNoState) {
    // Version 62053, N = 0, one document holding fingerprint 0, capacity 1, T = 2^31 - 1.
    const Handle handle = load(fromHex(
        "00 00 F2 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 7F FF FF FF"
        "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 "
        "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA 00 00 00 01 00 00 00 00"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(initializePartialDocMatches(handle.get(), 0, 100), nullptr);
    const std::vector<uint16_t> text(100, 0);
    EXPECT_EQ(findPartialDocMatches(handle.get(), text.data(), 100, 0), nullptr);
}

TEST(PartialExports, LargeChunksAndLongRuns) {
    for (const bool salted : {false, true}) {
        const Profile profile = buildProfile(16, salted, 77);
        ASSERT_TRUE(profile.handle);
        std::mt19937 rng(1);
        // A long run of one character, a document, then wide random code units.
        std::vector<uint16_t> text(salted ? 20000 : 300000, 0xFFFF);
        text.insert(text.end(), profile.documents[3].begin(), profile.documents[3].end());
        for (int i = 0; i < 5000; ++i) {
            text.push_back(static_cast<uint16_t>(rng()));
        }
        const uint32_t count = static_cast<uint32_t>(text.size());
        const std::vector<Entry> whole = take(findPartialDocMatches(profile.handle.get(), text.data(), count, 50));
        EXPECT_NE(std::find(whole.begin(), whole.end(), Entry{103, 100}), whole.end());
        // Chunks far beyond the capacity given.
        EXPECT_EQ(streamed(profile.handle.get(), text, {count / 3, count / 3, count - 2 * (count / 3)}, 50, 1),
                  whole);
    }
}

}  // namespace
