// What match prints in each of its forms, exactly, over a few inputs: a
// text holding a registered document, one holding none, a zip with a
// registered member, an empty zip, a file that is not there and a file
// whose name holds a comma, a quote and a newline. -q reads nothing past
// its first match; the footnote is for a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "content/Extractors.h"

namespace fs = std::filesystem;
using namespace clisupport;

namespace {

constexpr const char* kWatchdog = "/usr/bin/timeout";

// A name that needs CSV's quotes and, shown, an escape.
const std::string kOddName = "a,\"b\nc.txt";
const std::string kOddShown = "a,\"b\\nc.txt";

const std::string kFootnote =
    "(A percentage is the share of a registered document's fingerprints found in the input; for a long document, "
    "the share of its best-matching section's.)\n";

bool hasArchives() {
    const std::vector<std::string> extractors = docindex::pipeline::builtInExtractors();
    return std::find(extractors.begin(), extractors.end(), "archives") != extractors.end();
}

class MatchModes : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = freshFolder("docindex-match-modes");
        const std::string a = prose(71, 1500);
        const std::string b = prose(72, 1500);
        const std::string unrelated = prose(73, 1500);
        // Three copies of a: one document with three paths.
        for (const char* name : {"a.txt", "a2.txt", "a3.txt"}) {
            spit(root_ / "corp" / name, a);
        }
        spit(root_ / "corp" / "b.txt", b);
        spit(root_ / "near.txt", a + unrelated);
        spit(root_ / "other.txt", unrelated);
        spit(root_ / kOddName, b);
        // The end record of a zip without members, from the format's tables.
        spit(root_ / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        spit(root_ / "make.py",
             "import zipfile\nwith zipfile.ZipFile('m.zip', 'w') as z:\n"
             "    z.writestr('in/b.txt', open('corp/b.txt', 'rb').read())\n");
        const std::string command = "cd '" + root_.string() + "' && python3 make.py";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Ended built = run({"build", "-q", "-o", "i.idx", "corp"});
        ASSERT_TRUE(built.exited(0)) << built.shown();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Under a watchdog: a run that reads what it should not fails rather
    // than hangs.
    Ended run(const std::vector<std::string>& arguments, const std::string& program = DOCINDEX_BINARY) const {
        std::vector<std::string> watched = {"-s", "KILL", "20", program};
        watched.insert(watched.end(), arguments.begin(), arguments.end());
        Invocation invocation{root_, std::move(watched), {}, ""};
        invocation.program = kWatchdog;
        return runDocindex(invocation);
    }

    fs::path root_;
};

struct Case {
    std::vector<std::string> arguments;  // after "match", the index and the inputs come in them
    std::string out;                     // standard output, exactly
    int status;
    std::string err;  // in standard error; empty: nothing there
};

TEST_F(MatchModes, EachFormPrintsExactlyWhatItSays) {
    if (!hasArchives()) {
        GTEST_SKIP() << "no archives in this build";
    }
    const std::string nearLines = "near.txt:\n   100%  corp/a.txt (also corp/a2.txt, corp/a3.txt)\n";
    const std::string zipLines = "m.zip!in/b.txt:\n  exact  corp/b.txt\n";
    const std::string missing = "docindex: cannot read missing.txt: No such file or directory\n";
    const std::string header =
        "input,member,kind,match,score,share,document,path,also,sections,section_start,section_end,input_bytes\n";
    const std::vector<std::string> all = {"near.txt", "other.txt", "m.zip", "empty.zip", "missing.txt", kOddName};
    const auto with = [&](std::vector<std::string> options, const std::vector<std::string>& inputs) {
        options.insert(options.begin(), "match");
        options.push_back("i.idx");
        options.insert(options.end(), inputs.begin(), inputs.end());
        return options;
    };
    const std::vector<Case> cases = {
        // Plain: a container without a match of its own is listed only
        // with --all; the footnote only on a terminal or with --verbose.
        {with({}, {"near.txt", "other.txt", "m.zip", "empty.zip"}), nearLines + "other.txt: no match\n" + zipLines, 0,
         ""},
        {with({"--all"}, {"near.txt", "other.txt", "m.zip", "empty.zip"}),
         nearLines + "other.txt: no match\n" + zipLines + "m.zip: no match (zip)\nempty.zip: no match (zip)\n", 0, ""},
        {with({"--verbose"}, {"near.txt"}), nearLines + kFootnote, 0, ""},
        {with({"--verbose"}, {"m.zip", "other.txt"}), zipLines + "other.txt: no match\n", 0, ""},
        // The names of the inputs that matched, in themselves or a member,
        // and of those read whole that did not; one not read is neither.
        {with({"-l"}, all), "near.txt\nm.zip\n" + kOddShown + "\n", 2, missing},
        {with({"--files-without-match"}, all), "other.txt\nempty.zip\n", 2, missing},
        {with({"-c"}, all), "near.txt: 1\nother.txt: 0\nm.zip: 1\nempty.zip: 0\n" + kOddShown + ": 1\n", 2, missing},
        {with({"-c"}, {"other.txt"}), "other.txt: 0\n", 1, ""},
        // Quiet: a match is the answer, whatever could not be read before
        // it; nothing after it is read, so nothing after it fails.
        {with({"-q"}, {"other.txt", "near.txt", "m.zip"}), "", 0, ""},
        {with({"-q"}, {"other.txt", "empty.zip"}), "", 1, ""},
        {with({"-q"}, {"missing.txt", "near.txt"}), "", 0, missing},
        {with({"-q"}, {"near.txt", "missing.txt"}), "", 0, ""},
        {with({"--quiet"}, {"missing.txt", "other.txt"}), "", 2, missing},
        // CSV: a row per matched document; with --all a row for every
        // content without one. A name shown escaped is also given whole.
        {with({"--csv"}, {"near.txt", "other.txt", "m.zip", "empty.zip", kOddName}),
         header + "near.txt,,text,partial,100,100,1,corp/a.txt,\"corp/a2.txt\ncorp/a3.txt\",,,,\n"
                  "m.zip,in/b.txt,text,exact,100,100,2,corp/b.txt,,,,,\n"
                  "\"a,\"\"b\\nc.txt\",,text,exact,100,100,2,corp/b.txt,,,,,YSwiYgpjLnR4dA==\n",
         0, ""},
        {with({"--csv", "--all"}, {"other.txt", "m.zip", "empty.zip", "missing.txt"}),
         header + "other.txt,,text,none,,,,,,,,,\n"
                  "m.zip,in/b.txt,text,exact,100,100,2,corp/b.txt,,,,,\n"
                  "m.zip,,zip,none,,,,,,,,,\n"
                  "empty.zip,,zip,none,,,,,,,,,\n",
         2, missing},
        {with({"--csv"}, {"other.txt"}), header, 1, ""},
        // One form at a time; --all and --verbose widen only the forms for
        // people (and --all CSV's rows).
        {with({"--csv", "--json"}, {"near.txt"}), "", 2, "excludes"},
        {with({"-l", "-c"}, {"near.txt"}), "", 2, "excludes"},
        {with({"-q", "--all"}, {"near.txt"}), "", 2, "excludes"},
        {with({"--csv", "--verbose"}, {"near.txt"}), "", 2, "excludes"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += " " + argument;
        }
        const Ended ended = run(c.arguments);
        EXPECT_TRUE(ended.exited(c.status)) << shown << ": " << ended.shown();
        EXPECT_EQ(ended.out, c.out) << shown;
        if (c.err.empty()) {
            EXPECT_EQ(ended.err, "") << shown;
        } else {
            EXPECT_NE(ended.err.find(c.err), std::string::npos) << shown << ": " << ended.err;
        }
    }
}

// A FIFO whose writer never writes would hold any read of it until the
// input's deadline: -q, which has its answer from the input before, never
// gets to it.
TEST_F(MatchModes, QuietReadsNothingPastTheFirstMatch) {
    const fs::path fifo = root_ / "silent";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that a reader waits rather than seeing its end.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Read, it is waited for: here for a fifth of a second.
    const Ended read = run({"match", "--extract-timeout", "0.2", "-j", "2", "i.idx", "near.txt", "silent"});
    EXPECT_TRUE(read.exited(2)) << read.shown();
    EXPECT_NE(read.err.find("silent"), std::string::npos) << read.err;
    // Not read at all, with the deadline the default of minutes and however
    // many threads are asked for.
    const Ended quiet = run({"match", "-q", "-j", "4", "i.idx", "other.txt", "near.txt", "silent", "silent"});
    EXPECT_TRUE(quiet.exited(0)) << quiet.shown();
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    close(writer);
}

// On a terminal (made by script(1)) the footnote comes without --verbose.
TEST_F(MatchModes, TheFootnoteComesOnATerminal) {
    if (std::system("command -v script > /dev/null") != 0) {
        GTEST_SKIP() << "no script(1) here";
    }
    const std::string command = "cd '" + root_.string() + "' && " + kWatchdog + " -s KILL 20 script -qec '" +
                                DOCINDEX_BINARY + " match i.idx near.txt' /dev/null > terminal.out";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string seen = slurp(root_ / "terminal.out");
    seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());
    EXPECT_NE(seen.find(kFootnote), std::string::npos) << seen;
}

}  // namespace
