// docindex never loses data and never answers wrongly: a build killed or
// interrupted at any step leaves a usable pair or one that matching refuses,
// a build does not destroy or register its own files, output that does not
// arrive is an error, and verify finds what changed.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace clisupport;

namespace {

class DocindexReliability : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-reliability");
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
              std::string standardOutput = "") {
        return runDocindex({root_, std::move(arguments), std::move(environment), std::move(standardOutput)});
    }
    Ended build(const std::string& output, std::vector<std::string> inputs,
                std::map<std::string, std::string> environment = {}, std::string program = "") {
        std::vector<std::string> arguments = {"build", "-q", "-o", output};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        Invocation invocation{root_, std::move(arguments), std::move(environment), ""};
        invocation.program = std::move(program);
        return runDocindex(invocation);
    }

    // Names in the test's folder that have the form of a temporary file.
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    struct Pair {
        std::string index;
        std::string manifest;
        friend bool operator==(const Pair& a, const Pair& b) { return a.index == b.index && a.manifest == b.manifest; }
    };
    Pair pairAt(const std::string& output) const {
        return {slurp(root_ / output), slurp(root_ / (output + ".manifest.json"))};
    }
    void put(const std::string& output, const Pair& pair) const {
        spit(root_ / output, pair.index);
        spit(root_ / (output + ".manifest.json"), pair.manifest);
    }

    fs::path root_;
};

// An index and its manifest as a crash left them.
enum class Left { OldPair, NewIndexOldManifest, NewPair };

const char* nameOf(Left left) {
    switch (left) {
        case Left::OldPair:
            return "the old pair";
        case Left::NewIndexOldManifest:
            return "a new index beside the old manifest";
        default:
            return "the new pair";
    }
}

// A build over an existing good index is ended at step 1, 2, ... of writing
// its output (each create, write, fsync and rename), until one completes, by
// the fault hook of the tool's test copy.
// After every ending the output holds the complete old pair, the complete
// new pair, or a new index beside the old manifest, which match refuses and
// verify reports; a kill may leave temporary files, which the next build
// removes, while SIGINT and SIGTERM leave none.
TEST_F(DocindexReliability, ABuildEndedAtAnyStepLeavesACompletePairOrOneThatIsRefused) {
    spit(root_ / "old/a.txt", prose(1, 3000));
    spit(root_ / "new/b.txt", prose(2, 3000));
    spit(root_ / "new/c.txt", prose(3, 20000));  // long: sections, so several records
    ASSERT_TRUE(build("profile.idx", {"old"}).exited(0));
    const Pair oldPair = pairAt("profile.idx");
    ASSERT_TRUE(build("reference.idx", {"new"}).exited(0));
    const Pair newPair = pairAt("reference.idx");
    ASSERT_NE(oldPair.index, newPair.index);

    struct Case {
        const char* signal;
        int number;
        bool mayLeaveTemporaryFiles;
    };
    const Case cases[] = {{"KILL", SIGKILL, true}, {"INT", SIGINT, false}, {"TERM", SIGTERM, false}};
    for (const Case& c : cases) {
        std::set<Left> seen;
        bool completed = false;
        for (unsigned step = 1; step < 100 && !completed; ++step) {
            const std::string at = std::string(c.signal) + " at step " + std::to_string(step);
            put("profile.idx", oldPair);
            const Ended ended =
                build("profile.idx", {"new"},
                      {{"DOCINDEX_FAULT_AT", std::to_string(step)}, {"DOCINDEX_FAULT_SIGNAL", c.signal}},
                      DOCINDEX_HOOKS_BINARY);
            completed = ended.exited(0);
            const Pair left = pairAt("profile.idx");
            if (completed) {
                EXPECT_EQ(left, newPair) << at;
                EXPECT_GT(step, 5u) << "the fault hook never fired";
                break;
            }
            ASSERT_TRUE(ended.killedBy(c.number)) << at << ": " << ended.shown();
            if (left == oldPair) {
                seen.insert(Left::OldPair);
            } else if (left == newPair) {
                seen.insert(Left::NewPair);
            } else {
                ASSERT_TRUE(left.index == newPair.index && left.manifest == oldPair.manifest)
                    << at << ": neither pair, nor the new index beside the old manifest";
                seen.insert(Left::NewIndexOldManifest);
                const Ended refused = run({"match", "profile.idx", "new/b.txt"});
                EXPECT_TRUE(refused.exited(2)) << at << ": " << refused.shown();
                EXPECT_NE(refused.err.find("does not belong to the index profile.idx"), std::string::npos) << at;
            }
            const bool consistent = left == oldPair || left == newPair;
            EXPECT_TRUE(run({"verify", "profile.idx"}).exited(consistent ? 0 : 1)) << at;
            if (!c.mayLeaveTemporaryFiles) {
                EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << at;
                continue;
            }
            const bool leftovers = !temporaryFiles().empty();
            const Ended next = build("profile.idx", {"new"});
            ASSERT_TRUE(next.exited(0)) << at << ": " << next.shown();
            EXPECT_EQ(next.err.find("temporary file(s) that an interrupted build") != std::string::npos, leftovers)
                << at << ": " << next.err;
            EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << at;
            EXPECT_EQ(pairAt("profile.idx"), newPair) << at;
        }
        EXPECT_TRUE(completed) << c.signal;
        for (const Left expected : {Left::OldPair, Left::NewIndexOldManifest, Left::NewPair}) {
            EXPECT_EQ(seen.count(expected), 1u) << c.signal << ": never left " << nameOf(expected);
        }
    }
}

