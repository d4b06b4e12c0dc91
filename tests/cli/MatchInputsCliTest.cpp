// What docindex match reads: folders walked as a build walks them, names
// from a list (a file or standard input, one a line or NUL-separated), and
// standard input when nothing is named. Every run is under a watchdog, so a
// walk that would block on a FIFO fails rather than hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace clisupport;

namespace {

class MatchInputsCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = freshFolder("docindex-match-inputs");
        spit(root_ / "corpus/one.txt", prose(1, 3000));
        spit(root_ / "corpus/two.txt", prose(2, 3000));
        ASSERT_TRUE(shell("\"$D\" build -q -o c.idx corpus").exited(0));
        spit(root_ / "q/a/one.txt", prose(1, 3000));
        spit(root_ / "q/b/none.txt", prose(3, 2000));
        spit(root_ / "q/c/deeper/two.txt", prose(2, 3000));
    }
    void TearDown() override {
        ::chmod((root_ / "q/locked").c_str(), 0755);
        fs::remove_all(root_);
    }

    // A command line run by bash in the test's folder, docindex as $D.
    Ended shell(const std::string& line) const {
        spit(root_ / "line.sh", line);
        const std::string command =
            "cd '" + root_.string() + "' && D='" + DOCINDEX_BINARY + "' timeout -k 2 20 bash line.sh > out 2> err";
        const int status = std::system(command.c_str());
        return {status, slurp(root_ / "out"), slurp(root_ / "err")};
    }

    // The names of the JSON lines a run printed, in order.
    static std::vector<std::string> names(const std::string& out) {
        std::vector<std::string> found;
        std::size_t at = 0;
        for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            found.push_back(json::parse(out.substr(at, end - at)).at("input").get<std::string>());
        }
        return found;
    }

    fs::path root_;
};

// A folder is walked recursively, in name order, as a build walks it: its
// files named by their paths; a FIFO, a link to a folder and the files of
// docindex (an index and its manifest) left out; a loop of links one
// message, with exit status 2 at the end and the rest matched.
TEST_F(MatchInputsCli, AFolderIsWalkedAsABuildWalksIt) {
    fs::copy_file(root_ / "c.idx", root_ / "q/b/kept.idx");
    fs::copy_file(root_ / "c.idx.manifest.json", root_ / "q/b/kept.idx.manifest.json");
    ASSERT_EQ(::mkfifo((root_ / "q/a/fifo").c_str(), 0600), 0);
    fs::create_directory_symlink("..", root_ / "q/c/up");
    fs::create_symlink("loop", root_ / "q/loop");

    const Ended walked = shell("\"$D\" match --json c.idx q");
    EXPECT_TRUE(walked.exited(2)) << walked.shown();
    EXPECT_EQ(names(walked.out),
              (std::vector<std::string>{"q/a/one.txt", "q/b/none.txt", "q/c/deeper/two.txt", "q/loop"}));
    EXPECT_EQ(walked.err, "docindex: cannot read q/loop: broken symbolic link\n");

    // What matched is what matching the files by name finds.
    fs::remove(root_ / "q/loop");
    const Ended byFolder = shell("\"$D\" match c.idx q");
    const Ended byName = shell("\"$D\" match c.idx q/a/one.txt q/b/none.txt q/c/deeper/two.txt");
    EXPECT_TRUE(byFolder.exited(0)) << byFolder.shown();
    EXPECT_EQ(byFolder.out, byName.out);
    EXPECT_NE(byFolder.out.find("exact  corpus/one.txt"), std::string::npos) << byFolder.out;
}

TEST_F(MatchInputsCli, AFolderThatCannotBeListedIsOneMessageAndTheRestGoesOn) {
    spit(root_ / "q/locked/hidden.txt", prose(1, 3000));
    ::chmod((root_ / "q/locked").c_str(), 0);
    // Root lists every folder: the run is then made as another user, where
    // the system allows it.
    const std::string as = ::geteuid() != 0 ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (!as.empty() && !shell(as + "\"$D\" --version").exited(0)) {
        GTEST_SKIP() << "no other user can run the tool here";
    }
    const Ended run = shell(as + "\"$D\" match --json c.idx q");
    EXPECT_TRUE(run.exited(2)) << run.shown();
    EXPECT_EQ(names(run.out),
              (std::vector<std::string>{"q/a/one.txt", "q/b/none.txt", "q/c/deeper/two.txt", "q/locked"}));
    EXPECT_EQ(run.err, "docindex: cannot read q/locked: Permission denied\n");
}

