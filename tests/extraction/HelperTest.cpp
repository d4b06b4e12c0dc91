// A helper program started on a document (extractInHelper), against a fake
// helper that misbehaves on demand: its answer comes through within the
// limits, and a crash, a hang, a garbled answer or a missing program is an
// error for that document only. The PDF helper itself is tested by
// PdfTest, through the table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "extraction/Extraction.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::Limits;

Extracted run(const std::string& document, const Limits& limits = Limits(), uint64_t memoryLimit = 0,
              const std::string& program = VELBRIN_FAKE_HELPER) {
    Budget budget(limits);
    return docindex::extraction::extractInHelper(program, reinterpret_cast<const unsigned char*>(document.data()),
                                                 document.size(), budget, memoryLimit);
}

TEST(Helper, TheAnswerAndTheLimitsCrossWhole) {
    const std::string text = "caf\xc3\xa9 au lait\n" + std::string(100000, 'x');
    const Extracted echoed = run("echo:" + text);
    EXPECT_EQ(echoed.error, "");
    EXPECT_EQ(echoed.text, text);

    Limits limits;
    limits.maxTextBytes = 12345;
    limits.maxTime = std::chrono::milliseconds(90000);
    const Extracted arguments = run("arguments", limits, 777);
    EXPECT_EQ(arguments.error, "");
    // The time left is what remains of the limit when the helper starts.
    EXPECT_EQ(arguments.text.rfind("--max-text-bytes 12345 --time-limit-ms 90000 --time-left-ms ", 0), 0u)
        << arguments.text;
    EXPECT_NE(arguments.text.find(" --memory-limit 777"), std::string::npos) << arguments.text;
}

// A helper cannot make the caller hold more than the text limit, and a cut
// falls at a character's start.
TEST(Helper, AnAnswerPastTheTextLimitIsCut) {
    Limits limits;
    limits.maxTextBytes = 1000;
    const Extracted flooded = run("flood", limits);
    EXPECT_EQ(flooded.error, "");
    EXPECT_EQ(flooded.text, std::string(1000, 'a'));
    EXPECT_TRUE(flooded.truncated);

    limits.maxTextBytes = 3;
    const Extracted cut = run("echo:ab\xc3\xa9", limits);
    EXPECT_EQ(cut.text, "ab");
    EXPECT_TRUE(cut.truncated);
}

TEST(Helper, FailuresAreErrorsForTheDocument) {
    const struct {
        const char* document;
        uint64_t memoryLimit;
        std::string error;
    } cases[] = {
        {"crash", 0, "the extractor failed on this file (Aborted)"},
        {"crash", 1ULL << 40, "the extractor failed on this file (Aborted, perhaps out of the memory allowed)"},
        {"garble", 0, "the extractor failed on this file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.document, Limits(), c.memoryLimit).error, c.error) << c.document;
    }
    Limits limits;
    limits.maxTime = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const Extracted late = run("hang", limits);
    EXPECT_EQ(late.error, "took longer than the limit of 0.3 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A helper killed at the deadline (a page that never ends) leaves the text
// of the pages it sent before; one that answers in time gives the text of
// its progress and its answer together.
TEST(Helper, ProgressBeforeTheDeadlineIsKept) {
    Limits limits;
    limits.maxTime = std::chrono::milliseconds(200);
    const Extracted killed = run("progress:page one\npage two", limits);
    EXPECT_EQ(killed.error, "took longer than the limit of 0.2 s");
    EXPECT_EQ(killed.text, "page one\npage two");

    limits.maxTextBytes = 6;
    const Extracted held = run("progress:page one", limits);
    EXPECT_EQ(held.text, "page o");
    EXPECT_TRUE(held.truncated);
}

TEST(Helper, AMissingProgramSaysSo) {
    const Extracted missing = run("echo:x", Limits(), 0, "/nonexistent/velbrin-pdf-text");
    EXPECT_EQ(missing.error,
              "text not extracted: its helper program /nonexistent/velbrin-pdf-text is missing (No such file or "
              "directory): matched by its bytes only");
    EXPECT_EQ(missing.text, "");
}

// Helpers started from several threads at once each answer for their own
// document, and none inherits another's document or pipe (whose reader
// would wait for this helper's end): a helper sees no descriptor that one
// started alone does not.
TEST(Helper, ThreadsGetTheirOwnAnswers) {
    const std::string alone = run("descriptors").text;
    std::vector<std::string> answers(8);
    std::vector<std::string> descriptors(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                answers[i] = run("echo:" + std::to_string(i)).text;
                descriptors[i] = run("descriptors").text;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], std::to_string(i));
        EXPECT_EQ(descriptors[i], alone) << "inherited descriptors";
    }
}

}  // namespace
