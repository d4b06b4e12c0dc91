// docindex build -j and match -j as a user runs them: every thread count
// writes the same files and prints the same output, messages and status as
// one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;

namespace {

class JobsCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-jobs");
        // Texts from a few hundred bytes to long sectioned ones, the same
        // content under two names, empty files, a binary, and a document
        // format and an archive when the build opens them.
        for (unsigned i = 0; i < 40; ++i) {
            const std::size_t length = i % 9 == 0 ? 60000 : 300 + 1700 * (i % 7);
            spit(root_ / "corpus" / ("t" + std::to_string(100 + i) + ".txt"), prose(i, length));
        }
        spit(root_ / "corpus" / "copy.txt", prose(3, 300 + 1700 * 3));
        spit(root_ / "corpus" / "empty.txt", "");
        spit(root_ / "corpus" / "sub" / "empty.txt", "");
        spit(root_ / "corpus" / "blob.bin", std::string("\x7f" "ELF\0\0\x01", 7) + prose(5, 400));
        for (const char* name : {"bundle.tar.gz", "contract.pdf", "mail.eml"}) {
            fs::copy_file(fs::path(FORMAT_FIXTURES) / name, root_ / "corpus" / "sub" / name);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments) { return clisupport::runDocindex({root_, std::move(arguments), {}, ""}); }

    // Every file of a folder, by name, with its bytes.
    std::string filesOf(const fs::path& folder) {
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(folder)) {
            paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        std::string all;
        for (const fs::path& path : paths) {
            all += path.filename().string() + "\n" + slurp(path) + "\n";
        }
        return all;
    }

    fs::path root_;
};

TEST_F(JobsCli, BuildWritesTheSameFilesForEveryThreadCount) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--shard-docs", "6"}}) {
        SCOPED_TRACE(extra.empty() ? "one index" : "a shard set");
        std::string first;
        Ended firstRun{};
        for (const char* jobs : {"1", "8"}) {
            const fs::path out = root_ / ("out-" + std::to_string(extra.size()) + "-" + jobs);
            fs::create_directories(out);
            // A missing input is reported and the rest registered (status 2).
            std::vector<std::string> arguments = {"build", "-q", "-j", jobs, "-o", (out / "p.idx").string(),
                                                  "corpus", "corpus/t105.txt", "missing.txt"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const Ended ended = run(arguments);
            ASSERT_TRUE(ended.exited(2)) << ended.shown();
            const std::string files = filesOf(out);
            if (first.empty()) {
                first = files;
                firstRun = ended;
                continue;
            }
            EXPECT_TRUE(files == first) << "-j " << jobs << " wrote other files than -j 1";
            // The summary names the output, which is in another folder.
            EXPECT_EQ(ended.err, firstRun.err);
        }
    }
}

TEST_F(JobsCli, MatchPrintsWhatOneThreadPrints) {
    ASSERT_TRUE(run({"build", "-q", "-o", "p.idx", "corpus"}).exited(0));
    ASSERT_TRUE(run({"build", "-q", "--salted", "-o", "salted.idx", "corpus"}).exited(0));
    ASSERT_TRUE(run({"build", "-q", "--shard-docs", "7", "-o", "p.set", "corpus"}).exited(0));
    spit(root_ / "q" / "excerpt.txt", slurp(root_ / "corpus" / "t109.txt").substr(20000, 3000));
    spit(root_ / "q" / "nothing.txt", prose(999, 2000));
    // Inputs of very different sizes, with ones that cannot be read among
    // them and an archive whose members are inputs of their own.
    std::vector<std::string> inputs;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "corpus")) {
        inputs.push_back(fs::relative(entry.path(), root_).string());
    }
    std::sort(inputs.rbegin(), inputs.rend());
    inputs.insert(inputs.begin() + 3, "missing.txt");
    inputs.insert(inputs.begin() + 11, "corpus/sub");  // a folder
    inputs.insert(inputs.end(), {"q/excerpt.txt", "q/nothing.txt"});
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"one index", {"p.idx"}},
        {"a salted index, explained", {"salted.idx", "--explain", "-p", "1"}},
        {"json with a top", {"p.idx", "--json", "--top", "2"}},
        {"a shard set", {"p.set", "--json", "--explain"}},
        {"a shard set one shard at a time", {"p.set", "--max-memory", "1KiB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"match"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        std::vector<std::string> one = arguments;
        one.insert(one.begin() + 1, {"-j", "1"});
        const Ended single = run(one);
        ASSERT_TRUE(single.exited(2)) << single.shown();
        ASSERT_NE(single.err.find("cannot read missing.txt"), std::string::npos) << single.err;
        for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"-j", "3"}, {"--jobs", "16"}}) {
            std::vector<std::string> many = arguments;
            many.insert(many.begin() + 1, jobs.begin(), jobs.end());
            const Ended ended = run(many);
            EXPECT_TRUE(ended.exited(2)) << ended.shown();
            EXPECT_TRUE(ended.out == single.out) << "stdout differs with " << (jobs.empty() ? "the default" : jobs[1]);
            EXPECT_EQ(ended.err, single.err);
        }
    }
    // A run where something matched and nothing failed exits 0 whatever -j.
    for (const char* jobs : {"1", "4"}) {
        EXPECT_TRUE(run({"match", "-j", jobs, "p.idx", "q/excerpt.txt", "q/nothing.txt"}).exited(0));
        EXPECT_TRUE(run({"match", "-j", jobs, "p.idx", "q/nothing.txt", "q/nothing.txt"}).exited(1));
    }
}

}  // namespace
