// Shard sets: a set gives, for every content, exactly the answer of one index
// over the same documents; its shards are ordinary indexes numbered as that
// index numbers them; and a set whose shards are not those it was written
// with is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "VelbrinDynLib.h"
#include "scan/IndexSet.h"
#include "catalog/Manifest.h"
#include "build/Registration.h"
#include "catalog/ShardSet.h"
#include "build/Verification.h"
#include "ShardCorpus.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;
using nlohmann::json;
using namespace shard_corpus;

namespace {

// The same through scans of files, a group of queries in one call.
std::vector<Answer> answersOfFiles(const IndexSet& index, const std::vector<Query>& queries, const fs::path& folder) {
    // Sized in advance, because the groups are handled one after another while each answer belongs
    // at its query's own place.
    std::vector<Answer> answers(queries.size());
    for (std::size_t group = 0; group < 4; ++group) {
        std::vector<std::string> inputs;
        // Leads from an input's place in this call back to its query: if queries 1, 5 and 9 form
        // the group, the second result belongs to query 5.
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            if (queries[i].group == group) {
                inputs.push_back((folder / ("q" + std::to_string(i))).string());
                spit(inputs.back(), queries[i].bytes);
                which.push_back(i);
            }
        }
        std::size_t at = 0;
        // One call takes one set of options, so those of the group's first query stand for the
        // whole group. Each of the four groups must have at least one query, or which[0] does not
        // exist.
        index.scan(inputs, queries[which[0]].options, 0,
                   [&](const std::string&, const ScanResult& result, const MatchReport& report) {
                       nlohmann::ordered_json shown = reportJson(result, report);
                       // The scan reports the file's path as its input. It is replaced by the
                       // query's short name, so the JSON can equal that of contents scanned from
                       // memory.
                       shown["input"] = "q" + std::to_string(which[at]);
                       // Relies on one result per input, in input order. The counter moves on only
                       // here, after the line above has used it.
                       answers[which[at++]] = {result.exact, result.partial, shown.dump()};
                   });
        // Fails if a group gave fewer results than inputs, which would leave empty answers at the
        // end of the group.
        EXPECT_EQ(at, which.size());
    }
    return answers;
}

