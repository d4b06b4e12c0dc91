// Queries that the header lets run at the same time on one handle: whole-
// content queries, the two questions and partial matches (one-shot, and
// streamed with a state per thread), on an unsalted handle and a salted one
// (whose window passes hash with buffers of their own). Each thread must get
// exactly what one thread alone gets; the tsan preset runs this under
// ThreadSanitizer, which reports any unsynchronised write. A debug build
// catches two calls that overlap on one state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "interface/PartialMatchState.h"
#include "index/IndexFormat.h"
#include "support/IndexBytes.h"
#include "writer/IndexWriter.h"

namespace {

using testsupport::Handle;

std::vector<uint16_t> randomText(std::mt19937& rng, std::size_t length) {
    std::vector<uint16_t> text(length);
    for (auto& unit : text) {
        unit = static_cast<uint16_t>('a' + rng() % 8);
    }
    return text;
}

// A profile of texts and binary contents, and the queries asked of it.
struct Profile {
    Handle handle;
    std::vector<std::vector<uint16_t>> texts;
    std::vector<std::string> binaries;
    std::vector<std::vector<unsigned char>> digests;
    std::vector<int32_t> sizes;
};

Profile buildProfile(bool salted) {
    std::mt19937 rng(salted ? 11 : 7);
    docindex::IndexSettings settings;
    settings.windowLength = 12;
    settings.selectionThreshold = docindex::thresholdForSampling(4.0);
    if (salted) {
        std::array<unsigned char, docindex::kSaltLength> salt{};
        for (std::size_t i = 0; i < salt.size(); ++i) {
            salt[i] = static_cast<unsigned char>(3 * i + 1);
        }
        settings.salt = salt;
    }
    docindex::IndexWriter writer(settings);
    Profile profile;
    for (uint32_t d = 1; d <= 40; ++d) {
        if (d % 8 == 0) {
            std::string content(50 + rng() % 200, '\0');
            for (auto& c : content) {
                c = static_cast<char>(rng());
            }
            writer.addBinary(d, reinterpret_cast<const unsigned char*>(content.data()), content.size());
            profile.binaries.push_back(content);
        } else {
            const std::vector<uint16_t> text = randomText(rng, 200 + rng() % 1500);
            writer.addText(d, static_cast<uint32_t>(2 * text.size()), text.data(), text.size());
            profile.texts.push_back(text);
        }
    }
    // Queries beyond the documents: pieces of several documents, and a text of none.
    for (int q = 0; q < 8; ++q) {
        std::vector<uint16_t> text;
        for (int piece = 0; piece < 4; ++piece) {
            const auto& doc = profile.texts[rng() % profile.texts.size()];
            const std::size_t from = rng() % (doc.size() / 2);
            text.insert(text.end(), doc.begin() + static_cast<std::ptrdiff_t>(from), doc.end());
        }
        profile.texts.push_back(text);
    }
    profile.texts.push_back(randomText(rng, 3000));
    for (const auto& document : writer.documents()) {
        profile.digests.emplace_back(document.digest.begin(), document.digest.end());
        profile.sizes.push_back(static_cast<int32_t>(document.contentSize));
        profile.sizes.push_back(static_cast<int32_t>(document.contentSize + 1));
    }
    profile.digests.emplace_back(docindex::kDigestLength, 0xAB);
    std::ostringstream out;
    writer.write(out);
    profile.handle = testsupport::loadIndex(out.str(), 128);
    return profile;
}

// A result as text, entries in a fixed order (equal scores may come in any).
std::string describe(DocumentConditionViolation* record) {
    if (record == nullptr) {
        return "none";
    }
    std::vector<std::pair<unsigned, uint32_t>> entries;
    for (int32_t i = 0; i < record->count; ++i) {
        entries.emplace_back(record->matches[i].score, record->matches[i].documentNumber);
    }
    DestroyDocumentConditionViolation_C(record);
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& [score, number] : entries) {
        out += std::to_string(number) + ":" + std::to_string(score) + " ";
    }
    return out;
}

std::string streamed(DocIndexImpl* handle, const std::vector<uint16_t>& text, std::size_t chunk) {
    PartialMatchState* state = initializePartialDocMatches(handle, 5, 0);
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::size_t length = std::min(chunk, text.size() - at);
        updatePartialDocMatches(state, text.data() + at, static_cast<uint32_t>(length));
    }
    std::string result = describe(finalizePartialDocMatches(state));
    disposeState(state);
    return result;
}

enum class Kind { Exact, Binary, Digest, Size, ExactOnly, Partial, Streamed };

struct Query {
    Kind kind;
    std::size_t item;
};

// Every query of the kinds asked, over every item of the profile.
std::vector<Query> queriesOf(const Profile& profile, const std::vector<Kind>& kinds) {
    std::vector<Query> queries;
    for (const Kind kind : kinds) {
        std::size_t items = 1;
        switch (kind) {
            case Kind::Exact:
            case Kind::Partial:
            case Kind::Streamed: items = profile.texts.size(); break;
            case Kind::Binary: items = profile.binaries.size(); break;
            case Kind::Digest: items = profile.digests.size(); break;
            case Kind::Size: items = profile.sizes.size(); break;
            case Kind::ExactOnly: items = 1; break;
        }
        for (std::size_t i = 0; i < items; ++i) {
            queries.push_back(Query{kind, i});
        }
    }
    return queries;
}