// The shipped tool has no fault hook: what arms the test copy's, or what that
// copy refuses, changes nothing in it.
TEST_F(DocindexReliability, TheShippedToolIgnoresTheFaultHooksVariables) {
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    ASSERT_TRUE(build("reference.idx", {"corpus"}).exited(0));
    const Pair reference = pairAt("reference.idx");
    const std::map<std::string, std::string> environments[] = {
        {{"DOCINDEX_FAULT_AT", "1"}},
        {{"DOCINDEX_FAULT_AT", "3"}, {"DOCINDEX_FAULT_SIGNAL", "TERM"}},
        {{"DOCINDEX_FAULT_AT", "not a step"}, {"DOCINDEX_FAULT_SIGNAL", "USR1"}},
    };
    for (const auto& environment : environments) {
        const std::string at = environment.at("DOCINDEX_FAULT_AT");
        const Ended ended = build("profile.idx", {"corpus"}, environment);
        EXPECT_TRUE(ended.exited(0)) << at << ": " << ended.shown();
        EXPECT_EQ(ended.err, "") << at;
        EXPECT_EQ(pairAt("profile.idx").index, reference.index) << at;
        // The test copy takes the same variables, so that this test is not
        // passed by a variable neither reads.
        const Ended hooked = build("hooked.idx", {"corpus"}, environment, DOCINDEX_HOOKS_BINARY);
        EXPECT_FALSE(hooked.exited(0)) << at << ": " << hooked.shown();
    }
}

// Only files of builds that no longer run are leftovers: a running build's
// temporary file, and names of another form, stay.
TEST_F(DocindexReliability, OnlyTemporaryFilesOfEndedBuildsAreRemoved) {
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    const pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended);
    const std::string running = std::to_string(getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"profile.idx.tmp-" + dead, true},
        {"profile.idx.manifest.json.tmp-" + dead, true},
        {"profile.idx.tmp-" + running, false},
        {"profile.idx.tmp-" + dead + "x", false},
        {"profile.idx.tmp-", false},
        {"other.idx.tmp-" + dead, false},
        {"profile.idx.tmpx-" + dead, false},
    };
    for (const Case& c : cases) {
        spit(root_ / c.name, "left behind");
    }
    const Ended built = build("profile.idx", {"corpus"});
    ASSERT_TRUE(built.exited(0)) << built.shown();
    EXPECT_NE(built.err.find("docindex: removed 2 temporary file(s) that an interrupted build of profile.idx left"),
              std::string::npos)
        << built.err;
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(root_ / c.name), c.removed) << c.name;
    }
}

TEST_F(DocindexReliability, AnInputThatTheBuildWouldReplaceIsRefused) {
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    ASSERT_TRUE(build("profile.idx", {"corpus"}).exited(0));
    const Pair before = pairAt("profile.idx");
    fs::create_symlink("profile.idx", root_ / "link-to-profile");
    struct Case {
        std::vector<std::string> inputs;
        const char* output;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"profile.idx"}, "profile.idx", "the input profile.idx is the output profile.idx"},
        {{"corpus", "./profile.idx"}, "profile.idx", "the input ./profile.idx is the output profile.idx"},
        {{"corpus", "link-to-profile"}, "profile.idx", "the input link-to-profile is the output profile.idx"},
        {{"corpus", "profile.idx.manifest.json"}, "profile.idx",
         "the input profile.idx.manifest.json is the manifest profile.idx.manifest.json"},
        // Not there yet: the same path all the same.
        {{"corpus", "absent.idx"}, "absent.idx", "the input absent.idx is the output absent.idx"},
        {{"corpus"}, "corpus", "the input corpus is the output corpus"},
    };
    for (const Case& c : cases) {
        const Ended refused = build(c.output, c.inputs);
        EXPECT_TRUE(refused.exited(2)) << c.message << ": " << refused.shown();
        EXPECT_NE(refused.err.find(std::string("docindex: ") + c.message), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "") << c.message;
        EXPECT_EQ(pairAt("profile.idx"), before) << c.message;
        EXPECT_FALSE(fs::exists(root_ / "absent.idx")) << c.message;
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << c.message;
    }
}

