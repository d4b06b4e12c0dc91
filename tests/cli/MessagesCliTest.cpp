// The messages a new user meets first: a command misspelt or unknown, a
// file that is not an index given as one, verify --files run from another
// folder than the build, what info's figures mean, and why a build passed
// over some paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::json;

namespace {

const std::string kHint = "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";
const std::string kCommands = "the commands are build, match, info, verify and help";

class MessagesCli : public ::testing::Test {
protected:
    void SetUp() override { root_ = clisupport::freshFolder("docindex-messages"); }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments, const fs::path& folder = {}) {
        return clisupport::runDocindex({folder.empty() ? root_ : folder, std::move(arguments), {}, ""});
    }

    fs::path root_;
};

TEST_F(MessagesCli, AnUnknownCommandIsNamedWithTheCommandsThereAre) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"bogus", "x"}, "docindex: unknown command 'bogus': " + kCommands + kHint},
        {{"bogus"}, "docindex: unknown command 'bogus': " + kCommands + kHint},
        // The same words from the help command.
        {{"help", "bogus"}, "docindex: unknown command 'bogus': " + kCommands + kHint},
        // A misspelt command, whose options are then not taken for unknown ones.
        {{"buld", "-o", "x.idx", "corpus"},
         "docindex: unknown command 'buld': did you mean 'build'? " + kCommands + kHint},
        {{"help", "verfiy"}, "docindex: unknown command 'verfiy': did you mean 'verify'? " + kCommands + kHint},
        {{}, "docindex: a command is required: " + kCommands + kHint},
        // Options before any command are still the options' fault.
        {{"--frobnicate", "build"}, "docindex: unknown option '--frobnicate'" + kHint},
    };
    for (const Case& c : cases) {
        const Ended ended = run(c.arguments);
        const std::string line = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_TRUE(ended.exited(2)) << line << ": " << ended.shown();
        EXPECT_EQ(ended.err, c.err) << line;
        EXPECT_EQ(ended.out, "") << line;
    }
    // A command that is there is not second-guessed, nor a file named like one.
    const Ended known = run({"match", "bogus.idx", "x"});
    EXPECT_NE(known.err.find("cannot open the index bogus.idx"), std::string::npos) << known.err;
}