TEST(ShardSet, MatchesExactlyAsOneIndexOverTheSameDocuments) {
    const Folder folder("exact");
    const Corpus corpus = writeCorpus(folder / "corpus", 20240611);
    const std::vector<Query> queries = queriesOf(corpus, 77);
    std::string salt(32, '\0');
    for (std::size_t i = 0; i < salt.size(); ++i) {
        // Steps of 37 from 11, modulo 256: 11, 48, 85 and so on, wrapping at i = 7, where 270
        // becomes 14. The same salt goes into the single index and the salted sets.
        salt[i] = static_cast<char>(i * 37 + 11);
    }
    spit(folder / "salt", salt);

    struct Case {
        const char* name;
        bool salted;
        std::size_t shardDocuments;
        uint64_t shardBytes;
    };
    // Limits of 0 are not applied. With 1000 documents allowed, the whole corpus fits in one
    // shard, which covers the set that has nothing to merge.
    const Case cases[] = {
        {"a document per shard", false, 1, 0}, {"three per shard", false, 3, 0},  {"all in one", false, 1000, 0},
        {"by size", false, 0, 24 * 1024},      {"salted, three", true, 3, 0},     {"salted, one each", true, 1, 0},
        {"both limits", true, 5, 40 * 1024},
    };
    // Answers are compared only between builds with the same salt, so the single index is built
    // and queried once per round and the cases of the other round are passed over.
    for (const bool salted : {false, true}) {
        const fs::path one = folder / (salted ? "one-salted.idx" : "one.idx");
        build(folder / "corpus", one, salted ? (folder / "salt").string() : "");
        const std::vector<Answer> expected = answersOf(IndexSet::open(one.string()), queries);
        // The corpus makes shards compete: some query matches records of
        // equal score, and some matches both binaries.
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Answer& answer) {
            // Looks at neighbours only, which finds every tie in a list sorted by score. Without a
            // tie, the test would say nothing about how equal scores from different shards are
            // ordered.
            for (std::size_t k = 1; k < answer.partial.size(); ++k) {
                if (answer.partial[k].score == answer.partial[k - 1].score) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [](const Answer& answer) { return answer.exact.size() == 2; }));

        for (const Case& c : cases) {
            if (c.salted != salted) {
                continue;
            }
            SCOPED_TRACE(c.name);
            // The case's place in the array names its folder, so c has to stay a reference into
            // cases. Separate folders keep one case's shards out of the next one's set.
            const fs::path set = folder / (std::string("set-") + std::to_string(&c - cases)) / "profile.set";
            fs::create_directories(set.parent_path());
            const BuildSummary summary =
                build(folder / "corpus", set, salted ? (folder / "salt").string() : "", c.shardDocuments, c.shardBytes);
            const IndexSet loaded = IndexSet::open(set.string());
            // The number of shards the build reports has to be the number that opening the set
            // finds.
            EXPECT_EQ(summary.shards.size(), loaded.shardCount());
            EXPECT_EQ(IndexSet::open(one.string()).documentCount(), loaded.documentCount());
            expectSameAnswers(expected, answersOf(loaded, queries));

            // One shard at a time, under a limit nothing fits.
            IndexOpenOptions limited;
            limited.maxMemory = 1;
            const IndexSet inTurn = IndexSet::open(set.string(), limited);
            // A set of one shard is not scanned in turn even under this limit, so the expected
            // value depends on the number of shards.
            EXPECT_EQ(loaded.shardCount() > 1, inTurn.oneShardAtATime());
            // This goes through files, a group per call, so the shards taken in turn have to serve
            // several inputs at once and still give each query its own answer.
            expectSameAnswers(expected, answersOfFiles(inTurn, queries, folder / "queries"));
        }
    }
}

// Files scanned as inputs, several in one call: the results come in input
// order, members after their container, the same with every shard loaded and
// with one at a time.
TEST(ShardSet, ScansInputsInOrderEitherWay) {
    const Folder folder("inputs");
    const Corpus corpus = writeCorpus(folder / "corpus", 5);
    build(folder / "corpus", folder / "one.idx", "");
    build(folder / "corpus", folder / "profile.set", "", 4);
    std::vector<std::string> inputs;
    const std::vector<Query> queries = queriesOf(corpus, 9);
    // Every third query becomes a file: q0, q3, q6 and so on.
    for (std::size_t i = 0; i < queries.size(); i += 3) {
        inputs.push_back((folder / ("q" + std::to_string(i))).string());
        spit(inputs.back(), queries[i].bytes);
    }
    inputs.push_back((folder / "missing").string());
    ScanOptions options;
    options.explain = true;
    // Puts each result's input and JSON on one line, in the order of the calls, so comparing the
    // lists checks order, number and contents together.
    const auto shown = [&](const IndexSet& index) {
        std::vector<std::string> lines;
        index.scan(inputs, options, 3, [&](const std::string& input, const ScanResult& result, const MatchReport& report) {
            lines.push_back(input + " " + reportJson(result, report).dump());
        });
        return lines;
    };
    // The single index sets the expectation; the set is held to it first with all shards loaded,
    // then with one at a time.
    const std::vector<std::string> expected = shown(IndexSet::open((folder / "one.idx").string()));
    EXPECT_EQ(expected, shown(IndexSet::open((folder / "profile.set").string())));
    IndexOpenOptions limited;
    limited.maxMemory = 1;
    const IndexSet inTurn = IndexSet::open((folder / "profile.set").string(), limited);
    // The low limit has to show as a warning. Without this check, a limit that had no effect would
    // make the last comparison a repeat of the one before.
    EXPECT_FALSE(inTurn.warnings().empty());
    EXPECT_EQ(expected, shown(inTurn));
}