// A folder being registered may hold what docindex wrote: this build's
// output, earlier indexes and their manifests, temporary files of killed
// builds. None is registered from a folder; each is listed with its reason.
// Named on its own, a file is registered whatever it is: the user chose it.
TEST_F(DocindexReliability, FilesThatDocindexWroteAreNotRegisteredFromAFolder) {
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    spit(root_ / "corpus/notes.manifest.json", "{\"a manifest of nothing\": true}\n");
    ASSERT_TRUE(build("elsewhere.idx", {"corpus/a.txt"}).exited(0));
    fs::create_directories(root_ / "corpus/old");
    fs::copy_file(root_ / "elsewhere.idx", root_ / "corpus/old/earlier.idx");
    fs::copy_file(root_ / "elsewhere.idx.manifest.json", root_ / "corpus/old/earlier.idx.manifest.json");
    fs::copy_file(root_ / "elsewhere.idx", root_ / "corpus/old/renamed.dat");
    spit(root_ / "corpus/old/killed.idx.tmp-4000000", slurp(root_ / "elsewhere.idx").substr(0, 20));
    // The first build writes its output into the folder; the second finds it there.
    ASSERT_TRUE(build("corpus/profile.idx", {"corpus"}).exited(0));
    const Ended again = build("corpus/profile.idx", {"corpus"});
    ASSERT_TRUE(again.exited(0)) << again.shown();
    EXPECT_NE(again.out.find("6 file(s) written by docindex"), std::string::npos) << again.out;

    const json manifest = json::parse(slurp(root_ / "corpus/profile.idx.manifest.json"));
    std::vector<std::string> registered;
    for (const auto& document : manifest.at("documents")) {
        registered.push_back(document.at("path"));
    }
    EXPECT_EQ(registered, (std::vector<std::string>{"corpus/a.txt", "corpus/notes.manifest.json"}));
    std::map<std::string, std::string> skipped;
    for (const auto& entry : manifest.at("skipped")) {
        skipped[entry.at("path")] = entry.at("reason");
    }
    const std::map<std::string, std::string> expected = {
        {"corpus/old/earlier.idx", "an index file of docindex"},
        {"corpus/old/earlier.idx.manifest.json", "the manifest of the index beside it"},
        {"corpus/old/killed.idx.tmp-4000000", "a temporary file of a docindex build"},
        {"corpus/old/renamed.dat", "an index file of docindex"},
        {"corpus/profile.idx", "the index this build writes"},
        {"corpus/profile.idx.manifest.json", "the manifest this build writes"},
    };
    EXPECT_EQ(skipped, expected);

    ASSERT_TRUE(build("named.idx", {"corpus/old/earlier.idx", "corpus/a.txt"}).exited(0));
    const json named = json::parse(slurp(root_ / "named.idx.manifest.json"));
    ASSERT_EQ(named.at("documents").size(), 2u);
    EXPECT_EQ(named.at("documents")[0].at("path"), "corpus/old/earlier.idx");
    EXPECT_EQ(named.at("documents")[0].at("kind"), "binary");
    EXPECT_TRUE(run({"match", "named.idx", "elsewhere.idx"}).exited(0));
}

// A full disk behind standard output: the command fails, says why, and a
// build says its index was written all the same.
TEST_F(DocindexReliability, OutputThatDoesNotArriveIsAnError) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    ASSERT_TRUE(build("profile.idx", {"corpus"}).exited(0));
    const std::vector<std::vector<std::string>> commands = {
        {"match", "profile.idx", "corpus/a.txt"},
        {"match", "--json", "profile.idx", "corpus/a.txt"},
        {"info", "profile.idx"},
        {"info", "--json", "profile.idx"},
        {"verify", "profile.idx"},
        {"build", "-q", "-o", "written.idx", "corpus"},
        {"--help"},
    };
    for (const auto& arguments : commands) {
        const Ended ended = run(arguments, {}, "/dev/full");
        EXPECT_TRUE(ended.exited(2)) << arguments[0] << ": " << ended.shown();
        EXPECT_NE(ended.err.find("docindex: cannot write to standard output: No space left on device"),
                  std::string::npos)
            << arguments[0] << ": " << ended.err;
    }
    EXPECT_TRUE(run({"verify", "written.idx"}).exited(0));
}

