// Every input is bounded, whatever it is: a device or a FIFO stops at the
// size limit or the deadline, is reported as cut short, and the inputs after
// it still get their results in order; a content cut short is never an exact
// match, and a build registers neither it nor its members, nor a file that
// changed while it was read. A document stopped at its deadline keeps the
// text extracted before it, with one thread or several.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "content/Extractors.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace clisupport;

namespace {

// Every run is under a watchdog: a bound that does not hold fails the test
// rather than hanging it.
constexpr const char* kWatchdog = "/usr/bin/timeout";

bool extracts(const std::string& extractor) {
    const std::vector<std::string> extractors = docindex::pipeline::builtInExtractors();
    return std::find(extractors.begin(), extractors.end(), extractor) != extractors.end();
}

class InputBounds : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-input-bounds");
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {},
              const std::string& program = DOCINDEX_BINARY) const {
        std::vector<std::string> watched = {"-s", "KILL", "30", program};
        watched.insert(watched.end(), arguments.begin(), arguments.end());
        Invocation invocation{root_, std::move(watched), std::move(environment), ""};
        invocation.program = kWatchdog;
        return runDocindex(invocation);
    }

    json manifestOf(const std::string& index) const { return json::parse(slurp(root_ / (index + ".manifest.json"))); }

    static std::vector<std::string> registered(const json& manifest) {
        std::vector<std::string> paths;
        for (const json& document : manifest.at("documents")) {
            paths.push_back(document.at("path").get<std::string>());
        }
        return paths;
    }

    // A tar (written by python3's tarfile) of a short member, then a long
    // one: its first bytes hold the whole of the short one.
    void makeTar(const std::string& name) const {
        spit(root_ / "short.part", prose(31, 1500));
        spit(root_ / "long.part", prose(32, 60000));
        const std::string command = "cd '" + root_.string() + "' && python3 -c \"import tarfile\nwith tarfile.open('" +
                                    name +
                                    "', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                                    "    t.add('short.part', 'short.txt')\n    t.add('long.part', 'long.txt')\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::remove(root_ / "short.part");
        fs::remove(root_ / "long.part");
    }

    fs::path root_;
};

