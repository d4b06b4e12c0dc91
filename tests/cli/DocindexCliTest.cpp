// The docindex command line, run as a user runs it: on a small corpus in a
// temporary folder, checking exit codes, JSON output and error handling.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Result of one shell run. A code of -1 means the shell itself did not exit normally, a value no
// test expects, so such a run fails its code check instead of passing for a match, a miss or an
// error.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Wraps text in single quotes, inside which a POSIX shell expands nothing. A quote within the text
// closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;

// Gives each test its own folder, which is also the working directory of the commands it runs.
// Paths can therefore be relative, and the names expected in manifests and output do not depend on
// where the folder lies.
class DocindexCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-cli");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs docindex through the shell and collects its exit code and both streams. The arguments
    // are pasted in unquoted, so a caller can pass several words or a redirection such as "- <
    // large.txt"; a file name with a blank would have to be quoted by the caller.
    Outcome run(const std::string& arguments, const std::string& prefix = "") {
        // Both capture files have fixed names that the next run overwrites, so their text is read
        // into the Outcome before returning. They lie beside the corpus folder, not in it, and a
        // walk of corpus does not meet them.
        const fs::path out = root_ / "stdout";
        const fs::path err = root_ / "stderr";
        // The prefix stands after the cd and before the binary, so a shell setting made there
        // holds for this command and ends with the shell that std::system starts. Later runs in
        // the same test are not affected.
        const std::string command = prefix + quoted(DOCINDEX_BINARY) + " " + arguments + " >" +
                                    quoted(out.string()) + " 2>" + quoted(err.string());
        // Because of the cd, a relative DOCINDEX_BINARY path would be looked up from the test's
        // folder, not from where the test program was started.
        const int status = std::system(("cd " + quoted(root_.string()) + " && " + command).c_str());
        // std::system returns a wait status, not an exit code, and has to be taken apart with the
        // wait macros before it can be compared with 0, 1 or 2.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // Expects one complete JSON value on each line. A stray message or blank line makes
    // json::parse throw, which fails the test; empty output gives an empty vector, so callers
    // check the size or use at(0), which throws too.
    std::vector<json> jsonLines(const std::string& text) {
        std::vector<json> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    // corpus/a.txt, corpus/b.txt (UTF-16LE), corpus/blob.bin, corpus/sub/c.txt
    void writeCorpus() {
        spit(root_ / "corpus/a.txt", a_);
        // Starts with the little-endian byte order mark. Putting a zero byte after each character
        // is a correct UTF-16LE encoding only while b_ is plain ASCII.
        std::string utf16 = "\xFF\xFE";
        for (const char c : b_) {
            utf16 += c;
            utf16 += '\0';
        }
        spit(root_ / "corpus/b.txt", utf16);
        // The length is given because the content holds zero bytes, at which a plain literal would
        // end. It counts 8 signature bytes, 4 length bytes and the 4 letters IHDR, 16 in all.
        spit(root_ / "corpus/blob.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        spit(root_ / "corpus/sub/c.txt", c_);
    }

    // Indexes corpus into profile.idx, replacing the one of an earlier call, with the manifest
    // beside it as profile.idx.manifest.json. Options go before the corpus path. Callers check the
    // code themselves, since some builds are meant to fail.
    Outcome build(const std::string& options = "") {
        return run("build -q -o profile.idx " + options + " corpus");
    }

    fs::path root_;
    // The three texts use different first arguments, and the tests count on them not matching one
    // another: an excerpt of one has to yield one partial match, not three.
    const std::string a_ = prose(1, 6000);
    const std::string b_ = prose(2, 6000);
    const std::string c_ = prose(3, 6000);
};

TEST_F(DocindexCli, BuildNumbersDocumentsAndWritesTheManifest) {
    writeCorpus();
    const Outcome built = build();
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.err, "");
    const json manifest = json::parse(slurp(root_ / "profile.idx.manifest.json"));
    const auto& documents = manifest.at("documents");
    // Has to stop the test on failure, because the loop below indexes the array up to 3 without a
    // check of its own.
    ASSERT_EQ(documents.size(), 4u);
    struct Expected {
        const char* path;
        const char* kind;
        const char* encoding;
        // The size on disk, not the number of characters: the UTF-16 file takes 2 bytes for its
        // mark and 2 for each character of b_.
        std::size_t size;
    };
    // Walked in name order, numbered from 1.
    const Expected expected[] = {{"corpus/a.txt", "text", "utf-8", a_.size()},
                                 {"corpus/b.txt", "text", "utf-16le", 2 + 2 * b_.size()},
                                 {"corpus/blob.bin", "binary", "binary", 16},
                                 {"corpus/sub/c.txt", "text", "utf-8", c_.size()}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(documents[i].at("number"), i + 1);
        EXPECT_EQ(documents[i].at("path"), expected[i].path);
        EXPECT_EQ(documents[i].at("kind"), expected[i].kind);
        EXPECT_EQ(documents[i].at("encoding"), expected[i].encoding);
        EXPECT_EQ(documents[i].at("size"), expected[i].size);
    }
    EXPECT_EQ(documents[2].at("md5"), "7cddabe5df64daaa6924a5613dd2150a");  // md5 of the 16 PNG-like bytes
    // Binary content gets no fingerprints, so it can be found by its digest but not by a partial
    // match.
    EXPECT_EQ(documents[2].at("fingerprints"), 0);
    EXPECT_GT(documents[0].at("fingerprints").get<int>(), 100);

    const Outcome info = run("info --json profile.idx");
    ASSERT_EQ(info.code, 0) << info.err;
    const json described = json::parse(info.out);
    // The version tells the two kinds of index apart: 62053 is unsalted, and 62054, which the
    // salted test expects, is salted.
    EXPECT_EQ(described.at("version"), 62053);
    EXPECT_EQ(described.at("windowLength"), 48);
    EXPECT_EQ(described.at("salted"), false);
    EXPECT_EQ(described.at("documents"), 4);
    EXPECT_GT(described.at("memoryBytes").get<long>(), 0);
    EXPECT_NE(run("info profile.idx").out.find("unsalted fingerprints (version 62053)"), std::string::npos);
}

TEST_F(DocindexCli, MatchReportsExactAndPartialMatchesWithGrepExitCodes) {
    writeCorpus();
    ASSERT_EQ(build().code, 0);
    // 30 percent of c between unrelated words; c again as UTF-8 is an exact
    // copy of b's code units; something unrelated; the binary file.
    spit(root_ / "q/excerpt.txt", prose(7, 2000) + c_.substr(2000, 1800) + prose(8, 2000));
    // b_ is written here without mark or zero bytes, so the file's bytes differ from corpus/b.txt
    // although the text is the same. An exact match is possible only if the digest is taken after
    // decoding.
    spit(root_ / "q/b-as-utf8.txt", b_);
    spit(root_ / "q/unrelated.txt", prose(9, 8000));
    // copy_file does not create folders; q exists by now because the files before were written
    // into it.
    fs::copy_file(root_ / "corpus/blob.bin", root_ / "q/blob.bin");

    // One JSON line comes back per input, in the order of the command line, and the checks below
    // rely on that order to index the lines.
    const Outcome matched = run("match --json profile.idx q/excerpt.txt q/b-as-utf8.txt q/unrelated.txt q/blob.bin");
    EXPECT_EQ(matched.code, 0) << matched.err;
    const auto lines = jsonLines(matched.out);
    ASSERT_EQ(lines.size(), 4u);

    EXPECT_EQ(lines[0].at("input"), "q/excerpt.txt");
    EXPECT_EQ(lines[0].at("exact"), json::array());
    ASSERT_EQ(lines[0].at("partial").size(), 1u);
    EXPECT_EQ(lines[0].at("partial")[0].at("path"), "corpus/sub/c.txt");
    // 30 percent of c is over half of one of c's sections.
    const int score = lines[0].at("partial")[0].at("score");
    // The excerpt holds 1800 of c's 6000 characters, 30 percent of the document. A score of 40 or
    // more is possible because the score is that of the best section, not of the whole document.
    EXPECT_GE(score, 40);
    // c.txt is the fourth file in the walk, so the result carries the document's number and not
    // that of the section that matched, which is reported apart.
    EXPECT_EQ(lines[0].at("partial")[0].at("document"), 4);
    EXPECT_TRUE(lines[0].at("partial")[0].contains("section"));

    // The digest is of the code units, whatever encoding they came in; an
    // exact copy is shown once, not again as a 100 percent partial match.
    EXPECT_EQ(lines[1].at("exact"),
              json::parse(R"([{"document":2,"score":200,"path":"corpus/b.txt","paths":["corpus/b.txt"]}])"));
    EXPECT_EQ(lines[1].at("partial"), json::array());

    EXPECT_EQ(lines[2].at("exact"), json::array());
    EXPECT_EQ(lines[2].at("partial"), json::array());

    EXPECT_EQ(lines[3].at("kind"), "binary");
    EXPECT_EQ(lines[3].at("exact"),
              json::parse(R"([{"document":3,"score":200,"path":"corpus/blob.bin","paths":["corpus/blob.bin"]}])"));

    // Exit codes follow grep: 0 when something matched, 1 when nothing did, and 2 for an error.
    EXPECT_EQ(run("match profile.idx q/unrelated.txt").code, 1);
    // The whole input is always digested; --binary-limit also looks up the
    // digest of its leading bytes, as a library host with that limit would.
    spit(root_ / "q/longer.bin", slurp(root_ / "corpus/blob.bin") + std::string(100, '\x01'));
    // The limit is shorter than the 16-byte file, and its first 8 bytes are no registered
    // document. The match comes from the digest of the whole input, which a limit does not
    // replace.
    EXPECT_EQ(run("match --binary-limit 8 profile.idx q/blob.bin").code, 0);
    // With 100 bytes added, the digest of the whole file is no longer a registered one, so without
    // a limit there is no match. With a limit of 16 the leading bytes are exactly blob.bin, and
    // the match returns.
    EXPECT_EQ(run("match profile.idx q/longer.bin").code, 1);
    EXPECT_EQ(run("match --binary-limit 16 profile.idx q/longer.bin").code, 0);
    // A minimum score above the excerpt's share leaves it out.
    EXPECT_EQ(run("match --min-score " + std::to_string(score + 1) + " profile.idx q/excerpt.txt").code, 1);

    const Outcome readable = run("match profile.idx q/excerpt.txt q/unrelated.txt");
    // The percentage is aligned to the right: a one-digit score takes one more blank than a
    // two-digit score, so that the percent signs line up. The score comes from the JSON run above,
    // which ties both output forms to the same number.
    EXPECT_NE(readable.out.find("q/excerpt.txt:\n  " + std::string(score < 10 ? "   " : "  ") +
                                std::to_string(score) + "%  corpus/sub/c.txt  (best of "),
              std::string::npos)
        << readable.out;
    // What a percentage means is said to a terminal (or with --verbose), not
    // into a pipe.
    EXPECT_EQ(readable.out.find("(A percentage is the share"), std::string::npos) << readable.out;
    EXPECT_NE(readable.out.find("q/unrelated.txt: no match\n"), std::string::npos);
}

TEST_F(DocindexCli, LargeInputsStreamInChunksWithTheSameScore) {
    writeCorpus();
    ASSERT_EQ(build().code, 0);
    const std::string excerpt = a_.substr(1000, 2500);
    // The few words in front keep the small file from being a bare piece of the document and move
    // the excerpt away from offset 0, as the filler does in the large file.
    spit(root_ / "small.txt", "preface " + excerpt);
    // Over three chunks of filler before it, and the excerpt straddles a
    // chunk boundary.
    std::string filler = prose(11, 4 * 65536 - 1200);
    // Fixes the filler at exactly 260944 bytes, whatever length prose returned. The excerpt then
    // runs from 260944 to 263444 and crosses the boundary at 262144, with 1200 bytes before it and
    // 1300 after. Changing either length moves the excerpt off the boundary and the test loses its
    // point.
    filler.resize(4 * 65536 - 1200);
    spit(root_ / "large.txt", filler + excerpt + prose(12, 70000));
    const auto small = jsonLines(run("match --json profile.idx small.txt").out);
    const auto large = jsonLines(run("match --json profile.idx large.txt").out);
    ASSERT_EQ(small.size(), 1u);
    ASSERT_EQ(large.size(), 1u);
    // Without this check two empty lists would compare equal below, and the test would pass
    // although nothing matched.
    ASSERT_EQ(small[0].at("partial").size(), 1u);
    // Compares the whole entries, so document, section and score have to agree, not just the path.
    EXPECT_EQ(large[0].at("partial"), small[0].at("partial"));

    // Standard input streams the same way.
    const Outcome piped = run("match --json profile.idx - < large.txt");
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(jsonLines(piped.out).at(0).at("partial"), small[0].at("partial"));
}

TEST_F(DocindexCli, UnreadableInputsAreReportedAndTheRestGoOn) {
    writeCorpus();
    // The link's target does not exist. The folder walk still lists the link, but it cannot be
    // opened as a file.
    fs::create_symlink(root_ / "nowhere", root_ / "corpus/broken-link.txt");
    const Outcome built = run("build -q -o profile.idx corpus missing.txt");
    // Code 2 reports that some input failed, not that the build was given up: the manifest checked
    // below was written, with the four readable files as documents and the two others as skipped.
    EXPECT_EQ(built.code, 2);
    EXPECT_NE(built.err.find("cannot read missing.txt"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("cannot read corpus/broken-link.txt"), std::string::npos) << built.err;
    const json manifest = json::parse(slurp(root_ / "profile.idx.manifest.json"));
    EXPECT_EQ(manifest.at("documents").size(), 4u);
    EXPECT_EQ(manifest.at("skipped").size(), 2u);

    spit(root_ / "copy.txt", a_);
    const Outcome matched = run("match --json profile.idx missing.txt copy.txt corpus");
    // An input error outweighs a match: copy.txt and the corpus files match, yet the code is 2 and
    // not 0.
    EXPECT_EQ(matched.code, 2);
    const auto lines = jsonLines(matched.out);
    // The folder is walked: its four files and the broken link.
    ASSERT_EQ(lines.size(), 7u);
    // Lines follow the arguments, then the walk in name order: 0 is missing.txt, 1 copy.txt, 2 to
    // 4 a.txt, b.txt and blob.bin, 5 the broken link and 6 sub/c.txt. A new corpus file would
    // shift these positions.
    EXPECT_EQ(lines[0].at("input"), "missing.txt");
    EXPECT_EQ(lines[0].at("error"), "No such file or directory");
    EXPECT_EQ(lines[1].at("exact").at(0).at("path"), "corpus/a.txt");
    EXPECT_EQ(lines[5].at("input"), "corpus/broken-link.txt");
    EXPECT_EQ(lines[5].at("error"), "broken symbolic link");
    EXPECT_NE(matched.err.find("cannot read missing.txt"), std::string::npos);
}

// A file name is bytes, JSON is UTF-8: a name that is not UTF-8 is
// registered and matched like any other, its bytes that are not UTF-8
// shown as U+FFFD in the manifest and in --json lines (of match and info),
// as \xHH in plain output and messages, and the inputs after it are all
// reported.
TEST_F(DocindexCli, NamesThatAreNotUtf8AreRegisteredAndReportedLikeAnyOther) {
    writeCorpus();
    // The byte E9 alone is Latin-1, not valid UTF-8. The content joins c and a, so it equals no
    // other file and gets a document of its own instead of becoming a second path of one.
    spit(root_ / "corpus/caf\xe9.txt", c_ + " " + a_);
    const Outcome built = build();
    EXPECT_EQ(built.code, 0) << built.err;
    // The odd name causes a message but not a failure, hence the exit code of 0 together with text
    // on standard error.
    EXPECT_NE(built.err.find("corpus/caf\\xE9.txt: its name is not UTF-8"), std::string::npos) << built.err;
    const json manifest = json::parse(slurp(root_ / "profile.idx.manifest.json"));
    // Position 3 follows from the name order, in which caf comes after blob.bin and before sub.
    // The three bytes EF BF BD are U+FFFD in UTF-8.
    EXPECT_EQ(manifest.at("documents").at(3).at("path"), "corpus/caf\xef\xbf\xbd.txt");

    spit(root_ / "q\xff.txt", a_);
    const Outcome matched = run("match --json profile.idx q\xff.txt corpus/caf\xe9.txt corpus/a.txt");
    EXPECT_EQ(matched.code, 0) << matched.err;
    const auto lines = jsonLines(matched.out);
    ASSERT_EQ(lines.size(), 3u) << matched.out;
    EXPECT_EQ(lines[0].at("input"), "q\xef\xbf\xbd.txt");
    EXPECT_EQ(lines[0].at("exact").at(0).at("path"), "corpus/a.txt");
    EXPECT_EQ(lines[1].at("exact").at(0).at("path"), "corpus/caf\xef\xbf\xbd.txt");
    // Shows that the inputs after a name that is not UTF-8 are still reported; a failure while
    // writing such a name would cut the output short.
    EXPECT_EQ(lines[2].at("input"), "corpus/a.txt");
    const Outcome shown = run("match profile.idx q\xff.txt");
    EXPECT_NE(shown.out.find("q\\xFF.txt:"), std::string::npos) << shown.out;

    // The manifest is copied under the new name as well, since it is looked for at the index's
    // name with .manifest.json added.
    fs::copy_file(root_ / "profile.idx", root_ / "p\xe9.idx");
    fs::copy_file(root_ / "profile.idx.manifest.json", root_ / "p\xe9.idx.manifest.json");
    const Outcome info = run("info --json p\xe9.idx");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(json::parse(info.out).at("index"), "p\xef\xbf\xbd.idx");
}

TEST_F(DocindexCli, FailedBuildLeavesThePreviousIndexAndNoTemporaryFile) {
    writeCorpus();
    ASSERT_EQ(build().code, 0);
    const std::string before = slurp(root_ / "profile.idx");
    const std::string manifestBefore = slurp(root_ / "profile.idx.manifest.json");
    // Lists the entries directly in the test folder whose names contain .tmp-. It reads the folder
    // anew at each call, so it can be used after each failed build.
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };

    // Writing past a 1 KiB file-size limit fails part-way through the index
    // (its manifest, for one document, is smaller).
    spit(root_ / "one/a.txt", a_);
    // Passing a file-size limit raises SIGXFSZ, which by default kills the process. Code 2 with a
    // message therefore requires that docindex sees the failed write as an error and gets to clean
    // up; a death by signal would show another code.
    const Outcome limited = run("build -q -o profile.idx one", "ulimit -f 1; ");
    EXPECT_EQ(limited.code, 2);
    EXPECT_NE(limited.err.find("no index was written"), std::string::npos) << limited.err;
    EXPECT_EQ(slurp(root_ / "profile.idx"), before);
    // Index and manifest have to stay a pair. Had the manifest been replaced before the index
    // failed, the old index would be left with the names of the new build.
    EXPECT_EQ(slurp(root_ / "profile.idx.manifest.json"), manifestBefore);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // A target that is a folder: refused before the build's work.
    fs::create_directories(root_ / "taken.idx");
    const Outcome taken = run("build -q -o taken.idx corpus");
    EXPECT_EQ(taken.code, 2);
    EXPECT_NE(taken.err.find("the index taken.idx is a directory, not a regular file"), std::string::npos) << taken.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Refusing the folder must not leave a manifest without an index either.
    EXPECT_FALSE(fs::exists(root_ / "taken.idx.manifest.json"));

    // Nothing readable: no index at all.
    EXPECT_EQ(run("build -q -o none.idx missing").code, 2);
    EXPECT_FALSE(fs::exists(root_ / "none.idx"));
}

TEST_F(DocindexCli, SaltedIndexesMatchLikeUnsaltedOnes) {
    writeCorpus();
    // Exactly 32 bytes, the length that is accepted; the 31-byte file further down tests the other
    // side of that limit.
    spit(root_ / "salt.bin", std::string(32, '\x5a'));
    ASSERT_EQ(build("--salt-file salt.bin").code, 0);
    EXPECT_EQ(json::parse(run("info --json profile.idx").out).at("version"), 62054);
    // The leading "x " keeps the excerpt from starting at offset 0 of a_. It is half of the
    // document, so a partial match is due and not an exact one.
    spit(root_ / "excerpt.txt", "x " + a_.substr(0, 3000));
    // Match is given no salt file, so what it needs for a salted index has to come with the index
    // itself.
    const auto line = jsonLines(run("match --json profile.idx excerpt.txt").out).at(0);
    ASSERT_EQ(line.at("partial").size(), 1u);
    EXPECT_EQ(line.at("partial")[0].at("document"), 1);

    spit(root_ / "short-salt.bin", std::string(31, 'x'));
    const Outcome refused = build("--salt-file short-salt.bin");
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("a salt is exactly 32 bytes"), std::string::npos) << refused.err;

    // Two fresh salts differ: the same corpus gives different index bytes.
    ASSERT_EQ(run("build -q --salted -o one.idx corpus").code, 0);
    ASSERT_EQ(run("build -q --salted -o two.idx corpus").code, 0);
    EXPECT_NE(slurp(root_ / "one.idx"), slurp(root_ / "two.idx"));
}