// The reader of a pipe quits early (as `| head -1` does): docindex ends
// quietly by SIGPIPE, as grep does, even when its parent left SIGPIPE
// ignored. Its output is far larger than a pipe holds, so it is still
// writing when the reader quits.
TEST_F(DocindexReliability, AReaderThatQuitsEndsTheOutputQuietly) {
    spit(root_ / "q.txt", prose(1, 3000));
    ASSERT_TRUE(build("profile.idx", {"q.txt"}).exited(0));
    std::vector<std::string> arguments = {"match", "profile.idx"};
    arguments.insert(arguments.end(), 20000, "q.txt");
    for (const bool ignored : {false, true}) {
        Invocation invocation{root_, arguments, {}, "", ignored};
        const fs::path errPath = root_ / "stderr";
        const Started started = startDocindex(invocation, errPath);
        ASSERT_GT(started.pid, 0);
        char first[16];
        EXPECT_EQ(read(started.out, first, sizeof first), static_cast<ssize_t>(sizeof first));
        close(started.out);
        const Ended ended = waitFor(started.pid, errPath);
        EXPECT_TRUE(ended.killedBy(SIGPIPE)) << "ignored: " << ignored << ": " << ended.shown();
        EXPECT_EQ(ended.err, "") << "ignored: " << ignored;
    }
}

TEST_F(DocindexReliability, VerifySaysWhatDiffersOnALineEach) {
    spit(root_ / "corpus/a.txt", prose(1, 3000));
    spit(root_ / "corpus/b.txt", prose(2, 20000));
    spit(root_ / "corpus/same-as-a.txt", prose(1, 3000));
    ASSERT_TRUE(build("profile.idx", {"corpus"}).exited(0));
    // Its one document is profile.idx's first, under the same number, in
    // two sections: records 2 and 3 here, 3 and 4 in profile.idx.
    ASSERT_TRUE(build("other.idx", {"corpus/a.txt"}).exited(0));
    const std::string index = slurp(root_ / "profile.idx");
    spit(root_ / "truncated.idx", index.substr(0, index.size() / 2));
    fs::copy_file(root_ / "profile.idx.manifest.json", root_ / "truncated.idx.manifest.json");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        std::vector<std::string> lines;  // each the start of one line of stdout (exit 1) or of stderr (exit 2)
        void (*change)(const fs::path& root);
    };
    const std::vector<Case> cases = {
        {"as built", {"verify", "--files", "profile.idx"}, 0,
         {"profile.idx: verified against profile.idx.manifest.json: 2 documents in "}, nullptr},
        {"another index's manifest", {"verify", "--manifest", "other.idx.manifest.json", "profile.idx"}, 1,
         {"profile.idx: the manifest other.idx.manifest.json describes an index of ",
          "profile.idx: the manifest lists 1 documents in 3 records, and the index holds ",
          "profile.idx: document 1 (corpus/a.txt), section record 2: no record of the index has its MD5 "},
         nullptr},
        {"a truncated index", {"verify", "truncated.idx"}, 1,
         {"truncated.idx: the manifest truncated.idx.manifest.json describes an index of ",
          "truncated.idx: cannot load the index truncated.idx: it is not a complete index file"},
         nullptr},
        {"a changed file, not asked about", {"verify", "profile.idx"}, 0, {"profile.idx: verified"},
         [](const fs::path& root) { spit(root / "corpus/a.txt", slurp(root / "corpus/a.txt") + "changed"); }},
        {"a changed file and a removed one", {"verify", "--files", "profile.idx"}, 1,
         {"corpus/a.txt: changed since the build: it has ",
          "corpus/same-as-a.txt: cannot be read: No such file or directory (document 1; relative to "},
         [](const fs::path& root) {
             spit(root / "corpus/a.txt", slurp(root / "corpus/a.txt") + "changed");
             fs::remove(root / "corpus/same-as-a.txt");
         }},
        {"no manifest", {"verify", "--manifest", "absent.json", "profile.idx"}, 2,
         {"docindex: cannot open the manifest absent.json of the index profile.idx: No such file or directory"},
         nullptr},
        {"no index", {"verify", "absent.idx"}, 2,
         {"docindex: cannot read the index absent.idx: No such file or directory"}, nullptr},
    };
    const std::string a = slurp(root_ / "corpus/a.txt");
    for (const Case& c : cases) {
        spit(root_ / "corpus/a.txt", a);
        spit(root_ / "corpus/same-as-a.txt", a);
        if (c.change != nullptr) {
            c.change(root_);
        }
        const Ended ended = run(c.arguments);
        EXPECT_TRUE(ended.exited(c.code)) << c.name << ": " << ended.shown();
        std::istringstream text(c.code == 2 ? ended.err : ended.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ":\n" << ended.out << ended.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << c.name << ": " << lines[i];
        }
    }
}

}  // namespace
