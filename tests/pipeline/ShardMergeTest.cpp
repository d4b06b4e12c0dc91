// A shard set matched in pieces: each shard scanned on its own, its parts
// sent as bytes and merged with the set's names, gives exactly the answer of
// the set scanned whole and of one index over the same documents, down to
// which of a document's equally scored sections is named; and parts that are
// damaged, of another shard or of another reading of the input are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "scan/IndexSet.h"
#include "scan/MatchReport.h"
#include "scan/ShardMerge.h"
#include "catalog/ShardSet.h"
#include "ShardCorpus.h"

using namespace docindex::pipeline;
using namespace shard_corpus;

namespace {

// Long documents each made of one passage repeated with a few words between
// the copies: cut into sections of equal size, most of their sections hold
// the same fingerprints, and an excerpt of the passage scores them alike.
std::vector<std::string> writeTiedDocuments(const fs::path& folder, unsigned seed) {
    // Drawing straight from the engine, from a fixed seed, makes each run write the same
    // documents, so a failure can be repeated.
    std::mt19937 random(seed);
    const auto word = [&] {
        std::string made;
        // The count is drawn once, in the loop's initializer: 3 plus 0 to 5, so a word has three
        // to eight letters.
        for (std::size_t k = 0, n = 3 + random() % 6; k < n; ++k) {
            made += static_cast<char>('a' + random() % 26);
        }
        return made;
    };
    std::vector<std::string> passages;
    for (int d = 0; d < 3; ++d) {
        std::string passage;
        // The bound is drawn anew at each check, so passages stop at uneven lengths, but not below
        // 1500 characters.
        while (passage.size() < 1500 + random() % 1500) {
            passage += word() + (random() % 10 == 0 ? ".\n" : " ");
        }
        std::string text;
        // 30, 35 and 40 copies by document. With at least 1500 characters and a line end in each
        // copy, even the first document is over 45000 bytes long.
        for (int copy = 0; copy < 30 + d * 5; ++copy) {
            // The extra word, after about one copy in three, pushes the later copies along, so
            // they lie at changing distances from the borders of the sections.
            text += passage + (random() % 3 == 0 ? word() + "\n" : "\n");
        }
        spit(folder / ("tied" + std::to_string(d) + ".txt"), text);
        // Kept in the order of the file numbers, so passages[2] is the text repeated in tied2.txt.
        passages.push_back(passage);
    }
    return passages;
}

std::vector<Query> tiedQueries(const std::vector<std::string>& passages, int64_t binaryLimit) {
    // Reads passages 0 to 2, so the caller has to hand over at least three. The second content
    // leaves out the first third: of 1800 characters it keeps the last 1200.
    std::vector<std::string> contents = {
        passages[0],
        passages[1].substr(passages[1].size() / 3),
        // Two documents' passages: each document's sections tie among themselves.
        passages[2] + " between " + passages[0],
        passages[1] + passages[1],
    };
    std::vector<Query> queries;
    // Four contents under four groups of options give 16 queries. The remainder picks the content
    // and the quotient the group: i = 6 is content 2 with the options of group 1.
    for (std::size_t i = 0; i < contents.size() * 4; ++i) {
        Query query;
        query.bytes = contents[i % contents.size()];
        query.group = i / contents.size();
        query.options = optionsOfGroup(query.group, binaryLimit);
        queries.push_back(query);
    }
    return queries;
}

// Every shard of the set scanned on its own, each part through its bytes,
// merged with the set's names.
std::vector<Answer> answersInPieces(const fs::path& set, const std::vector<Query>& queries, int32_t binaryLimit) {
    const ShardSetNames names = ShardSetNames::open(set.string());
    std::vector<ShardScanner> shards;
    // A scanner's place in this list is its shard's number. The parts below are stored under the
    // same number, because merge checks that the parts at place s were made by shard s.
    for (std::size_t s = 0; s < names.shards().size(); ++s) {
        shards.push_back(ShardScanner::open(set.string(), s, binaryLimit));
    }
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query& query = queries[i];
        // The name ends up in the JSON each answer holds, so it has to follow the query's place in
        // the list for two runs to compare equal.
        const std::string name = "q" + std::to_string(i);
        // One list per shard, filled by as many calls as the scan makes: an input can give more
        // than one part, and merge needs them grouped by shard, in the order they came.
        std::vector<std::vector<ShardPart>> parts(shards.size());
        for (std::size_t s = 0; s < shards.size(); ++s) {
            shards[s].scanContent(name, reinterpret_cast<const unsigned char*>(query.bytes.data()), query.bytes.size(),
                                  query.options, [&](ShardPart& part) {
                                      // The blob is gone when this call returns, while the decoded
                                      // part is kept until the merge. The round trip therefore
                                      // also needs the decoded part to own its strings and lists
                                      // and not point into the bytes.
                                      const std::string blob = encodeShardPart(part);
                                      parts[s].push_back(decodeShardPart(
                                          reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
                                  });
        }
        // All shards have scanned the query by now. Answers are appended as merge reports them and
        // carry no index, so each query has to give one result, or the later answers would be
        // compared with the wrong queries.
        names.merge(name, parts, 0, [&](const std::string&, const ScanResult& result, const MatchReport& report) {
            answers.push_back({result.exact, result.partial, reportJson(result, report).dump()});
        });
    }
    return answers;
}

// Records of equal score that the merge lists out of their numbers' order:
// only the library's own sort over every shard's records puts them so.
bool tiesOutOfOrder(const std::vector<Answer>& answers) {
    // Within a run of equal scores, looks for a later record with a lower document number.
    // Document 5 then 2, both at score 80, gives true; 2 then 5 gives false.
    return std::any_of(answers.begin(), answers.end(), [](const Answer& answer) {
        for (std::size_t k = 0; k < answer.partial.size(); ++k) {
            // Stops at the first different score, so it sees only neighbours that tie. That is
            // enough as long as the list is sorted by score.
            for (std::size_t j = k + 1; j < answer.partial.size() && answer.partial[j].score == answer.partial[k].score;
                 ++j) {
                if (answer.partial[j].document < answer.partial[k].document) {
                    return true;
                }
            }
        }
        return false;
    });
}

TEST(ShardMerge, PartsMergedElsewhereAnswerAsOneIndex) {
    // Each seed gets a folder of its own, so the indexes and sets of one round are not mixed with
    // those of the other.
    for (const unsigned seed : {20240611u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Folder folder("merge-" + std::to_string(seed));
        const Corpus corpus = writeCorpus(folder / "corpus", seed);
        // Written before any build below, so that the tied documents are indexed together with the
        // corpus.
        const std::vector<std::string> passages = writeTiedDocuments(folder / "corpus", seed + 1);
        // One limit, the length of the corpus's prefixBinary, goes into the tied queries' options,
        // the indexes opened whole and the shard scanners. The answers can only be compared if all
        // of them work under the same limit.
        const int64_t binaryLimit = static_cast<int64_t>(corpus.prefixBinary.size());
        std::vector<Query> queries = queriesOf(corpus, seed + 2);
        // The tied queries are appended after the corpus's own, so their names go on from the last
        // number used there.
        for (Query& query : tiedQueries(passages, binaryLimit)) {
            queries.push_back(std::move(query));
        }
        std::string salt(32, '\0');
        for (std::size_t i = 0; i < salt.size(); ++i) {
            // Steps of 29 modulo 256 give 32 different bytes. Seed 7 starts with 7, 36, 65; seed
            // 20240611 starts with 227, 0, 29, so that salt has a zero byte in second place and
            // can't be handled as a C string.
            salt[i] = static_cast<char>(i * 29 + static_cast<std::size_t>(seed));
        }
        spit(folder / "salt", salt);

        // A limit of 0 is not applied: the cases set either the number of documents per shard or
        // the size of a shard, and leave the other at 0.
        struct Case {
            const char* name;
            bool salted;
            std::size_t shardDocuments;
            uint64_t shardBytes;
        };
        const Case cases[] = {
            {"a document per shard", false, 1, 0},
            {"four per shard", false, 4, 0},
            {"by size", false, 0, 64 * 1024},
            {"salted, three per shard", true, 3, 0},
        };
        // The single index and the sets compared with it are built with the same salt, and the
        // expected answers are computed once for each of the two rounds.
        for (const bool salted : {false, true}) {
            const fs::path one = folder / (salted ? "one-salted.idx" : "one.idx");
            build(folder / "corpus", one, salted ? (folder / "salt").string() : "");
            IndexOpenOptions open;
            open.binaryLimit = static_cast<int32_t>(binaryLimit);
            const std::vector<Answer> expected = answersOf(IndexSet::open(one.string(), open), queries);
            // Guards the test itself. If no tie were listed out of number order, a merge that
            // simply sorted equal scores by document number would pass unnoticed.
            EXPECT_TRUE(tiesOutOfOrder(expected));
            for (const Case& c : cases) {
                if (c.salted != salted) {
                    continue;
                }
                SCOPED_TRACE(c.name);
                // The distance from the start of the array is the case's number, so "by size"
                // writes to set-2. This needs c to be a reference into cases; a copy would have an
                // unrelated address.
                const fs::path set = folder / ("set-" + std::to_string(&c - cases)) / "profile.set";
                fs::create_directories(set.parent_path());
                build(folder / "corpus", set, salted ? (folder / "salt").string() : "", c.shardDocuments,
                      c.shardBytes);
                // First the set opened whole, then the set in pieces. If only the second
                // comparison fails, the fault lies in the parts, their bytes or the merge, not in
                // how the set was built.
                expectSameAnswers(expected, answersOf(IndexSet::open(set.string(), open), queries));
                expectSameAnswers(expected, answersInPieces(set, queries, open.binaryLimit));
            }
        }
    }
}

// Inputs named by path, through extraction: the same results, in the same
// order (members before their container), as the set scanned whole.
TEST(ShardMerge, ScansFilesAsTheSetDoes) {
    const Folder folder("merge-files");
    const Corpus corpus = writeCorpus(folder / "corpus", 5);
    const std::vector<std::string> passages = writeTiedDocuments(folder / "corpus", 6);
    build(folder / "corpus", folder / "profile.set", "", 5);
    std::vector<std::string> inputs;
    const std::vector<Query> queries = queriesOf(corpus, 9);
    // Every fourth query becomes a file: q0, q4, q8 and so on.
    for (std::size_t i = 0; i < queries.size(); i += 4) {
        inputs.push_back((folder / ("q" + std::to_string(i))).string());
        spit(inputs.back(), queries[i].bytes);
    }
    inputs.push_back((folder / "tied.txt").string());
    spit(inputs.back(), passages[1]);
    // This path is not written, so both ways also have to report the same error for an input that
    // can't be opened.
    inputs.push_back((folder / "missing").string());
    ScanOptions options;
    options.explain = true;
    options.minScore = 1;

    std::vector<std::string> expected;
    const IndexSet whole = IndexSet::open((folder / "profile.set").string());
    // All inputs go into one call here, while the pieces below are scanned and merged input by
    // input. The lines agree only if the whole scan reports inputs in the order given.
    whole.scan(inputs, options, 3, [&](const std::string& input, const ScanResult& result, const MatchReport& report) {
        expected.push_back(input + " " + reportJson(result, report).dump());
    });

    const std::string setPath = (folder / "profile.set").string();
    const ShardSetNames names = ShardSetNames::open(setPath);
    // Both values come from the names alone, before any shard is loaded by a scanner.
    EXPECT_EQ(whole.documentCount(), names.documentCount());
    EXPECT_EQ(whole.normalization(), names.normalization());
    std::vector<ShardScanner> shards;
    for (std::size_t s = 0; s < names.shards().size(); ++s) {
        // The set above was opened with default options, so the comparison also needs a limit of 0
        // to act as that default.
        shards.push_back(ShardScanner::open(setPath, s, 0));
    }
    std::vector<std::string> got;
    for (const std::string& input : inputs) {
        std::vector<std::vector<ShardPart>> parts(shards.size());
        for (std::size_t s = 0; s < shards.size(); ++s) {
            // The part is passed by reference and may be moved from, so no copy is made. Unlike in
            // answersInPieces, the parts go to the merge without being encoded.
            shards[s].scan(input, options, [&](ShardPart& part) { parts[s].push_back(std::move(part)); });
        }
        names.merge(input, parts, 3, [&](const std::string& named, const ScanResult& result, const MatchReport& report) {
            got.push_back(named + " " + reportJson(result, report).dump());
        });
    }
    EXPECT_EQ(expected, got);
}

// Values picked to show a lossy encoding: sizes and offsets above 32 bits, record numbers above
// the signed 32-bit range, and md5 bytes from 0xF0 to 0xFF, which turn negative if read as signed
// characters.
ShardPart samplePart() {
    ShardPart part;
    part.shard.bytes = 123456789012ull;
    for (std::size_t i = 0; i < part.shard.md5.size(); ++i) {
        part.shard.md5[i] = static_cast<unsigned char>(0xF0 + i);
    }
    ScanResult& result = part.result;
    // The explicit length takes the zero byte into the name, 22 bytes in all. Read as a C string
    // it would end one byte earlier. The refusal test below counts on this length.
    result.name = std::string("outer.zip!inner/\xC3\xA9t\xC3\xA9\0.txt", 22);
    result.kind = "docx";
    result.container = "zip";
    result.note = "the archive's limit was reached";
    result.encoding = Encoding::Utf16BigEndian;
    // The two large numbers differ, so fields written in one order and read in another would not
    // compare equal.
    result.bytes = (1ull << 40) + 5;
    result.windows1252From = (1ull << 39) + 3;
    result.exact = {{7, 200}, {4000000000u, 200}};
    result.partial = {{12, 100}, {3, 55}, {99, 55}, {4294967295u, 1}};
    part.whole = {{4000000000u, 200}};
    result.windows = {{12, 0, 30}, {3, 18, 48}, {99, 1ull << 35, (1ull << 35) + 30}};
    // The repeated 5 has to be accepted: line feeds may be equal to the one before, but not lower.
    result.lineFeeds = {5, 5, 80, 1ull << 36};
    result.kept = {{0, std::string("text with a \0 in it\n", 20)}, {1ull << 35, "and far on"}};
    return part;
}

TEST(ShardMerge, APartComesBackAsItWasSent) {
    // Only the result is emptied. The shard's identity and the whole list stay, so this part has
    // records in whole while its result has none.
    ShardPart failed = samplePart();
    failed.result = ScanResult();
    failed.result.name = "gone.txt";
    failed.result.error = "Permission denied";
    for (const ShardPart& sent : {samplePart(), failed, ShardPart()}) {
        const std::string blob = encodeShardPart(sent);
        const ShardPart got = decodeShardPart(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
        const ScanResult& a = sent.result;
        const ScanResult& b = got.result;
        EXPECT_EQ(sent.shard.bytes, got.shard.bytes);
        EXPECT_EQ(sent.shard.md5, got.shard.md5);
        EXPECT_EQ(std::tie(a.name, a.kind, a.container, a.error, a.note, a.encoding, a.windows1252From, a.bytes),
                  std::tie(b.name, b.kind, b.container, b.error, b.note, b.encoding, b.windows1252From, b.bytes));
        // An assertion that ends the test, since the loop below indexes both lists by the length
        // of the first.
        ASSERT_EQ(a.kept.size(), b.kept.size());
        for (std::size_t i = 0; i < a.kept.size(); ++i) {
            EXPECT_EQ(std::tie(a.kept[i].start, a.kept[i].bytes), std::tie(b.kept[i].start, b.kept[i].bytes));
        }
        EXPECT_EQ(a.exact, b.exact);
        EXPECT_EQ(a.partial, b.partial);
        EXPECT_EQ(sent.whole, got.whole);
        ASSERT_EQ(a.windows.size(), b.windows.size());
        for (std::size_t i = 0; i < a.windows.size(); ++i) {
            EXPECT_EQ(std::tie(a.windows[i].record, a.windows[i].start, a.windows[i].end),
                      std::tie(b.windows[i].record, b.windows[i].start, b.windows[i].end));
        }
        EXPECT_EQ(a.lineFeeds, b.lineFeeds);
        // The same part gives the same bytes: nothing of the process leaks in.
        EXPECT_EQ(blob, encodeShardPart(got));
    }
}

TEST(ShardMerge, RefusesBlobsThatAreNotPartsOfThisLayout) {
    const std::string good = encodeShardPart(samplePart());
    const auto decode = [](const std::string& blob) {
        return decodeShardPart(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    };
    // Cut anywhere: refused, never read past its end.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const std::string cut = good.substr(0, length);
        EXPECT_THROW(decode(cut), ShardPartError) << length;
    }
    // Where the fields are: after the magic, the layout and the shard's identity.
    const std::size_t name = 4 + 4 + 8 + 16;
    // Five strings come before the encoding, each behind a length of 8 bytes: name 22, kind 4,
    // container 3, error 0, note 31. That is 32 + 40 + 60 = 132.
    const std::size_t encoding = name + 5 * 8 + 22 + 4 + 3 + 0 + 31;
    // If samplePart or the layout changes, the sum above no longer holds, and the test stops here
    // instead of patching some other byte.
    ASSERT_EQ(good[encoding], static_cast<char>(Encoding::Utf16BigEndian));
    const auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string blob = good;
        // Replaces as many bytes as it writes, so all later fields stay where they were and only
        // the patched one is wrong.
        blob.replace(at, bytes.size(), bytes);
        return blob;
    };
    const auto u64 = [](uint64_t value) {
        std::string bytes(8, '\0');
        // Lowest byte first, as the layout stores its numbers: 1 << 62 becomes seven zero bytes
        // and then 0x40.
        for (int i = 0; i < 8; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string blob;
        const char* says;
    };
    // The two false lengths test different mistakes. 1 << 62 is just too long. With all bits set,
    // adding the length to offset 40 wraps to 39, so a check of the sum against the blob's size
    // would let it through.
    const Case cases[] = {
        {"another format", patched(0, "PK\x03\x04"), "is not one"},
        {"a later layout", patched(4, std::string("\x03\0\0\0", 4)), "layout 3"},
        {"a name longer than the blob", patched(name, u64(1ull << 62)), "claim"},
        {"a length that wraps around", patched(name, u64(~0ull)), "claim"},
        {"an unknown encoding", patched(encoding, "\x09"), "encoding 9"},
        {"bytes after its end", good + "x", "follow its end"},
        {"line feeds out of order", [&] {
             ShardPart part = samplePart();
             part.result.lineFeeds = {80, 5};
             return encodeShardPart(part);
         }(),
         "not in order"},
        {"kept text overlapping", [&] {
             ShardPart part = samplePart();
             // The first piece covers offsets 10 to 19, so the second, starting at 19, overlaps it
             // by a single byte.
             part.result.kept = {{10, "0123456789"}, {19, "9abc"}};
             return encodeShardPart(part);
         }(),
         "kept text is not in order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.blob);
            ADD_FAILURE() << "decoded";
        } catch (const ShardPartError& error) {
            // The message is checked as well as the type, so a blob refused for some other reason
            // does not pass for this case.
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

TEST(ShardMerge, RefusesPartsThatDoNotFitTheSet) {
    const Folder folder("merge-refusal");
    const Corpus corpus = writeCorpus(folder / "corpus", 3);
    build(folder / "corpus", folder / "profile.set", "", 12);
    const std::string setPath = (folder / "profile.set").string();
    const ShardSetNames names = ShardSetNames::open(setPath);
    // The cases below change the parts of shards 0 and 1, so a set of one shard would make them
    // index past the end.
    ASSERT_GE(names.shards().size(), 2u);
    const auto partsOf = [&](const std::string& bytes) {
        std::vector<std::vector<ShardPart>> parts;
        for (std::size_t s = 0; s < names.shards().size(); ++s) {
            parts.emplace_back();
            ShardScanner::open(setPath, s, 0)
                .scanContent("in", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ScanOptions(),
                             [&](ShardPart& part) { parts.back().push_back(std::move(part)); });
        }
        return parts;
    };
    // Takes the parts by value, so merging leaves the caller's own lists as they were.
    const auto merged = [&](std::vector<std::vector<ShardPart>> parts) {
        std::vector<std::string> lines;
        names.merge("in", parts, 0, [&](const std::string&, const ScanResult& result, const MatchReport& report) {
            lines.push_back(reportJson(result, report).dump());
        });
        return lines;
    };
    const std::string text = corpus.texts[2];
    // The untouched parts merge into one result, so the refusals below come from what each case
    // changes.
    ASSERT_EQ(1u, merged(partsOf(text)).size());

    // Each shard read its own copy of the input, and found other contents in it.
    const std::string changed = R"({"input":"in","error":"it changed while it was read once per shard"})";
    std::vector<std::vector<ShardPart>> more = partsOf(text);
    // Shard 1 now has two parts where the others have one, as if it alone had found another
    // member.
    more[1].push_back(more[1][0]);
    EXPECT_EQ(std::vector<std::string>{changed}, merged(more));
    std::vector<std::vector<ShardPart>> renamed = partsOf(text);
    // Here the number of parts agrees, but shard 0 names its part differently from the others.
    renamed[0][0].result.name = "in!member";
    EXPECT_EQ(std::vector<std::string>{changed}, merged(renamed));

    struct Case {
        const char* name;
        std::function<void(std::vector<std::vector<ShardPart>>&)> spoil;
        const char* says;
    };
    // Unlike a changed input, these are mistakes in how the parts were gathered, and merge throws
    // for them.
    const Case cases[] = {
        {"a shard left out", [](auto& parts) { parts.pop_back(); }, "were given for the shard set"},
        {"shards swapped", [](auto& parts) { std::swap(parts[0], parts[1]); }, "not by that shard"},
        {"a shard with nothing", [](auto& parts) { parts[1].clear(); }, "gave no part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<ShardPart>> parts = partsOf(text);
        c.spoil(parts);
        try {
            merged(std::move(parts));
            ADD_FAILURE() << "merged";
        } catch (const ShardPartError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }

    // A shard is checked where it is loaded, as when the set is opened whole.
    EXPECT_THROW(ShardScanner::open(setPath, names.shards().size(), 0), std::runtime_error);
    // The temporary stream is closed at the end of this statement, so the added byte is in the
    // file before the shard is opened.
    std::ofstream(names.shards()[1].path, std::ios::app | std::ios::binary) << 'x';
    try {
        ShardScanner::open(setPath, 1, 0);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("is not the one the shard set"), std::string::npos) << error.what();
    }
    // The names need only the set file and the manifests.
    EXPECT_EQ(names.documentCount(), ShardSetNames::open(setPath).documentCount());
    fs::remove(names.shards()[0].manifestPath);
    EXPECT_THROW(ShardSetNames::open(setPath), std::runtime_error);
}

}  // namespace