TEST_F(DocindexCli, ErrorsInTheIndexOrTheArgumentsExitWithTwo) {
    writeCorpus();
    ASSERT_EQ(build().code, 0);
    const std::string bytes = slurp(root_ / "profile.idx");
    spit(root_ / "truncated.idx", bytes.substr(0, bytes.size() / 2));
    // The first four bytes hold the version in big-endian order: 00 00 F2 67 is 62055, one above
    // the highest version that is read. The length 4 is given because the literal starts with zero
    // bytes. The rest of the index stays intact, so the version alone is at fault.
    spit(root_ / "wrong.idx", std::string("\0\0\xF2\x67", 4) + bytes.substr(4));
    spit(root_ / "q.txt", a_);
    // Each message is a fragment searched for in standard error, so the wording around it may
    // change without breaking the case. An empty argument string stands for running docindex with
    // no command.
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"match truncated.idx q.txt", "not a complete index file"},
        {"match wrong.idx q.txt", "version 62055, and this docindex reads versions 62053 and 62054"},
        {"match nothing.idx q.txt", "cannot open the index nothing.idx"},
        {"info truncated.idx", "not a complete index file"},
        {"match --min-score 101 profile.idx q.txt", "min-score"},
        {"build -o x.idx --sampling 8 --threshold 5 corpus", "excludes"},
        {"", "docindex: a command is required: the commands are build, match, info, verify and help\nRun "
             "'docindex --help'"},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.code, 2) << c.arguments;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << ": " << result.err;
    }
    // The build with the conflicting options has to be refused before it creates its output.
    EXPECT_FALSE(fs::exists(root_ / "x.idx"));

    // A manifest of another index would put wrong names on the matches: an
    // error that names both files.
    ASSERT_EQ(run("build -q -o one.idx corpus/a.txt").code, 0);
    const Outcome mismatched = run("match --manifest one.idx.manifest.json profile.idx q.txt");
    EXPECT_EQ(mismatched.code, 2);
    EXPECT_NE(mismatched.err.find("docindex: the manifest one.idx.manifest.json does not belong to the index "
                                  "profile.idx"),
              std::string::npos)
        << mismatched.err;
}