// A file given as an index that is none says what it holds, whichever
// command reads it (verify before it looks for a manifest); a first word
// that could be a version is still told as another version.
TEST_F(MessagesCli, AFileThatIsNoIndexIsToldAsWhatItHolds) {
    spit(root_ / "notes.txt", "These are my notes, not an index.\n");
    spit(root_ / "empty", "");
    spit(root_ / "data.json", "{\"documents\": []}\n");
    spit(root_ / "paper.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n");
    spit(root_ / "program", std::string("\x7F"
                                        "ELF\x02\x01\x01\x00\x00\x00\x00\x00",
                                        12));
    spit(root_ / "v7.idx", std::string("\0\0\0\x07\0\0\0\x30xxxxxxxx", 16));
    spit(root_ / "cut.idx", std::string("\0\0\xF2", 3));
    spit(root_ / "q.txt", "a query\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::string load = "docindex: cannot load the index ";
    const Case cases[] = {
        {{"match", "notes.txt", "q.txt"}, load + "notes.txt: it is not an index file (it holds text)\n"},
        {{"info", "notes.txt"}, load + "notes.txt: it is not an index file (it holds text)\n"},
        {{"verify", "notes.txt"}, load + "notes.txt: it is not an index file (it holds text)\n"},
        {{"match", "empty", "q.txt"}, load + "empty: it is empty, not an index file\n"},
        {{"verify", "--files", "empty"}, load + "empty: it is empty, not an index file\n"},
        {{"info", "data.json"}, load + "data.json: it is not an index file (it holds JSON text)\n"},
        {{"match", "paper.pdf", "q.txt"}, load + "paper.pdf: it is not an index file (it is in pdf form)\n"},
        {{"info", "program"}, load + "program: it is not an index file (it holds binary data)\n"},
        {{"info", "v7.idx"},
         load + "v7.idx: it is an index of version 7, and this docindex reads versions 62053 and 62054"},
        {{"info", "cut.idx"}, load + "cut.idx: it is not a complete index file (truncated or corrupt)\n"},
    };
    for (const Case& c : cases) {
        const std::string line = c.arguments[0] + " " + c.arguments[1];
        const Ended ended = run(c.arguments);
        EXPECT_TRUE(ended.exited(2)) << line << ": " << ended.shown();
        EXPECT_EQ(ended.err.compare(0, c.said.size(), c.said), 0) << line << ": " << ended.err;
    }
}

class VerifyFolderCli : public MessagesCli {
protected:
    void SetUp() override {
        MessagesCli::SetUp();
        spit(root_ / "work" / "corpus" / "a.txt", prose(1, 800));
        spit(root_ / "work" / "corpus" / "b.txt", prose(2, 800));
        fs::create_directories(root_ / "elsewhere");
        ASSERT_TRUE(run({"build", "-q", "-o", "../profile.idx", "corpus"}, root_ / "work").exited(0));
    }

    json manifest() const { return json::parse(slurp(root_ / "profile.idx.manifest.json")); }
    void rewrite(const json& manifest) const { spit(root_ / "profile.idx.manifest.json", manifest.dump(2)); }
};

// The manifest records the folder the build ran in, and verify --files reads
// relative paths from there wherever it is run.
TEST_F(VerifyFolderCli, RelativePathsAreReadFromTheBuildsFolder) {
    EXPECT_EQ(manifest().at("buildFolder"), fs::canonical(root_ / "work").string());
    EXPECT_EQ(manifest().at("documents")[0].at("path"), "corpus/a.txt");
    for (const fs::path& from : {root_ / "elsewhere", root_ / "work", root_}) {
        const Ended ended = run({"verify", "--files", (root_ / "profile.idx").string()}, from);
        EXPECT_TRUE(ended.exited(0)) << from << ": " << ended.shown() << ended.out;
        EXPECT_NE(ended.out.find("2 registered paths unchanged"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.err, "") << from;
    }
    // A file that is gone is told with the folder it was looked for in.
    fs::remove(root_ / "work" / "corpus" / "b.txt");
    const Ended gone = run({"verify", "--files", (root_ / "profile.idx").string()}, root_ / "elsewhere");
    EXPECT_TRUE(gone.exited(1)) << gone.shown();
    EXPECT_EQ(gone.out, "corpus/b.txt: cannot be read: No such file or directory (document 2; relative to " +
                            fs::canonical(root_ / "work").string() + ", where the build was run)\n");
}

// A manifest of an older docindex records no folder: relative paths are
// read from the current one, as they always were, and a failure says so.
TEST_F(VerifyFolderCli, AManifestWithoutTheFolderReadsFromTheCurrentOne) {
    json older = manifest();
    older.erase("buildFolder");
    rewrite(older);
    const std::string index = (root_ / "profile.idx").string();
    EXPECT_TRUE(run({"verify", "--files", index}, root_ / "work").exited(0));
    const Ended elsewhere = run({"verify", "--files", index}, root_ / "elsewhere");
    EXPECT_TRUE(elsewhere.exited(1)) << elsewhere.shown();
    EXPECT_EQ(elsewhere.out.rfind("corpus/a.txt: cannot be read: No such file or directory (document 1; relative to "
                                  "the current folder " +
                                      fs::canonical(root_ / "elsewhere").string() +
                                      ", as the manifest does not record where the build was run)\n",
                                  0),
              0u)
        << elsewhere.out;

    // A recorded folder that is gone (the tree was moved): the current one,
    // with a note once.
    json moved = manifest();
    moved["buildFolder"] = (root_ / "gone").string();
    rewrite(moved);
    const Ended fromTree = run({"verify", "--files", index}, root_ / "work");
    EXPECT_TRUE(fromTree.exited(0)) << fromTree.shown();
    EXPECT_EQ(fromTree.err, "docindex: the folder the build was run from, " + (root_ / "gone").string() +
                                ", is not there: registered paths that are relative are looked for in the current "
                                "folder " +
                                fs::canonical(root_ / "work").string() + "\n");
}

TEST_F(MessagesCli, InfoTellsItsFiguresInWords) {
    spit(root_ / "corpus" / "a.txt", prose(3, 2000));
    struct Case {
        std::vector<std::string> build;
        std::string format;
        std::string sampling;
        bool salted;
        double samplingNumber;
    };
    const Case cases[] = {
        {{},
         "unsalted fingerprints (version 62053)",
         "1 window in 8 fingerprinted (selection threshold -1610612737)",
         false,
         8.0},
        {{"--salted"},
         "salted fingerprints (version 62054)",
         "1 window in 8 fingerprinted (selection threshold -1610612737)",
         true,
         8.0},
        // A threshold given outright: hash values up to 5 are about half.
        {{"--threshold", "5"},
         "unsalted fingerprints (version 62053)",
         "1 window in 2 fingerprinted (selection threshold 5)",
         false,
         0},
        {{"--sampling", "12.5"},
         "unsalted fingerprints (version 62053)",
         "1 window in 12.5 fingerprinted (selection threshold -1803886265)",
         false,
         12.5},
        {{"--exact-only"},
         "unsalted fingerprints (version 62053)",
         "none, no window is fingerprinted (selection threshold -1610612737)",
         false,
         8.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> build = {"build", "-q", "-o", "p.idx"};
        build.insert(build.end(), c.build.begin(), c.build.end());
        build.push_back("corpus");
        ASSERT_TRUE(run(build).exited(0));
        const std::string name = c.build.empty() ? "default" : c.build[0];
        const Ended info = run({"info", "p.idx"});
        EXPECT_TRUE(info.exited(0)) << name << ": " << info.shown();
        EXPECT_NE(info.out.find("\nformat:               " + c.format + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\nsampling:             " + c.sampling + "\n"), std::string::npos) << info.out;
        // The raw numbers stay in JSON, the words only beside them.
        const json described = json::parse(run({"info", "--json", "p.idx"}).out);
        EXPECT_EQ(described.at("version"), c.salted ? 62054 : 62053) << name;
        EXPECT_EQ(described.at("format"), c.format.substr(0, c.format.find(" (")));
        EXPECT_EQ(described.at("salted"), c.salted) << name;
        EXPECT_TRUE(described.at("selectionThreshold").is_number_integer()) << name;
        if (c.samplingNumber > 0) {
            EXPECT_NEAR(described.at("sampling").get<double>(), c.samplingNumber, 1e-6) << name;
        }
    }
}

// Paths a build passes over as the same file are told by why: links in a
// registered folder read as links, not as paths named twice.
TEST_F(MessagesCli, TheBuildTellsWhyPathsWereTheSameFile) {
    spit(root_ / "corpus" / "a.txt", prose(4, 800));
    spit(root_ / "corpus" / "b.txt", prose(5, 800));
    fs::create_symlink("a.txt", root_ / "corpus" / "link-to-a");
    fs::create_symlink("b.txt", root_ / "corpus" / "link-to-b");
    const Ended built = run({"build", "-q", "-o", "p.idx", "corpus", "corpus/a.txt"});
    EXPECT_TRUE(built.exited(0)) << built.shown();
    EXPECT_NE(built.out.find("\n  2 path(s) reached a file already registered through a symbolic link (listed in "
                             "p.idx.manifest.json)\n"),
              std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find("\n  1 path(s) named a file already registered (listed in p.idx.manifest.json)\n"),
              std::string::npos)
        << built.out;
}

}  // namespace