std::string ask(const Profile& profile, const Query& q) {
    DocIndexImpl* handle = profile.handle.get();
    switch (q.kind) {
        case Kind::Exact: {
            const auto& text = profile.texts[q.item];
            return describe(findExactDocMatches(handle, text.data(), static_cast<uint32_t>(text.size())));
        }
        case Kind::Binary: {
            const std::string& content = profile.binaries[q.item];
            return describe(findBinaryDocMatches(handle, reinterpret_cast<const unsigned char*>(content.data()),
                                                 static_cast<uint32_t>(content.size())));
        }
        case Kind::Digest:
            return describe(findDocMatchesByMD5(handle, &profile.digests[q.item]));
        case Kind::Size:
            return doesContentSizeExist(handle, profile.sizes[q.item]) ? "yes" : "no";
        case Kind::ExactOnly:
            return isProfileExactMatchOnly(handle) ? "yes" : "no";
        case Kind::Partial: {
            const auto& text = profile.texts[q.item];
            return describe(findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), 5));
        }
        case Kind::Streamed:
            return streamed(handle, profile.texts[q.item], 100 + 37 * q.item);
    }
    return "";
}

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Runs every query on kThreads threads at once, each in its own order, and
// checks each answer against the one a single thread got. `serialised`
// queries are run one at a time across the threads (taking a lock), still at
// the same time as the others.
void expectSameAnswersOnEveryThread(const Profile& profile, const std::vector<Kind>& concurrent,
                                    const std::vector<Kind>& serialised) {
    std::vector<Query> queries = queriesOf(profile, concurrent);
    const std::size_t firstSerialised = queries.size();
    for (const Query& q : queriesOf(profile, serialised)) {
        queries.push_back(q);
    }
    std::vector<std::string> expected;
    for (const Query& q : queries) {
        expected.push_back(ask(profile, q));
    }
    // Some answers must be matches, or the comparison says little.
    ASSERT_GT(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& a) { return a != "none" && a != "no"; }),
              10);

    std::mutex serialisedRun;
    std::vector<std::vector<std::string>> answers(kThreads, std::vector<std::string>(queries.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::size_t> order(queries.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            std::mt19937 rng(static_cast<uint32_t>(t));
            for (int round = 0; round < kRounds; ++round) {
                std::shuffle(order.begin(), order.end(), rng);
                for (const std::size_t i : order) {
                    std::string answer;
                    if (i >= firstSerialised) {
                        const std::lock_guard<std::mutex> lock(serialisedRun);
                        answer = ask(profile, queries[i]);
                    } else {
                        answer = ask(profile, queries[i]);
                    }
                    // A later round may only confirm what the first one got.
                    if (round == 0 || answers[t][i] == expected[i]) {
                        answers[t][i] = answer;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            EXPECT_EQ(answers[t][i], expected[i]) << "thread " << t << ", query " << i;
        }
    }
}

const std::vector<Kind> kWholeContent = {Kind::Exact, Kind::Binary, Kind::Digest, Kind::Size, Kind::ExactOnly};

TEST(Concurrency, EveryQueryOnAnUnsaltedHandle) {
    const Profile profile = buildProfile(false);
    ASSERT_TRUE(profile.handle);
    std::vector<Kind> kinds = kWholeContent;
    kinds.push_back(Kind::Partial);
    kinds.push_back(Kind::Streamed);
    expectSameAnswersOnEveryThread(profile, kinds, {});
}

// A salted handle too: partial matches, one-shot and streamed, at the same
// time as each other and as every other query.
TEST(Concurrency, EveryQueryOnASaltedHandle) {
    const Profile profile = buildProfile(true);
    ASSERT_TRUE(profile.handle);
    std::vector<Kind> kinds = kWholeContent;
    kinds.push_back(Kind::Partial);
    kinds.push_back(Kind::Streamed);
    expectSameAnswersOnEveryThread(profile, kinds, {});
}

// A state belongs to one caller at a time, salted index or not: a debug
// build aborts when two calls on one state overlap.
TEST(StateUseDeathTest, OverlappingCallsOnOneStateAbort) {
#if defined(NDEBUG)
    GTEST_SKIP() << "the overlap check is compiled into debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Profile profile = buildProfile(false);
    ASSERT_TRUE(profile.handle);
    const std::vector<uint16_t>& text = profile.texts[0];
    const auto count = static_cast<uint32_t>(text.size());
    const char* const message = "two calls overlapped on one partial-match state";
    PartialMatchState* state = initializePartialDocMatches(profile.handle.get(), 0, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_DEATH(
        {
            PartialMatchState::Use other(*state);
            updatePartialDocMatches(state, text.data(), count);
        },
        message);
    EXPECT_DEATH(
        {
            PartialMatchState::Use other(*state);
            finalizePartialDocMatches(state);
        },
        message);
    // One call after the other is the normal use.
    updatePartialDocMatches(state, text.data(), count);
    DocumentConditionViolation* record = finalizePartialDocMatches(state);
    EXPECT_NE(record, nullptr);
    DestroyDocumentConditionViolation_C(record);
    disposeState(state);
#endif
}

}  // namespace
