// docindex on shard sets, as a user runs it: build, match, info and verify
// take a set wherever they take an index, and say what they do with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::json;

namespace {

// Each test gets its own folder with a ten-document corpus and a few query files, runs the real
// binary there, and compares the shard set's output with that of a single index built from the
// same corpus.
class ShardCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-shards");
        // Prose of several lengths (two long enough for sections), a passage
        // that three documents share, and a binary.
        const std::string shared = prose(900, 700);
        for (unsigned i = 0; i < 9; ++i) {
            // Documents 0, 4 and 8 ask prose for 30000; the rest grow with i, so document 1 asks
            // for 1700 and document 7 for 7100.
            std::string text = prose(i, i % 4 == 0 ? 30000 : 800 + 900 * i);
            if (i % 3 == 0) {
                // Documents 0, 3 and 6 carry the shared passage in their middle, so a query for it
                // has matches that can lie in different shards.
                text.insert(text.size() / 2, " " + shared + " ");
            }
            spit(root_ / "corpus" / ("t" + std::to_string(i) + ".txt"), text);
        }
        // The literal is split because \x7fE would be read as one hex escape, and the length 7 is
        // given because the string would otherwise end at the first zero byte.
        spit(root_ / "corpus" / "blob.bin", std::string("\x7f" "ELF\0\0\x01", 7) + prose(3, 400));
        spit(root_ / "q" / "excerpt.txt", slurp(root_ / "corpus" / "t4.txt").substr(9000, 3000));
        // This query joins part of document 2, prose no document was given, and the passage from
        // documents 0, 3 and 6, so one input has several sources.
        spit(root_ / "q" / "mixed.txt", slurp(root_ / "corpus" / "t2.txt").substr(100, 1200) + prose(77, 500) + shared);
        spit(root_ / "q" / "shared.txt", shared);
        fs::copy_file(root_ / "corpus" / "t5.txt", root_ / "q" / "whole.txt");
        fs::copy_file(root_ / "corpus" / "blob.bin", root_ / "q" / "blob.bin");
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments) { return clisupport::runDocindex({root_, std::move(arguments), {}, ""}); }

    // With standard input from a file, through the shell.
    Ended runWithInput(const std::string& arguments, const std::string& input) {
        // The redirections belong to the command after cd, so the input, out and err are all
        // relative to root_. The arguments stay unquoted for the shell to split.
        const std::string command = "cd '" + root_.string() + "' && '" + DOCINDEX_BINARY + "' " + arguments + " < '" +
                                    input + "' > out 2> err";
        // std::system returns a wait status, not an exit code; it goes into Ended undecoded.
        const int status = std::system(command.c_str());
        return {status, slurp(root_ / "out"), slurp(root_ / "err")};
    }

    // Builds one.idx as the reference and profile.set as the set under test. The ASSERT macros
    // need a void function, and a failure leaves only this helper, not the calling test.
    void buildBoth(const std::string& shardOption, const std::string& value) {
        ASSERT_TRUE(run({"build", "-q", "-o", "one.idx", "corpus"}).exited(0));
        const Ended set = run({"build", "-q", shardOption, value, "-o", "profile.set", "corpus"});
        ASSERT_TRUE(set.exited(0)) << set.shown();
    }

    json setFile() const { return json::parse(slurp(root_ / "profile.set")); }

    fs::path root_;
};

TEST_F(ShardCli, MatchOnASetPrintsWhatOneIndexPrints) {
    buildBoth("--shard-docs", "3");
    // Ten documents, nine texts and the binary, at three to a shard make four shards.
    ASSERT_EQ(setFile()["shards"].size(), 4u);
    const std::vector<std::vector<std::string>> options = {
        {"--json"}, {"--explain", "--top", "2"}, {"--json", "--min-score", "1", "--binary-limit", "4"}};
    for (const auto& extra : options) {
        // The empty string means the option is left out; otherwise both runs get the same limit,
        // so the outputs stay comparable.
        for (const char* memory : {"", "1"}) {
            std::vector<std::string> base = {"match"};
            base.insert(base.end(), extra.begin(), extra.end());
            if (*memory != '\0') {
                base.insert(base.end(), {"--max-memory", memory});
            }
            std::vector<std::string> one = base;
            std::vector<std::string> set = base;
            one.push_back("one.idx");
            set.push_back("profile.set");
            for (const char* input : {"q/excerpt.txt", "q/mixed.txt", "q/shared.txt", "q/whole.txt", "q/blob.bin"}) {
                one.push_back(input);
                set.push_back(input);
            }
            const Ended expected = run(one);
            const Ended got = run(set);
            SCOPED_TRACE(got.shown());
            EXPECT_TRUE(expected.exited(0));
            EXPECT_TRUE(got.exited(0));
            EXPECT_EQ(expected.out, got.out);
            // The notice must appear on stderr exactly when a limit was given. Standard output has
            // to be identical either way.
            EXPECT_EQ(*memory != '\0', got.err.find("loaded one at a time") != std::string::npos);
        }
    }
    // Standard input, read once per shard under the limit.
    const Ended expected = runWithInput("match --json one.idx q/whole.txt - q/shared.txt", "q/mixed.txt");
    // This run overwrites the out and err files of the one before, whose text is already held in
    // expected. Only the set is run with a limit.
    const Ended got = runWithInput("match --json --max-memory 1KiB profile.set q/whole.txt - q/shared.txt", "q/mixed.txt");
    EXPECT_EQ(expected.out, got.out);
    // Two empty outputs would also be equal, so this makes sure standard input really produced a
    // result.
    EXPECT_NE(got.out.find("\"input\":\"-\""), std::string::npos);
    EXPECT_TRUE(got.exited(0)) << got.err;
}

