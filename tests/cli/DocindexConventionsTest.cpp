// The command-line conventions docindex shares with other tools: --version,
// help as a command, usage that names the tool, and unknown options named
// as such.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "CliSupport.h"
#include "VelbrinDynLib.h"
#include "content/Extractors.h"

namespace fs = std::filesystem;
using namespace clisupport;

namespace {

// The ending of the usage errors tested here. It begins with a line break because it is appended
// directly to the message, and as the tests compare the whole error output, a change of wording
// has to be made here too.
const std::string kHint = "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";

class DocindexConventions : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-conventions");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Takes one list element for each argument, so names and options need no quoting, unlike a
    // command line written as one string.
    Ended run(std::vector<std::string> arguments) { return runDocindex({root_, std::move(arguments), {}, ""}); }

    fs::path root_;
};

TEST_F(DocindexConventions, VersionNamesTheReleaseAndTheExtractorsBuiltIn) {
    // Builds the expected list from the library's own answer, joined with ", ", so the test holds
    // whichever extractors were built in; an empty list has to be printed as none.
    std::string extractors;
    for (const std::string& name : docindex::pipeline::builtInExtractors()) {
        extractors += (extractors.empty() ? "" : ", ") + name;
    }
    const std::string expected =
        std::string("docindex ") + VELBRIN_VERSION_STRING + "\nextractors: " + (extractors.empty() ? "none" : extractors) + "\n";
    for (const char* flag : {"--version", "-V"}) {
        const Ended ended = run({flag});
        EXPECT_TRUE(ended.exited(0)) << flag << ": " << ended.shown();
        EXPECT_EQ(ended.out, expected) << flag;
        EXPECT_EQ(ended.err, "") << flag;
    }
}

TEST_F(DocindexConventions, HelpCommandShowsWhatHelpOptionsShow) {
    // Two command lines that have to print the same help, and the usage line that this help must
    // contain. The usage line catches the case in which both agree but show the wrong command.
    struct Case {
        std::vector<std::string> help;
        std::vector<std::string> same;
        std::string usage;
    };
    const Case cases[] = {
        {{"help"}, {"--help"}, "Usage: docindex [OPTIONS] SUBCOMMAND\n"},
        {{"help", "build"}, {"build", "--help"}, "Usage: docindex build [OPTIONS] paths...\n"},
        {{"help", "match"}, {"match", "--help"}, "Usage: docindex match [OPTIONS] index [inputs...]\n"},
        {{"help", "info"}, {"info", "-h"}, "Usage: docindex info [OPTIONS] index\n"},
        {{"help", "verify"}, {"verify", "--help"}, "Usage: docindex verify [OPTIONS] index\n"},
        {{"help", "help"}, {"help", "--help"}, "Usage: docindex help [OPTIONS] [command]\n"},
    };
    for (const auto& c : cases) {
        const Ended help = run(c.help);
        const Ended same = run(c.same);
        const std::string name = c.help.back();
        EXPECT_TRUE(help.exited(0)) << name << ": " << help.shown();
        EXPECT_TRUE(same.exited(0)) << name << ": " << same.shown();
        // Compares the full output, so a help text kept separately for the help command would fail
        // as soon as the two drift apart.
        EXPECT_EQ(help.out, same.out) << name;
        // The usage names the tool, not the path it was started by.
        EXPECT_NE(help.out.find(c.usage), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find(DOCINDEX_BINARY), std::string::npos) << help.out;
    }
    EXPECT_NE(run({"--help"}).out.find("  help "), std::string::npos);

    const Ended unknown = run({"help", "nosuch"});
    EXPECT_TRUE(unknown.exited(2)) << unknown.shown();
    EXPECT_EQ(unknown.err,
              "docindex: unknown command 'nosuch': the commands are build, match, info, verify and help" + kHint);
    // The complaint goes to standard error alone, leaving nothing on standard output that could be
    // taken for help.
    EXPECT_EQ(unknown.out, "");
}

TEST_F(DocindexConventions, UnknownOptionsAreNamedAsUnknown) {
    // The message is the part between "docindex: " and the hint. The test puts the three together
    // and compares for equality, so a second complaint, such as one about a missing argument,
    // would fail the case.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"match", "--frobnicate", "x.idx", "y"}, "unknown option '--frobnicate'"},
        // An option of another command.
        {{"build", "-o", "x.idx", "--json", "corpus"}, "unknown option '--json'"},
        // Before the command, and with a value attached.
        {{"--frobnicate", "info", "x.idx"}, "unknown option '--frobnicate'"},
        {{"verify", "--manifset=m.json", "x.idx"}, "unknown option '--manifset'"},
        // A misspelt option leaves a required argument missing: the
        // misspelling is what to report.
        {{"match", "--min-scor", "40", "x.idx"}, "unknown option '--min-scor'"},
        {{"match", "-Z", "--frob", "x.idx", "y"}, "unknown options '-Z', '--frob'"},
        // Stray positionals are not options, even after "--".
        {{"info", "x.idx", "y"}, "The following argument was not expected: y"},
        {{"info", "x.idx", "--", "-y"}, "The following argument was not expected: -y"},
    };
    for (const auto& c : cases) {
        const Ended ended = run(c.arguments);
        // Labels a failure with the first two arguments, so a case needs at least two of them.
        const std::string shown = c.arguments[0] + " " + c.arguments[1] + " ...";
        EXPECT_TRUE(ended.exited(2)) << shown << ": " << ended.shown();
        EXPECT_EQ(ended.err, "docindex: " + c.message + kHint) << shown;
        EXPECT_EQ(ended.out, "") << shown;
    }
    // The build case names x.idx as its output, and the unknown option has to stop it before that
    // file is created.
    EXPECT_FALSE(fs::exists(root_ / "x.idx"));
}

}  // namespace