TEST_F(InputBounds, AnEndlessOrSilentInputIsCutShortAndTheRunGoesOnInOrder) {
    spit(root_ / "corp" / "doc.txt", prose(1, 3000));
    ASSERT_TRUE(run({"build", "-q", "-o", "a.idx", "corp"}).exited(0));
    ASSERT_EQ(mkfifo((root_ / "silent").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> bound;
        std::string input;
        std::string note;
    } cases[] = {
        {{"--max-input-size", "1MiB"}, "/dev/zero", "cut short: larger than the limit of 1 MiB (--max-input-size)"},
        {{"--extract-timeout", "0.2"},
         "/dev/zero",
         "cut short: took longer than the limit of 0.2 s (--extract-timeout)"},
        // A FIFO no one writes: neither its open nor its read waits past the deadline.
        {{"--extract-timeout", "0.2"}, "silent", "cut short: took longer than the limit of 0.2 s (--extract-timeout)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.bound[0]);
        std::vector<std::string> arguments = {"match"};
        arguments.insert(arguments.end(), c.bound.begin(), c.bound.end());
        arguments.insert(arguments.end(), {"a.idx", c.input, "corp/doc.txt"});
        const auto start = std::chrono::steady_clock::now();
        const Ended ended = run(arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(ended.exited(2)) << ended.shown();
        EXPECT_NE(ended.err.find("docindex: " + c.input + ": " + c.note + "\n"), std::string::npos) << ended.err;
        // Its line first, then the next input's result.
        EXPECT_EQ(std::count(ended.out.begin(), ended.out.end(), '\n'), 3) << ended.out;
        EXPECT_EQ(ended.out.rfind(c.input + ": no match", 0), 0u) << ended.out;
        EXPECT_NE(ended.out.find("\ncorp/doc.txt:\n  exact  corp/doc.txt\n"), std::string::npos) << ended.out;
    }
}

// The part read of an input can be a registered document whole: its digest
// is that document's, but the input is not.
TEST_F(InputBounds, ACutShortCopyIsMatchedInPartNeverExactly) {
    const std::string document = prose(2, 3000);
    spit(root_ / "corp" / "doc.txt", document);
    spit(root_ / "longer.txt", document + prose(3, 3000));
    ASSERT_TRUE(run({"build", "-q", "-o", "a.idx", "corp"}).exited(0));
    const Ended ended =
        run({"match", "--json", "--max-input-size", std::to_string(document.size()), "a.idx", "longer.txt"});
    EXPECT_TRUE(ended.exited(2)) << ended.shown();
    const json result = json::parse(ended.out);
    EXPECT_EQ(result.at("bytes"), document.size());
    EXPECT_EQ(result.at("note"),
              "cut short: larger than the limit of " + std::to_string(document.size()) + " bytes (--max-input-size)");
    EXPECT_EQ(result.at("exact"), json::array());
    ASSERT_EQ(result.at("partial").size(), 1u) << ended.out;
    EXPECT_EQ(result.at("partial")[0].at("path"), "corp/doc.txt");
    EXPECT_EQ(result.at("partial")[0].at("score"), 100);
}

// A file past 4 GiB (sparse, made by coreutils' truncate) opens and is read
// like any other, by a 32-bit build too: cut short at the limit, not refused
// for a size its offsets could not hold.
TEST_F(InputBounds, AFilePastFourGiBIsReadLikeAnyOther) {
    spit(root_ / "corp" / "doc.txt", prose(8, 3000));
    ASSERT_TRUE(run({"build", "-q", "-o", "a.idx", "corp"}).exited(0));
    const std::string command = "truncate -s 5368709123 '" + (root_ / "huge.bin").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Ended ended = run({"match", "--json", "--max-input-size", "1024", "a.idx", "huge.bin"});
    EXPECT_TRUE(ended.exited(2)) << ended.shown();
    EXPECT_EQ(ended.err, "docindex: huge.bin: cut short: larger than the limit of 1024 bytes (--max-input-size)\n");
    const json result = json::parse(ended.out);
    EXPECT_EQ(result.at("bytes"), 1024);
    EXPECT_EQ(result.at("kind"), "binary");
}

TEST_F(InputBounds, ABuildRegistersNoInputCutShortNorAnyOfItsMembers) {
    spit(root_ / "corp" / "small.txt", prose(4, 2000));
    spit(root_ / "corp" / "big.txt", prose(5, 50000));
    makeTar("corp/pack.tar");
    const Ended built = run({"build", "-q", "--max-input-size", "20000", "-o", "a.idx", "corp"});
    EXPECT_TRUE(built.exited(2)) << built.shown();
    for (const char* input : {"corp/big.txt", "corp/pack.tar"}) {
        EXPECT_NE(built.err.find("docindex: cannot read " + std::string(input) +
                                 ": cut short: larger than the limit of 20000 bytes (--max-input-size)"),
                  std::string::npos)
            << built.err;
    }
    const json manifest = manifestOf("a.idx");
    EXPECT_EQ(registered(manifest), std::vector<std::string>{"corp/small.txt"});
    if (!extracts("archives")) {
        return;
    }
    // The tar's first member was read whole before the cut; it goes with its tar.
    bool shortSkipped = false;
    for (const json& skipped : manifest.at("skipped")) {
        shortSkipped = shortSkipped || (skipped.at("path") == "corp/pack.tar!short.txt" &&
                                        skipped.at("reason").get<std::string>().rfind(
                                            "not registered, as its input was not: cut short", 0) == 0);
    }
    EXPECT_TRUE(shortSkipped) << manifest.at("skipped").dump();
}

#ifdef DOCINDEX_HOOKS_BINARY
// The test copy of the tool changes the file after its first piece is read,
// as a program writing it meanwhile would.
TEST_F(InputBounds, AFileThatChangesWhileItIsReadIsNotRegistered) {
    spit(root_ / "corp" / "a.txt", prose(6, 3000));
    const std::string b = prose(7, 3000);
    const std::string size = std::to_string(b.size());
    const std::string more = std::to_string(b.size() + 1);
    makeTar("corp/pack.tar");
    const struct {
        std::string change;
        std::string input;
        std::string reason;
    } cases[] = {
        {"grow", "corp/b.txt",
         "changed while it was read: " + size + " bytes when opened, " + more + " read, " + more + " now"},
        {"shrink", "corp/b.txt", "changed while it was read: " + size + " bytes when opened, " + size + " read, 1 now"},
        {"touch", "corp/b.txt", "changed while it was read: modified since it was opened"},
        // Its members are read before it ends: they go with it.
        {"grow", "corp/pack.tar", "changed while it was read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change + " " + c.input);
        spit(root_ / "corp" / "b.txt", b);
        const Ended built = run({"build", "-q", "-o", "a.idx", "corp"},
                                {{"DOCINDEX_FAULT_CHANGE_INPUT", c.change + ":" + c.input}}, DOCINDEX_HOOKS_BINARY);
        EXPECT_TRUE(built.exited(2)) << built.shown();
        EXPECT_NE(built.err.find("docindex: cannot read " + c.input + ": " + c.reason), std::string::npos) << built.err;
        const std::vector<std::string> paths = registered(manifestOf("a.idx"));
        EXPECT_NE(std::find(paths.begin(), paths.end(), "corp/a.txt"), paths.end());
        for (const std::string& path : paths) {
            EXPECT_NE(path.rfind(c.input, 0), 0u) << path;
        }
    }
    // Unchanged, every file is registered (a tar with its two members).
    const Ended still = run({"build", "-q", "-o", "a.idx", "corp"}, {}, DOCINDEX_HOOKS_BINARY);
    EXPECT_TRUE(still.exited(0)) << still.shown();
    EXPECT_EQ(registered(manifestOf("a.idx")).size(), extracts("archives") ? 5u : 3u);
}
#endif

// A PDF written from the format's syntax: pages of prose, each drawing the
// same long run of lines after its text, so that every page takes poppler a
// few milliseconds.
std::string slowPdf(std::size_t pages) {
    std::vector<std::string> objects = {"", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "0 0 m 1 1 l S\n";
    }
    objects.push_back("<< /Length " + std::to_string(lines.size()) + " >>\nstream\n" + lines + "endstream");
    std::string kids;
    for (std::size_t page = 0; page < pages; ++page) {
        std::string body = "BT /F1 10 Tf 50 750 Td 12 TL\n";
        const std::string text = prose(static_cast<unsigned>(100 + page), 480);
        for (std::size_t at = 0; at < text.size(); at += 80) {
            std::string line = text.substr(at, 80);
            std::replace(line.begin(), line.end(), '\n', ' ');
            body += "(" + line + ") '\n";
        }
        body += "ET\n";
        objects.push_back("<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "endstream");
        const std::size_t contents = objects.size();
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
            ">> /Contents [" +
            std::to_string(contents) + " 0 R 4 0 R] >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The helper stops at the deadline between pages and answers with the pages
// it has, and sends each page's text as it goes; it was killed at that same
// moment, before it could answer, and its text was lost.
TEST_F(InputBounds, ADocumentStoppedAtItsDeadlineKeepsItsTextWhateverTheThreads) {
    if (!extracts("pdf")) {
        GTEST_SKIP() << "no PDF extraction in this build";
    }
    // About 12 ms a page, 2 s in all: the deadline leaves the helper time to
    // start (slower under a sanitizer) and to extract some pages, not all.
    // The first three pages are a registered document of their own.
    spit(root_ / "corp" / "first.pdf", slowPdf(3));
    spit(root_ / "long.pdf", slowPdf(160));
    ASSERT_TRUE(run({"build", "-q", "-o", "a.idx", "corp"}).exited(0));
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const Ended ended = run({"match", "--json", "-j", jobs, "--extract-timeout", "0.8", "a.idx", "long.pdf"});
        EXPECT_TRUE(ended.exited(2)) << ended.shown();
        const json result = json::parse(ended.out);
        EXPECT_EQ(result.at("note"), "took longer than the limit of 0.8 s");
        EXPECT_EQ(result.at("exact"), json::array());
        ASSERT_EQ(result.at("partial").size(), 1u) << ended.out;
        EXPECT_EQ(result.at("partial")[0].at("path"), "corp/first.pdf");
        EXPECT_EQ(result.at("partial")[0].at("score"), 100);
    }
}

}  // namespace
