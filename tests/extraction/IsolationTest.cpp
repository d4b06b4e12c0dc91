// An extractor run in a child process: its answer comes through whole, and a
// crash, a hang or a runaway allocation in it is an error for that document
// only.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::extractIsolated;
using docindex::extraction::Limits;

#if defined(__unix__)

TEST(Isolation, TheChildsAnswerComesThroughWhole) {
    Limits limits;
    Budget budget(limits);
    std::string text;
    // The lines add up to 268,890 bytes, more than the 64 KiB a Linux pipe holds by default, so an
    // answer passed back in pieces has to be joined without loss.
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + " \xc3\xa9\n";
    }
    const Extracted extracted = extractIsolated(
        [&] {
            Extracted out;
            out.text = text;
            out.truncated = true;
            // Text, the truncated flag and an error are set together, since an error must not cost
            // the text found before it.
            out.error = "an error with text";
            return out;
        },
        budget, 0);
    EXPECT_EQ(extracted.text, text);
    EXPECT_TRUE(extracted.truncated);
    EXPECT_EQ(extracted.error, "an error with text");
}

TEST(Isolation, TheChildsTextIsHeldToTheLimitAtACharacterBoundary) {
    Limits limits;
    // The two bytes of \xc3\xa9 sit at offsets 3 and 4, so a cut at 4 would split the character
    // and the text ends at 3. The callback ignores the limit, which leaves the cut to
    // extractIsolated.
    limits.maxTextBytes = 4;
    Budget budget(limits);
    const Extracted extracted = extractIsolated(
        [] {
            Extracted out;
            out.text = "abc\xc3\xa9z";
            return out;
        },
        budget, 0);
    EXPECT_EQ(extracted.text, "abc");
    EXPECT_TRUE(extracted.truncated);
}

TEST(Isolation, ACrashAHangOrARunawayAllocationIsAnErrorForTheDocument) {
    {
        SCOPED_TRACE("a crash");
        Limits limits;
        Budget budget(limits);
        const Extracted extracted = extractIsolated(
            []() -> Extracted {
                // The signal's default action ends the process, so the return below only satisfies
                // the compiler.
                std::raise(SIGSEGV);
                return Extracted();
            },
            budget, 0);
        EXPECT_NE(extracted.error.find("the extractor failed on this file"), std::string::npos) << extracted.error;
        EXPECT_EQ(extracted.text, "");
    }
    {
        SCOPED_TRACE("a hang, killed at the deadline");
        Limits limits;
        limits.maxTime = std::chrono::milliseconds(200);
        Budget budget(limits);
        const Extracted extracted = extractIsolated(
            []() -> Extracted {
                // The loop never looks at the budget, so it has to be ended from outside. With no
                // return statement, the lambda needs its declared return type to give an
                // Extracted.
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            },
            budget, 0);
        EXPECT_EQ(extracted.error, "took longer than the limit of 0.2 s");
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    {
        SCOPED_TRACE("an allocation past the bound");
        Limits limits;
        Budget budget(limits);
        const Extracted extracted = extractIsolated(
            [] {
                // 1 GiB: past the bound, and within what a 32-bit vector may hold.
                std::vector<char> huge(std::size_t{1} << 30, 'x');
                Extracted out;
                // Reading the last element makes the answer depend on the vector, so the
                // allocation cannot be dropped as unused.
                out.text = std::string(1, huge[huge.size() - 1]);
                return out;
            },
            budget, std::size_t{256} << 20);
        EXPECT_EQ(extracted.error, "ran out of the memory allowed for extraction");
    }
#endif
}

#endif

}  // namespace