TEST_F(ShardCli, InfoAndVerifyDescribeEveryShard) {
    buildBoth("--shard-docs", "4");
    const Ended info = run({"info", "profile.set"});
    ASSERT_TRUE(info.exited(0)) << info.shown();
    EXPECT_NE(info.out.find("shard set:            profile.set (3 shards)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("shard 3:"), std::string::npos) << info.out;
    const json one = json::parse(run({"info", "--json", "one.idx"}).out);
    const json set = json::parse(run({"info", "--json", "profile.set"}).out);
    EXPECT_EQ(one["documents"], set["documents"]);
    EXPECT_EQ(one["records"], set["records"]);
    EXPECT_EQ(one["fingerprintEntries"], set["fingerprintEntries"]);
    ASSERT_EQ(set["shards"].size(), 3u);
    // Document numbers run on from shard to shard, so the last of the three shards ends at the
    // set's total.
    EXPECT_EQ(set["shards"][2]["lastDocument"], one["documents"]);

    const Ended verified = run({"verify", "--files", "profile.set"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown();
    EXPECT_NE(verified.out.find("verified 3 shards"), std::string::npos) << verified.out;

    const std::string shard = setFile()["shards"][1]["index"];
    // One extra byte is enough to make the shard differ from what the set recorded. From here on
    // the set is damaged, so the checks on an intact set must come before this.
    spit(root_ / shard, slurp(root_ / shard) + "x");
    const Ended changed = run({"verify", "profile.set"});
    // A damaged shard is a finding for verify, which exits with 1 and names it on stdout; match
    // and info cannot go on and exit with 2.
    EXPECT_TRUE(changed.exited(1)) << changed.shown();
    EXPECT_NE(changed.out.find(shard + ": the shard"), std::string::npos) << changed.out;
    const Ended refused = run({"match", "profile.set", "q/whole.txt"});
    EXPECT_TRUE(refused.exited(2));
    EXPECT_NE(refused.err.find("is not the one the shard set profile.set was written with"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(run({"info", "profile.set"}).exited(2));

    fs::remove(root_ / shard);
    const Ended missing = run({"match", "profile.set", "q/whole.txt"});
    EXPECT_TRUE(missing.exited(2));
    EXPECT_NE(missing.err.find(shard + ", which cannot be read"), std::string::npos) << missing.err;
    EXPECT_TRUE(run({"verify", "profile.set"}).exited(1));
    // The shard is still missing, and plain verify has just given 1 for that, so the 2 comes from
    // adding --manifest.
    EXPECT_TRUE(run({"verify", "--manifest", "one.idx.manifest.json", "profile.set"}).exited(2));
}

TEST_F(ShardCli, ShardBytesBoundEachFileAndOneShardIsTheDefaultIndex) {
    buildBoth("--shard-bytes", "6KiB");
    const json set = setFile();
    ASSERT_GT(set["shards"].size(), 2u);
    for (const json& shard : set["shards"]) {
        const uint64_t bytes = fs::file_size(root_ / shard["index"].get<std::string>());
        EXPECT_EQ(shard["bytes"].get<uint64_t>(), bytes);
        // A shard of one document cannot be divided further, so it may exceed the limit; any shard
        // with more must fit in 6144 bytes.
        if (shard["documents"].get<int>() > 1) {
            EXPECT_LE(bytes, 6u * 1024);
        }
    }
    EXPECT_TRUE(run({"build", "-q", "--shard-bytes", "0", "-o", "x.set", "corpus"}).exited(2));

    const Ended whole = run({"build", "-q", "--shard-docs", "1000", "-o", "all.set", "corpus"});
    ASSERT_TRUE(whole.exited(0)) << whole.shown();
    // A limit of 1000 puts all ten documents in the first shard. Its bytes must equal the plain
    // index, so nothing in the file may depend on the output name or on belonging to a set.
    EXPECT_EQ(slurp(root_ / "one.idx"), slurp(root_ / "all.set.shard-0001.idx"));
}

}  // namespace
