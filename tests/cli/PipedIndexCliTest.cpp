// docindex reading its index (or shard set) from a pipe, a FIFO, /dev/stdin
// or a process substitution: match, info and verify answer as they do for
// the file, a pipe's manifest is the one named, and what goes wrong is told
// as for a file. Every command runs under `timeout`, so an open that blocks
// fails the test rather than hang it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;

namespace {

class PipedIndexCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-piped");
        // A long document (registered as sections) and a short one; an index
        // of one short document alone has no sections.
        spit(root_ / "corp" / "long.txt", prose(1, 30000));
        spit(root_ / "corp" / "short.txt", prose(2, 900));
        spit(root_ / "small" / "one.txt", prose(3, 900));
        spit(root_ / "q" / "excerpt.txt", prose(9, 400) + slurp(root_ / "corp" / "long.txt").substr(12000, 2500));
        for (const char* build :
             {"build -q -o A.idx corp", "build -q -o B.idx small", "build -q --shard-docs 1 -o S.set corp"}) {
            const Ended built = shell(std::string("\"$D\" ") + build);
            ASSERT_TRUE(built.exited(0)) << build << ": " << built.shown();
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // A command line run by bash in the test's folder, docindex as $D.
    Ended shell(const std::string& line) const {
        const std::string command = "cd '" + root_.string() + "' && D='" + DOCINDEX_BINARY +
                                    "' timeout -k 2 20 bash -c '" + line + "' > out 2> err";
        const int status = std::system(command.c_str());
        return {status, slurp(root_ / "out"), slurp(root_ / "err")};
    }

    fs::path root_;
};

// Each read of the index from a stream prints what the same command prints
// for the file itself.
TEST_F(PipedIndexCli, AnIndexFromAStreamIsReadAsTheFile) {
    struct Case {
        const char* name;
        const char* piped;
        const char* file;
    };
    const Case cases[] = {
        {"match, standard input named",
         "cat A.idx | \"$D\" match --manifest A.idx.manifest.json /dev/stdin q/excerpt.txt corp/short.txt",
         "\"$D\" match A.idx q/excerpt.txt corp/short.txt"},
        {"match, a process substitution", "\"$D\" match --manifest A.idx.manifest.json <(cat A.idx) corp/short.txt",
         "\"$D\" match A.idx corp/short.txt"},
        {"match, a FIFO written meanwhile",
         "mkfifo f.idx && { cat A.idx > f.idx & } && \"$D\" match --manifest A.idx.manifest.json f.idx corp/long.txt",
         "\"$D\" match A.idx corp/long.txt"},
        {"match, a shard set from standard input", "\"$D\" match /dev/stdin q/excerpt.txt corp/short.txt < S.set",
         "\"$D\" match S.set q/excerpt.txt corp/short.txt"},
        {"verify, a shard set", "cat S.set | \"$D\" verify /dev/stdin | sed s,/dev/stdin,S.set,",
         "\"$D\" verify S.set"},
        {"verify, a manifest named",
         "cat A.idx | \"$D\" verify --manifest A.idx.manifest.json /dev/stdin | sed s,/dev/stdin,A.idx,",
         "\"$D\" verify A.idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "f.idx");
        const Ended expected = shell(c.file);
        ASSERT_TRUE(expected.exited(0)) << expected.shown();
        const Ended piped = shell(c.piped);
        EXPECT_TRUE(piped.exited(0)) << piped.shown();
        EXPECT_EQ(piped.out, expected.out);
        EXPECT_EQ(piped.err, "");
    }
}

TEST_F(PipedIndexCli, InfoOfAnIndexOnStandardInputHasNoManifest) {
    const Ended file = shell("\"$D\" info --json A.idx");
    const Ended piped = shell("\"$D\" info --json /dev/stdin < A.idx");
    ASSERT_TRUE(file.exited(0)) << file.shown();
    ASSERT_TRUE(piped.exited(0)) << piped.shown();
    nlohmann::json fromFile = nlohmann::json::parse(file.out);
    nlohmann::json fromPipe = nlohmann::json::parse(piped.out);
    EXPECT_EQ(fromPipe["index"], "/dev/stdin");
    EXPECT_TRUE(fromPipe["manifest"].is_null());
    // What the manifest adds is not known without it; the index's own
    // numbers are those of the file.
    for (const char* known : {"index", "manifest", "documents", "normalization"}) {
        fromFile.erase(known);
        fromPipe.erase(known);
    }
    EXPECT_EQ(fromPipe, fromFile);

    const Ended set = shell("cat S.set | \"$D\" info --json /dev/stdin");
    ASSERT_TRUE(set.exited(0)) << set.shown();
    EXPECT_EQ(nlohmann::json::parse(set.out)["shards"].size(), 2u);
}

// Without a manifest a pipe's documents have no names: said so, with how to
// give them one, and an index of sections is refused as for a file.
TEST_F(PipedIndexCli, APipeHasNoManifestBesideIt) {
    const Ended plain = shell("cat B.idx | \"$D\" match /dev/stdin small/one.txt");
    EXPECT_TRUE(plain.exited(0)) << plain.shown();
    EXPECT_EQ(plain.out, "small/one.txt:\n  exact  document 1\n");
    EXPECT_NE(plain.err.find("no manifest at /dev/stdin.manifest.json (the index /dev/stdin is not a regular file"),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("docindex match --manifest FILE"), std::string::npos) << plain.err;

    const Ended sections = shell("cat A.idx | \"$D\" match /dev/stdin corp/short.txt");
    EXPECT_TRUE(sections.exited(2)) << sections.shown();
    EXPECT_EQ(sections.out, "");
    EXPECT_NE(sections.err.find("the index /dev/stdin holds sections of long documents"), std::string::npos);
    EXPECT_NE(sections.err.find("name its manifest (docindex match --manifest FILE"), std::string::npos)
        << sections.err;
}

// A stream that is not a whole index is refused with the reason a file
// gets, the version word taken from the bytes already read.
TEST_F(PipedIndexCli, AStreamThatIsNotAnIndexIsRefused) {
    struct Case {
        const char* name;
        const char* line;
        int exit;
        const char* said;
    };
    const Case cases[] = {
        {"truncated", "head -c 1000 A.idx | \"$D\" match /dev/stdin corp/short.txt", 2,
         "docindex: cannot load the index /dev/stdin: it is not a complete index file (truncated or corrupt)\n"},
        {"another version", "printf \"\\000\\000\\000\\007\\000\\000\\000\\060xxxxxxxx\" | \"$D\" info /dev/stdin", 2,
         "docindex: cannot load the index /dev/stdin: it is an index of version 7, and this docindex reads"},
        {"empty", "\"$D\" info /dev/stdin < /dev/null", 2,
         "docindex: cannot load the index /dev/stdin: it is empty, not an index file\n"},
        {"text", "printf \"plain words\" | \"$D\" info /dev/stdin", 2,
         "docindex: cannot load the index /dev/stdin: it is not an index file (it holds text)\n"},
        // What follows the last record is part of the file the manifest
        // describes, read from the pipe too.
        {"bytes after the index", "{ cat A.idx; printf x; } | \"$D\" verify --manifest A.idx.manifest.json /dev/stdin",
         1, "/dev/stdin: the manifest A.idx.manifest.json describes an index of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended ended = shell(c.line);
        EXPECT_TRUE(ended.exited(c.exit)) << ended.shown();
        const std::string& told = c.exit == 1 ? ended.out : ended.err;
        EXPECT_EQ(told.compare(0, std::string(c.said).size(), c.said), 0) << told;
    }
}

}  // namespace