// Without its manifest, the record numbers of an index whose long documents
// are sections would be shown as documents (a section's is not its
// document's): matching it refuses, naming the index and the manifest
// expected, unless record numbers are asked for. An index without sections
// matches with the warning it always had.
TEST_F(DocindexCli, AMissingManifestIsAnErrorWhereTheIndexHoldsSections) {
    const std::string text = prose(41, 20000);
    spit(root_ / "long.txt", text);
    spit(root_ / "short.txt", prose(42, 300));
    // Taken from inside the long text, from character 8000 to 11000, so that the best hit is one
    // of its sections.
    spit(root_ / "excerpt.txt", text.substr(8000, 3000));
    ASSERT_EQ(run("build -q -o long.idx long.txt short.txt").code, 0);
    ASSERT_EQ(run("build -q -o short.idx short.txt").code, 0);
    // Has to run while the manifest still exists: it gives the document and section numbers that
    // the later run without a manifest is compared with.
    const json named = jsonLines(run("match --json long.idx excerpt.txt").out).at(0).at("partial").at(0);
    ASSERT_EQ(named.at("document"), 1) << named;
    // The matched section's record, numbered after both documents.
    const uint32_t record = named.at("section").at("number").get<uint32_t>();
    // Documents take the numbers 1 and 2, so a section's record starts at 3 or above. That makes
    // the two kinds of number distinguishable in the checks below.
    ASSERT_GT(record, 2u) << named;
    fs::remove(root_ / "long.idx.manifest.json");
    fs::remove(root_ / "short.idx.manifest.json");

    const Outcome refused = run("match long.idx excerpt.txt");
    EXPECT_EQ(refused.code, 2);
    // The refusal comes before any result is printed, so a script reading standard output gets no
    // wrong numbers.
    EXPECT_EQ(refused.out, "");
    // rfind with position 0 tests for a prefix: it returns 0 only if the message opens the error
    // output.
    EXPECT_EQ(refused.err.rfind("docindex: the index long.idx holds sections of long documents, and its manifest "
                                "long.idx.manifest.json is missing",
                                0),
              0u)
        << refused.err;
    EXPECT_NE(refused.err.find("--no-manifest"), std::string::npos) << refused.err;

    const Outcome byRecord = run("match --json --no-manifest long.idx excerpt.txt");
    EXPECT_EQ(byRecord.code, 0) << byRecord.err;
    // Asking for record numbers silences the warning as well, in contrast to the short index
    // below.
    EXPECT_EQ(byRecord.err, "");
    const json first = jsonLines(byRecord.out).at(0).at("partial").at(0);
    // Here the section's own record number appears in the place of the document number, where the
    // run with a manifest gave 1. The path is null because only the manifest holds names.
    EXPECT_EQ(first.at("document"), record) << first;
    EXPECT_TRUE(first.at("path").is_null());

    const Outcome warned = run("match short.idx short.txt");
    EXPECT_EQ(warned.code, 0) << warned.err;
    EXPECT_EQ(warned.err, "docindex: no manifest at short.idx.manifest.json; documents are shown by number\n");
    EXPECT_NE(warned.out.find("exact  document 1"), std::string::npos) << warned.out;

    EXPECT_EQ(run("match --no-manifest --manifest x.json long.idx excerpt.txt").code, 2);
}