// Names from a list are inputs as those of the command line are, after
// them: folders walked, empty names ignored; with -0 separated by NUL bytes,
// so that a name may hold a newline.
TEST_F(MatchInputsCli, AListNamesInputsAsTheCommandLineDoes) {
    spit(root_ / "q/new\nline.txt", prose(2, 3000));
    spit(root_ / "list", "\nq/b/none.txt\n\nq/c\n");
    struct Case {
        const char* listed;
        const char* named;
    };
    const Case cases[] = {
        {"find q/a q/b -type f | sort | \"$D\" match c.idx --files-from -",
         "\"$D\" match c.idx q/a/one.txt q/b/none.txt"},
        {"\"$D\" match c.idx q/a/one.txt --files-from list",
         "\"$D\" match c.idx q/a/one.txt q/b/none.txt q/c/deeper/two.txt"},
        {"printf 'q/new\\nline.txt\\0\\0q/b/none.txt\\0' | \"$D\" match --json -0 --files-from - c.idx",
         "\"$D\" match --json c.idx \"$(printf 'q/new\\nline.txt')\" q/b/none.txt"},
        {"find q/a -type f -print0 | \"$D\" match --null --files-from=- c.idx", "\"$D\" match c.idx q/a/one.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        const Ended expected = shell(c.named);
        ASSERT_TRUE(expected.exited(0)) << expected.shown();
        const Ended listed = shell(c.listed);
        EXPECT_TRUE(listed.exited(0)) << listed.shown();
        EXPECT_EQ(listed.out, expected.out);
        EXPECT_EQ(listed.err, "");
    }
}

// A list is matched as it is read: the first name's result is out before
// the list has ended (the list's writer waits for it), so a long list or a
// slow find starts at once.
TEST_F(MatchInputsCli, AListIsMatchedAsItIsRead) {
    const Ended run = shell(
        "coproc M { \"$D\" match --json c.idx --files-from -; }\n"
        "echo q/a/one.txt >&${M[1]}\n"
        "read -r -t 10 -u ${M[0]} first || { echo 'no result before the list ended'; exit 3; }\n"
        "echo q/b/none.txt >&${M[1]}\n"
        "exec {M[1]}>&-\n"
        "read -r -t 10 -u ${M[0]} second\n"
        "printf '%s\\n%s\\n' \"$first\" \"$second\"\n");
    EXPECT_TRUE(run.exited(0)) << run.shown() << run.out;
    EXPECT_EQ(names(run.out), (std::vector<std::string>{"q/a/one.txt", "q/b/none.txt"}));
}

// With no input named and no list, the content comes from standard input,
// named as a "-" input is.
TEST_F(MatchInputsCli, NoInputNamedReadsStandardInput) {
    const Ended plain = shell("\"$D\" match c.idx < q/a/one.txt");
    EXPECT_TRUE(plain.exited(0)) << plain.shown();
    EXPECT_EQ(plain.out.rfind("(standard input):\n  exact  corpus/one.txt\n", 0), 0u) << plain.out;
    const Ended json = shell("\"$D\" match --json c.idx < q/a/one.txt");
    EXPECT_TRUE(json.exited(0)) << json.shown();
    EXPECT_EQ(names(json.out), std::vector<std::string>{"-"});
    EXPECT_EQ(json.out, shell("\"$D\" match --json c.idx - < q/a/one.txt").out);
}

// Standard input cannot be two of the index, the list and a content; a list
// that cannot be opened, or that is no list of names, says so.
TEST_F(MatchInputsCli, ListsThatCannotBeReadAreRefusedInWords) {
    struct Case {
        const char* line;
        const char* message;
        const char* out;  // a piece of what still comes out
    };
    const Case cases[] = {
        {"echo q/a/one.txt | \"$D\" match c.idx --files-from - -",
         "docindex: standard input holds the names of the inputs (--files-from -), so it cannot be matched as well\n",
         ""},
        {"printf -- 'q/a/one.txt\\n-\\n' | \"$D\" match c.idx --files-from -",
         "docindex: cannot read (standard input): standard input holds the names of the inputs (--files-from -), so "
         "it cannot be matched as well\n",
         "exact  corpus/one.txt"},
        {"\"$D\" match c.idx --files-from nothing",
         "docindex: cannot read the list of inputs nothing: No such file "
         "or directory\n",
         ""},
        {"\"$D\" match c.idx --files-from q", "docindex: cannot read the list of inputs q: it is a folder\n", ""},
        {"find q/a -print0 | \"$D\" match c.idx --files-from -",
         "docindex: cannot read (standard input): a name in the list holds a NUL byte; for names separated by NUL "
         "bytes (as find -print0 writes them), give -0\n",
         ""},
        {"cat c.idx | \"$D\" match --manifest c.idx.manifest.json /dev/stdin",
         "docindex: standard input holds the index /dev/stdin, so it cannot give a content to match as well: name "
         "the inputs\n",
         ""},
        {"cat c.idx | \"$D\" match --manifest c.idx.manifest.json /dev/stdin --files-from -",
         "docindex: standard input holds the index /dev/stdin, so it cannot give the names of the inputs as well: "
         "name the inputs\n",
         ""},
        {"{ echo q/a/one.txt; head -c 100000 /dev/zero | tr '\\0' x; } | \"$D\" match c.idx --files-from -",
         "docindex: cannot read (standard input): a name in the list is longer than 4096 bytes, which no path is; "
         "the list is read no further\n",
         "exact  corpus/one.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Ended run = shell(c.line);
        EXPECT_TRUE(run.exited(2)) << run.shown();
        EXPECT_EQ(run.err, c.message);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    const Ended nullAlone = shell("\"$D\" match -0 c.idx q/a/one.txt");
    EXPECT_TRUE(nullAlone.exited(2)) << nullAlone.shown();
    EXPECT_NE(nullAlone.err.find("--files-from"), std::string::npos) << nullAlone.err;
}

}  // namespace
