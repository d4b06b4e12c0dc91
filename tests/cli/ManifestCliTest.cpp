// docindex match with a manifest that is not its index's own (another
// build's with its identity deleted, one edited by hand), as a careless user
// leaves it beside an index or a shard: refused with both files named, never
// used to name matches; --no-manifest shows record numbers instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::ordered_json;

namespace {

// Builds two indexes with the same number of records, plants altered manifests beside the first
// one or beside a shard, then checks the exit status, the messages and the names on standard
// output. SetUp runs the builds and keeps the first index's manifest in own_ while it is intact;
// the tests edit copies, write them over the file on disk and match the same query again. The
// index files stay as built, so a refusal comes from the manifest.
class ManifestCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-manifest");
        // As many documents of one record each in both corpora.
        for (unsigned i = 1; i <= 3; ++i) {
            spit(root_ / "corpA" / ("doc00" + std::to_string(i) + ".txt"), prose(i, 500));
            // Seeds 21 to 23 against 1 to 3, under the same file names: the corpora differ in text
            // and digests, not in document count.
            spit(root_ / "corpB" / ("doc00" + std::to_string(i) + ".txt"), prose(20 + i, 500));
        }
        // A copy of the third document, kept outside corpA so that it is not registered itself; a
        // run that is not refused finds record 3 exactly.
        fs::copy_file(root_ / "corpA" / "doc003.txt", root_ / "q.txt");
        ASSERT_TRUE(run({"build", "-q", "-o", "A.idx", "corpA"}).exited(0));
        ASSERT_TRUE(run({"build", "-q", "-o", "B.idx", "corpB"}).exited(0));
        // Read before any test runs, because the first test overwrites this file on disk.
        own_ = manifest("A.idx");
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments) {
        return clisupport::runDocindex({root_, std::move(arguments), {}, ""});
    }
    // ordered_json keeps the keys in file order, so a copy dumped back differs by its edit and not
    // by reshuffled keys.
    ordered_json manifest(const std::string& index) const {
        return ordered_json::parse(slurp(root_ / (index + ".manifest.json")));
    }

    fs::path root_;
    ordered_json own_;
};

TEST_F(ManifestCli, AManifestThatDoesNotFitIsRefusedNamingBothFiles) {
    using Edit = std::function<ordered_json()>;
    struct Case {
        const char* name;
        Edit manifest;
        const char* reason;
    };
    const Case cases[] = {
        {"another index's, its identity deleted",
         [&] {
             // Both indexes hold three records, so the count cannot tell them apart; the digests
             // do, from record 1 on.
             ordered_json other = manifest("B.idx");
             other.erase("indexFile");
             return other;
         },
         "its record 1 (corpB/doc001.txt) has the MD5 "},
        {"its own with a document appended",
         [&] {
             ordered_json edited = own_;
             // The copy of record 1 lands at position 3 and is numbered 4, which makes four
             // records against the index's three.
             edited["documents"].push_back(edited["documents"][0]);
             edited["documents"][3]["number"] = 4;
             edited["documents"][3]["path"] = "dup";
             return edited;
         },
         "it lists 4 records and the index holds 3"},
        {"its own with a digest changed",
         [&] {
             ordered_json edited = own_;
             // The count and the first two digests still fit, so the mismatch appears at the last
             // record.
             edited["documents"][2]["md5"] = manifest("B.idx")["documents"][2]["md5"];
             return edited;
         },
         "its record 3 (corpA/doc003.txt) has the MD5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(root_ / "A.idx.manifest.json", c.manifest().dump(2));
        for (const bool json : {false, true}) {
            std::vector<std::string> arguments = {"match", "A.idx", "q.txt"};
            if (json) {
                arguments.insert(arguments.begin() + 1, "--json");
            }
            const Ended refused = run(arguments);
            EXPECT_TRUE(refused.exited(2)) << refused.shown();
            EXPECT_NE(refused.err.find("docindex: the manifest A.idx.manifest.json does not belong to the index "
                                       "A.idx: "),
                      std::string::npos)
                << refused.err;
            EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("--no-manifest"), std::string::npos) << refused.err;
            // Standard output alone is searched, since the reason on standard error may itself
            // quote corpB/doc001.txt.
            EXPECT_EQ(refused.out.find("corpB"), std::string::npos) << refused.out;
            EXPECT_EQ(refused.out.find("dup"), std::string::npos) << refused.out;
        }
        // Record numbers on purpose: the manifest is not read.
        const Ended numbers = run({"match", "--no-manifest", "A.idx", "q.txt"});
        EXPECT_TRUE(numbers.exited(0)) << numbers.shown();
        EXPECT_NE(numbers.out.find("exact  document 3"), std::string::npos) << numbers.out;
        // Named with --manifest beside its own index, it is refused too.
        spit(root_ / "elsewhere.json", c.manifest().dump(2));
        // The copy has no manifest of its own beside it, so the one given by --manifest is what
        // gets refused. Without overwrite_existing, copy_file would throw on the second case, when
        // A2.idx already exists.
        fs::copy_file(root_ / "A.idx", root_ / "A2.idx", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(run({"match", "--manifest", "elsewhere.json", "A2.idx", "q.txt"}).exited(2));
    }

    // A manifest of a build that recorded no identity, that fits: used,
    // with the warning it always had.
    ordered_json older = own_;
    older.erase("indexFile");
    spit(root_ / "A.idx.manifest.json", older.dump(2));
    const Ended used = run({"match", "A.idx", "q.txt"});
    EXPECT_TRUE(used.exited(0)) << used.shown();
    // A path here, rather than "document 3", shows that the manifest was used.
    EXPECT_NE(used.out.find("exact  corpA/doc003.txt"), std::string::npos) << used.out;
    EXPECT_NE(used.err.find("does not say which index it describes"), std::string::npos) << used.err;
}

TEST_F(ManifestCli, AShardWhoseManifestIsNotItsOwnIsRefused) {
    ASSERT_TRUE(run({"build", "-q", "--shard-docs", "2", "-o", "profile.set", "corpA"}).exited(0));
    const ordered_json set = ordered_json::parse(slurp(root_ / "profile.set"));
    ASSERT_EQ(set["shards"].size(), 2u);
    const std::string shard = set["shards"][0]["index"].get<std::string>();
    const std::string manifestName = set["shards"][0]["manifest"].get<std::string>();
    const fs::path manifestPath = root_ / manifestName;
    ordered_json edited = ordered_json::parse(slurp(manifestPath));
    ASSERT_EQ(edited["documents"].size(), 2u);
    // Swapping two digests keeps the record count and the set of digests unchanged, so the fault
    // is in their order: record 1 now carries the digest of record 2, as the last check expects.
    std::swap(edited["documents"][0]["md5"], edited["documents"][1]["md5"]);
    spit(manifestPath, edited.dump(2));
    const Ended refused = run({"match", "profile.set", "q.txt"});
    EXPECT_TRUE(refused.exited(2)) << refused.shown();
    EXPECT_NE(refused.err.find("the manifest " + manifestName + " does not belong to the index " + shard),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("which is that of record 2 of the index"), std::string::npos) << refused.err;
}

}  // namespace