TEST(ShardSet, ShardsHoldWholeDocumentsUnderOneIndexsNumbers) {
    const Folder folder("placement");
    writeCorpus(folder / "corpus", 31);
    build(folder / "corpus", folder / "one.idx", "");
    const json single = json::parse(slurp(folder / "one.idx.manifest.json"));

    struct Case {
        std::size_t shardDocuments;
        uint64_t shardBytes;
    };
    // The last case allows a shard a single byte, which no document fits, so it tests that a
    // document is still placed whole in a shard of its own.
    for (const Case c : {Case{3, 0}, Case{0, 16 * 1024}, Case{0, 1}}) {
        SCOPED_TRACE(std::to_string(c.shardDocuments) + " documents, " + std::to_string(c.shardBytes) + " bytes");
        const fs::path set = folder / ("set-" + std::to_string(c.shardDocuments) + "-" + std::to_string(c.shardBytes)) /
                             "profile.set";
        fs::create_directories(set.parent_path());
        build(folder / "corpus", set, "", c.shardDocuments, c.shardBytes);
        const ShardSetFile file = readShardSet(set.string());
        // Collects the documents of all shards, in shard order and then in the order of each
        // manifest, for the comparison after the loop.
        std::vector<json> entries;
        for (std::size_t s = 0; s < file.shards.size(); ++s) {
            const ShardEntry& shard = file.shards[s];
            const json manifest = json::parse(slurp(shard.manifestPath));
            // The manifests must agree on the index section exactly, or a shard would not read its
            // input as the single index does.
            EXPECT_EQ(single.at("index"), manifest.at("index"));
            EXPECT_EQ(fs::file_size(shard.path), shard.identity.bytes);
            if (c.shardDocuments != 0) {
                EXPECT_LE(shard.documents, c.shardDocuments);
            }
            // A shard holding one document may exceed the size limit, because documents are not
            // divided between shards. With two or more, the limit has to hold.
            if (c.shardBytes != 0 && shard.documents > 1) {
                EXPECT_LE(shard.identity.bytes, c.shardBytes);
            }
            // Any host loads a shard, and finds its documents under their numbers.
            int32_t status = 0;
            // Opens the shard through the library's plain interface, without the set file, as a
            // program that knows nothing of sets would.
            DocIndexImpl* handle = CreateDocIndexImpl(0, shard.path.c_str(), &status);
            ASSERT_NE(handle, nullptr) << shard.path;
            for (const json& document : manifest.at("documents")) {
                const std::string hex = document.at("md5");
                std::vector<unsigned char> md5;
                // Two hex digits make one byte: "a3" becomes 163.
                for (std::size_t k = 0; k < hex.size(); k += 2) {
                    md5.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
                }
                DocumentConditionViolation* found = findDocMatchesByMD5(handle, &md5);
                ASSERT_NE(found, nullptr);
                // The shard has to report the number from the manifest. If each shard counted its
                // documents afresh, this would fail from the second shard on.
                EXPECT_EQ(found->matches[0].documentNumber, document.at("number").get<uint32_t>());
                // The violation is released for each document, and the index handle after the last
                // one, since both came from the library and are given back through its own
                // functions.
                DestroyDocumentConditionViolation_C(found);
                entries.push_back(document);
            }
            DestroyDocIndexImpl(&handle);
        }
        // Every document as one index registers it, its sections with it.
        EXPECT_EQ(single.at("documents"), json(entries));
        // Only the number of skipped files is compared, not which files they are.
        EXPECT_EQ(single.at("skipped").size(), file.skipped.size());
    }
}

TEST(ShardSet, ASetOfOneShardIsTheIndexABuildWithoutShardsWrites) {
    const Folder folder("single");
    writeCorpus(folder / "corpus", 3);
    build(folder / "corpus", folder / "one.idx", "");
    build(folder / "corpus", folder / "profile.set", "", 1000);
    const ShardSetFile set = readShardSet((folder / "profile.set").string());
    // Ends the test if there are more shards, since everything below speaks of shards[0] as the
    // whole index.
    ASSERT_EQ(set.shards.size(), 1u);
    // Compared byte for byte, so the two files have to be interchangeable, not just equal in their
    // answers.
    EXPECT_EQ(slurp(folder / "one.idx"), slurp(set.shards[0].path));
    json single = json::parse(slurp(folder / "one.idx.manifest.json"));
    json shard = json::parse(slurp(set.shards[0].manifestPath));
    // Taken out of both manifests, so the comparison covers every other entry but says nothing
    // about skipped files.
    single.erase("skipped");
    shard.erase("skipped");
    EXPECT_EQ(single, shard);
}