// The same text as people really have it: other line endings, wrapping,
// case, indentation and punctuation. Each variant must find its document
// first, at nearly the score of an unmodified copy.
TEST_F(DocindexCli, FormattingDoesNotChangeWhatMatches) {
    std::string text;
    // Each paragraph opens with a line of quotes, dashes and apostrophes, the characters that the
    // typographic variant replaces, followed by prose of its own so that the paragraphs differ.
    for (int paragraph = 0; paragraph < 12; ++paragraph) {
        text += "The \"Licensee\" -- that is, you -- may copy the Work's source (see 'Terms').\n" +
                prose(40 + paragraph, 400) + "\n\n";
    }
    spit(root_ / "corpus/licence.txt", text);
    spit(root_ / "corpus/other.txt", prose(99, 5000));
    ASSERT_EQ(build().code, 0);

    // Builds a variant character by character. The change returns a string and not a character,
    // since one character can become several, as \n does for \r\n.
    auto transform = [&](auto change) {
        std::string out;
        for (const char c : text) {
            out += change(c);
        }
        return out;
    };
    // Refills the text to lines of at most the given width. Runs of blanks and line breaks count
    // as one separator, so the paragraph breaks disappear as well. A word longer than the width
    // gets a line to itself.
    auto rewrapped = [&](std::size_t width) {
        std::string out;
        std::string word;
        std::size_t column = 0;
        // The added blank ends the last word; without it a text not ending in a blank or line
        // break would lose that word.
        for (const char c : text + " ") {
            if (c != ' ' && c != '\n') {
                word += c;
                continue;
            }
            if (!word.empty()) {
                // The 1 is the blank before the word. At width 40 and column 35, a word of 4
                // letters gives 40 and stays, one of 5 gives 41 and moves to the next line. The
                // test for column 0 avoids an empty line before an overlong word.
                if (column > 0 && column + 1 + word.size() > width) {
                    out += '\n';
                    column = 0;
                } else if (column > 0) {
                    out += ' ';
                    ++column;
                }
                out += word;
                column += word.size();
                word.clear();
            }
        }
        return out;
    };
    std::string typographic;
    // Straight double quotes do not say which side they are on, so opening and closing ones
    // alternate. This holds as long as the text has them in pairs.
    bool open = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            typographic += open ? "\u201C" : "\u201D";
            open = !open;
        } else if (text[i] == '\'') {
            typographic += "\u2019";
        } else if (text.compare(i, 2, "--") == 0) {
            typographic += "\u2014";
            // Steps over the second hyphen, so that two hyphens become one dash.
            ++i;
        } else {
            typographic += text[i];
        }
    }
    struct Variant {
        const char* name;
        std::string text;
    };
    // The order matters: the upper-case variant is taken by its position, 1, for the raw index at
    // the end of the test.
    const std::vector<Variant> variants = {
        {"crlf", transform([](char c) { return c == '\n' ? std::string("\r\n") : std::string(1, c); })},
        {"upper case", transform([](char c) { return std::string(1, static_cast<char>(std::toupper(c))); })},
        {"indented", transform([](char c) { return c == '\n' ? std::string("\n\t    ") : std::string(1, c); })},
        {"one line", transform([](char c) { return c == '\n' ? std::string(" ") : std::string(1, c); })},
        {"rewrapped at 40", rewrapped(40)},
        {"rewrapped at 100", rewrapped(100)},
        {"typographic quotes and dashes", typographic},
    };
    // Variants are excerpts, so they are matched partially: take the middle.
    auto middle = [](const std::string& whole) { return whole.substr(whole.size() / 3, whole.size() / 3); };
    // The unmodified text is cut the same way as the variants, into its middle third. Its score is
    // the yardstick, which is why it is measured first.
    spit(root_ / "q/unmodified.txt", middle(text));
    const auto reference = jsonLines(run("match --json profile.idx q/unmodified.txt").out).at(0).at("partial");
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(reference[0].at("path"), "corpus/licence.txt");
    const int referenceScore = reference[0].at("score");
    for (const auto& variant : variants) {
        spit(root_ / "q/variant.txt", middle(variant.text));
        const auto partial = jsonLines(run("match --json profile.idx q/variant.txt").out).at(0).at("partial");
        ASSERT_FALSE(partial.empty()) << variant.name;
        EXPECT_EQ(partial[0].at("path"), "corpus/licence.txt") << variant.name;
        // Nine tenths of the reference in whole numbers: for a reference of 50, a score of 45
        // gives 450 against 450 and passes, 44 gives 440 and fails.
        EXPECT_GE(10 * partial[0].at("score").get<int>(), 9 * referenceScore) << variant.name;
    }

    // An index for hosts that hand the library raw text: case matters again.
    ASSERT_EQ(run("build -q --normalize none -o raw.idx corpus").code, 0);
    EXPECT_EQ(json::parse(run("info --json raw.idx").out).at("normalization"), "none");
    EXPECT_EQ(json::parse(run("info --json profile.idx").out).at("normalization"), "nfkc-cf-v1");
    // The same upper-case excerpt goes to both indexes. The normalized one finds it and the raw
    // one does not, so the difference comes from how the index was built and not from the input.
    spit(root_ / "q/upper.txt", middle(variants[1].text));
    EXPECT_EQ(run("match profile.idx q/upper.txt").code, 0);
    EXPECT_EQ(run("match raw.idx q/upper.txt").code, 1);
}

TEST_F(DocindexCli, ExactMeansExactForEveryPathAndEveryEncoding) {
    writeCorpus();
    // The same content under a second path becomes another path of one document, not a second
    // document; the exact match below lists both.
    spit(root_ / "corpus/copy-of-a.txt", a_);
    spit(root_ / "corpus/empty.txt", "");
    // One Latin-1 line before plain text: text, not binary.
    spit(root_ / "corpus/latin1.txt", "Ren\xE9 M\xFCller\n" + prose(5, 4000));
    const Outcome built = build();
    ASSERT_EQ(built.code, 0) << built.err;
    // The build runs with -q, yet these counts are still expected on standard output.
    EXPECT_NE(built.out.find("1 path(s) hold the same content as another"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("1 empty file(s) not registered"), std::string::npos) << built.out;
    const json manifest = json::parse(slurp(root_ / "profile.idx.manifest.json"));
    bool emptySkipped = false;
    // Searches the list instead of taking a fixed position, so that further skipped files would
    // not disturb the test.
    for (const auto& skipped : manifest.at("skipped")) {
        emptySkipped = emptySkipped || (skipped.at("path") == "corpus/empty.txt" && skipped.at("reason") == "empty file");
    }
    EXPECT_TRUE(emptySkipped);

    spit(root_ / "q/a.txt", a_);
    // Relies on prose giving the same text for the same arguments: this is a piece of what went
    // into latin1.txt, without its Latin-1 line.
    spit(root_ / "q/latin1-excerpt.txt", "x\n" + prose(5, 4000).substr(1000, 2000));
    // /dev/null serves as an empty input; it still gets its own line, which keeps the three
    // results in step.
    const auto lines = jsonLines(run("match --json profile.idx q/a.txt /dev/null q/latin1-excerpt.txt").out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].at("exact").at(0).at("paths"), json::parse(R"(["corpus/a.txt", "corpus/copy-of-a.txt"])"));
    EXPECT_EQ(lines[1].at("exact"), json::array());  // the empty file was not registered
    EXPECT_EQ(lines[2].at("partial").at(0).at("path"), "corpus/latin1.txt");

    const Outcome human = run("match profile.idx q/a.txt corpus/blob.bin");
    EXPECT_NE(human.out.find("  exact  corpus/a.txt (also corpus/copy-of-a.txt)\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("corpus/blob.bin (binary content: exact matching only):\n"), std::string::npos)
        << human.out;
}

TEST_F(DocindexCli, ExplainShowsWhereTheInputMatched) {
    writeCorpus();
    ASSERT_EQ(build().code, 0);
    // Lines 1-3 unrelated; then 2000 bytes of c; then unrelated again.
    const std::string before = "one\ntwo\nthree\n";
    const std::string excerpt = c_.substr(1000, 2000);
    spit(root_ / "q.txt", before + excerpt + "\n" + prose(50, 3000));
    const auto line = jsonLines(run("match --json --explain profile.idx q.txt").out).at(0);
    ASSERT_EQ(line.at("partial").size(), 1u);
    const auto& matched = line.at("partial")[0].at("matched");
    ASSERT_FALSE(matched.empty());
    // Every matched stretch lies within the excerpt, and together they cover most of it.
    uint64_t covered = 0;
    for (const auto& stretch : matched) {
        // Offsets count from 0 and the end is exclusive. The three lines before take 14 bytes, so
        // a stretch has to lie between 14 and 2014, and its first line, counted from 1, is 4 or
        // later.
        EXPECT_GE(stretch.at("start").get<uint64_t>(), before.size());
        EXPECT_LE(stretch.at("end").get<uint64_t>(), before.size() + excerpt.size());
        EXPECT_GE(stretch.at("firstLine").get<uint64_t>(), 4u);
        covered += stretch.at("end").get<uint64_t>() - stretch.at("start").get<uint64_t>();
    }
    // More than 1000 of the 2000 bytes. Full coverage is not required, since stretches need not
    // reach the excerpt's edges.
    EXPECT_GT(covered, excerpt.size() / 2);
    EXPECT_NE(run("match --explain profile.idx q.txt").out.find("           bytes "), std::string::npos);

    // A plain text shows the text that matched too, whatever its encoding:
    // here UTF-16 with CRLF lines, shown in UTF-8 on one line, from a word's
    // start to a word's end, as the plain output shows it; offsets are of
    // the file's bytes.
    std::string ascii = "one\r\ntwo\r\n";
    // The offset of the excerpt in characters, 10 here. In the UTF-16 file that is byte 2 + 2 * 10
    // = 22, the lowest start allowed below.
    const std::size_t at = ascii.size();
    ascii += c_.substr(1000, 1500) + "\r\n" + prose(51, 2000);
    std::string wide = "\xFF\xFE";
    for (const char ch : ascii) {
        wide += ch;
        wide += '\0';
    }
    spit(root_ / "wide.txt", wide);
    const auto wideLine = jsonLines(run("match --json --explain profile.idx wide.txt").out).at(0);
    EXPECT_EQ(wideLine.at("encoding"), "utf-16le");
    const auto& shown = wideLine.at("partial").at(0).at("matched").at(0);
    const uint64_t start = shown.at("start").get<uint64_t>();
    EXPECT_GE(start, 2 + 2 * at);
    EXPECT_EQ(shown.at("firstLine").get<uint64_t>(), 3u);
    const std::string text = shown.at("text").get<std::string>();
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // Brings the input into the form in which matched text is shown, with each run of white space
    // reduced to one blank, so that the shown text can be searched for directly.
    std::string flat;
    for (const char ch : ascii) {
        if (std::isspace(static_cast<unsigned char>(ch)) == 0) {
            flat += ch;
        } else if (!flat.empty() && flat.back() != ' ') {
            flat += ' ';
        }
    }
    // A long text may be shown shortened, with " ... " in place of what was left out, and would
    // then not occur in flat as a whole. So the piece before the first mark and the piece after
    // the last are looked up separately. Without a mark find returns npos and substr gives the
    // whole text.
    const std::string head = text.substr(0, text.find(" ... "));
    const std::size_t found = flat.find(head);
    ASSERT_NE(found, std::string::npos) << text;
    // The character before the piece must not be a letter or digit, or the shown text would begin
    // in the middle of a word.
    EXPECT_TRUE(found == 0 || std::isalnum(static_cast<unsigned char>(flat[found - 1])) == 0) << text;
    // The 5 is the length of the mark " ... ", so last is where the final piece begins, or 0 if
    // nothing was left out.
    const std::size_t last = text.rfind(" ... ") == std::string::npos ? 0 : text.rfind(" ... ") + 5;
    const std::size_t tail = flat.find(text.substr(last));
    ASSERT_NE(tail, std::string::npos) << text;
    // The position just past the final piece. With 100 characters shown, last at 60 and the piece
    // found at 500, it is 500 + 100 - 60 = 540, and the character there must not continue a word.
    const std::size_t after = tail + text.size() - last;
    EXPECT_TRUE(after == flat.size() || std::isalnum(static_cast<unsigned char>(flat[after])) == 0) << text;
    EXPECT_NE(run("match --explain profile.idx wide.txt").out.find("             \"" + text + "\"\n"),
              std::string::npos);

    // --top keeps the best documents only.
    spit(root_ / "two.txt", a_.substr(0, 3000) + b_.substr(0, 1500));
    // Both documents have to be found first; otherwise the single result with --top 1 would say
    // nothing about the option.
    EXPECT_EQ(jsonLines(run("match --json profile.idx two.txt").out).at(0).at("partial").size(), 2u);
    const auto top = jsonLines(run("match --json --top 1 profile.idx two.txt").out).at(0).at("partial");
    ASSERT_EQ(top.size(), 1u);
    // The input holds 3000 characters of a but 1500 of b, so a has to rank first.
    EXPECT_EQ(top[0].at("path"), "corpus/a.txt");
}

}  // namespace