TEST(ShardSet, RefusesShardsItWasNotWrittenWith) {
    const Folder folder("refusal");
    writeCorpus(folder / "corpus", 11);
    fs::create_directories(folder / "good");
    fs::create_directories(folder / "other");
    build(folder / "corpus", folder / "good" / "profile.set", "", 10);
    // Built from the same documents but cut differently, so its shards are well formed and differ
    // from those of the good set only in what they hold.
    build(folder / "corpus", folder / "other" / "profile.set", "", 5);
    // File numbers start at 1, while the shards array in the set file starts at 0: shard("bad", 1)
    // is the file behind file["shards"][0].
    const auto shard = [&](const char* set, int number) {
        return fs::path(shardPathFor((folder / set / "profile.set").string(), number));
    };

    struct Case {
        const char* name;
        std::function<void(const fs::path& set)> spoil;
        // In what opening the set says, besides the shard's path.
        const char* message;
        // A piece of the file name that the message has to contain, such as "0002" for the second
        // shard, so that the user learns which file is at fault.
        const char* shardNamed;
    };
    // The damaged shards go up to number 3, so the good set needs at least three shards of ten
    // documents.
    const Case cases[] = {
        {"a shard is missing", [&](const fs::path&) { fs::remove(shard("bad", 2)); }, "cannot be read", "0002"},
        {"a shard changed",
         [&](const fs::path&) { std::ofstream(shard("bad", 3), std::ios::app | std::ios::binary) << 'x'; },
         "is not the one the shard set", "0003"},
        {"a shard of another set",
         [&](const fs::path&) {
             // Shard and manifest are replaced together, so they agree with each other, and only
             // what the set file records about the shard can show the exchange.
             fs::copy_file(shard("other", 2), shard("bad", 2), fs::copy_options::overwrite_existing);
             fs::copy_file(manifestPathFor(shard("other", 2).string()), manifestPathFor(shard("bad", 2).string()),
                           fs::copy_options::overwrite_existing);
         },
         "is not the one the shard set", "0002"},
        {"a shard's manifest is missing", [&](const fs::path&) { fs::remove(manifestPathFor(shard("bad", 1).string())); },
         "cannot open the manifest", "0001"},
        {"one shard named twice",
         [&](const fs::path& set) {
             json file = json::parse(slurp(set));
             // Each entry is valid by itself; only comparing the shards with one another shows
             // that the first is there twice and the second is absent.
             file["shards"][1] = file["shards"][0];
             spit(set, file.dump(2));
         },
         "does not belong with the other shards", "0001"},
        {"a later layout",
         [&](const fs::path& set) {
             json file = json::parse(slurp(set));
             file["shardSet"] = 2;
             spit(set, file.dump(2));
         },
         "layout 2", "profile.set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so the damage of one doesn't carry over and hide
        // what the next one tests.
        fs::remove_all(folder / "bad");
        // The cases damage files in the copy only. Opening it can fail as expected only if the
        // copied set looks for its shards beside itself and not in the folder where it was built.
        fs::copy(folder / "good", folder / "bad");
        const fs::path set = folder / "bad" / "profile.set";
        c.spoil(set);
        try {
            IndexSet::open(set.string());
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.shardNamed), std::string::npos) << error.what();
        }
        // verify finds it too, as a difference, or cannot verify at all.
        VerifyOptions verify;
        verify.index = set.string();
        // Either outcome is accepted: a report with differences, or an exception with the case's
        // message. A report that finds the set consistent fails the test.
        try {
            EXPECT_FALSE(verifyIndex(verify).consistent());
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(ShardSet, VerifiesEveryShardAndTheRegisteredFiles) {
    const Folder folder("verify");
    writeCorpus(folder / "corpus", 19);
    build(folder / "corpus", folder / "one.idx", "");
    build(folder / "corpus", folder / "profile.set", "", 7);
    VerifyOptions options;
    options.index = (folder / "profile.set").string();
    // Also reads the registered files again, which the change to doc110.txt below depends on.
    options.files = true;
    const VerificationReport report = verifyIndex(options);
    EXPECT_TRUE(report.consistent()) << (report.differences.empty() ? "" : report.differences[0].what);
    EXPECT_EQ(report.shards, readShardSet(options.index).shards.size());
    VerifyOptions single;
    single.index = (folder / "one.idx").string();
    single.files = true;
    const VerificationReport expected = verifyIndex(single);
    // A set has to verify as much as the single index: the same documents, records and files, none
    // left out or counted twice because of the division into shards.
    EXPECT_EQ(expected.documents, report.documents);
    EXPECT_EQ(expected.records, report.records);
    EXPECT_EQ(expected.files, report.files);

    // The file is rewritten after both builds, so the index and manifests still describe the old
    // contents, and this one file has to be the only difference.
    spit(folder / "corpus" / "doc110.txt", "rewritten");
    const VerificationReport changed = verifyIndex(options);
    ASSERT_EQ(changed.differences.size(), 1u);
    EXPECT_NE(changed.differences[0].subject.find("doc110.txt"), std::string::npos);

    // One manifest can't stand for a set, where each shard has its own. Naming one is refused both
    // when verifying and when opening, even though it describes the same documents.
    options.manifest = (folder / "one.idx.manifest.json").string();
    EXPECT_THROW(verifyIndex(options), std::runtime_error);
    IndexOpenOptions open;
    open.manifest = options.manifest;
    EXPECT_THROW(IndexSet::open(options.index, open), std::runtime_error);
}

// A later build of the same set, into fewer shards, leaves no shard of the
// earlier one; and a build over a folder holding a set registers none of its
// files.
TEST(ShardSet, ABuildReplacesTheWholeSetAndSkipsSetsItFinds) {
    const Folder folder("rebuild");
    writeCorpus(folder / "corpus", 23);
    const fs::path set = folder / "out" / "profile.set";
    fs::create_directories(set.parent_path());
    const BuildSummary earlier = build(folder / "corpus", set, "", 2);
    const std::size_t before = earlier.shards.size();
    const std::size_t after = build(folder / "corpus", set, "", 9).shards.size();
    // With as many shards as before or more, there would be no leftover file for the checks below
    // to find.
    ASSERT_LT(after, before);
    // Shard files count from 1, so the number of shards is also the number of the last one. The
    // next number existed after the first build, so its absence shows that the second build
    // removed it.
    EXPECT_TRUE(fs::exists(shardPathFor(set.string(), after)));
    EXPECT_FALSE(fs::exists(shardPathFor(set.string(), after + 1)));
    EXPECT_FALSE(fs::exists(manifestPathFor(shardPathFor(set.string(), after + 1))));
    EXPECT_TRUE(IndexSet::open(set.string()).shardCount() == after);

    // Copied into the corpus folder, so the next build comes across the set's files while it
    // gathers its documents.
    fs::copy(folder / "out", folder / "corpus" / "nested");
    const BuildSummary again = build(folder / "corpus", folder / "again.idx", "");
    EXPECT_EQ(earlier.documents, again.documents);
    // The set file, plus a shard and a manifest for each shard: a set of three shards adds 7
    // files. The build counts them as its own and does not index them.
    EXPECT_EQ(1 + 2 * after, again.ownFiles);
    BuildOptions named;
    named.output = set.string();
    // The first shard of the set is named as a source while that same set is the output. A set
    // found in a folder is skipped, but one named outright makes the build throw.
    named.paths = {shardPathFor(set.string(), 1)};
    named.shardDocuments = 2;
    NullObserver observer;
    EXPECT_THROW(buildIndex(named, observer), std::runtime_error);
}

}  // namespace
