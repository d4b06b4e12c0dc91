// The PDF extractor against files LibreOffice made (fixtures/pdf, see
// make-pdf-fixtures.sh) and damaged copies of them: the text comes page by
// page in reading order, and every bad file is an error for that file only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::Format;
using docindex::extraction::Limits;
using Bytes = std::vector<unsigned char>;

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(VELBRIN_EXTRACTION_FIXTURES) + "/pdf/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the extractor is not built, every test skips before calling this.
Extracted extract(const Bytes& bytes, Budget& budget) {
#if defined(VELBRIN_HAVE_PDF)
    return docindex::extraction::extractText(Format::named("pdf"), bytes.data(), bytes.size(), budget);
#else
    (void)bytes;
    (void)budget;
    return Extracted();
#endif
}

Extracted extract(const Bytes& bytes, const Limits& limits = Limits()) {
    Budget budget(limits);
    return extract(bytes, budget);
}

// Line ends and runs of spaces as one space, to compare running text.
std::string flattened(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (space && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out += space ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

const char kFirstPage[] = "Copper kettles hummed on the first page of the almanac.";
const char kSecondPage[] = "Migrating geese crossed the second page before the thaw.";

class PdfTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VELBRIN_HAVE_PDF)
        GTEST_SKIP() << "built without the PDF extractor";
#endif
    }
};

TEST_F(PdfTest, PagesComeInOrderOneLineFeedApart) {
    const Extracted one = extract(fixture("one-page.pdf"));
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(one.text, "The lighthouse keeper wrote every storm into a narrow ledger.");
    EXPECT_FALSE(one.truncated);

    const Extracted two = extract(fixture("two-pages.pdf"));
    EXPECT_EQ(two.error, "");
    EXPECT_EQ(two.text, std::string(kFirstPage) + "\n" + kSecondPage);
}

// Two justified columns: the first column's paragraph comes whole before
// the second's, not interleaved line by line, and without padding spaces.
TEST_F(PdfTest, ColumnsAreReadOneAfterTheOther) {
    const Extracted columns = extract(fixture("two-columns.pdf"));
    ASSERT_EQ(columns.error, "");
    const std::string first =
        "Along the northern coast the fishing villages kept their boats in sheds above the tide line, and every "
        "winter the nets were mended by lamplight while the wind worked at the shutters. The oldest families still "
        "counted the seasons by the arrival of the herring, which came earlier each decade.";
    const std::string second =
        "Inland the orchards told a different story: frost came late, blossom came early, and the cider presses "
        "stood idle for weeks while the growers argued about whether to plant new varieties or wait for the old "
        "trees to recover from the drought.";
    EXPECT_EQ(flattened(columns.text), first + " " + second);
    EXPECT_EQ(columns.text.find("  "), std::string::npos) << columns.text;
    EXPECT_EQ(columns.text.find("\n\n"), std::string::npos) << columns.text;
}

TEST_F(PdfTest, EncryptedNeedsAPassword) {
    const Extracted locked = extract(fixture("encrypted.pdf"));
    EXPECT_EQ(locked.error, "encrypted PDF: a password is needed");
    EXPECT_EQ(locked.text, "");
}

// A scanned page has no text: not an error, the bytes still match.
TEST_F(PdfTest, PageWithoutTextGivesNoText) {
    const Extracted scan = extract(fixture("no-text.pdf"));
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(scan.text, "");
    EXPECT_FALSE(scan.truncated);
}

// Damaged files: each is an error or recovered text, never a crash.
TEST_F(PdfTest, DamagedFilesAreErrorsOrRecovered) {
    const Bytes whole = fixture("two-pages.pdf");
    const std::string text(whole.begin(), whole.end());
    ASSERT_GT(whole.size(), 2000u);
    struct Case {
        const char* name;
        Bytes bytes;
        bool mustFail;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Bytes(), true});
    cases.push_back({"not a PDF", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, true});
    cases.push_back({"header only", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'}, true});
    cases.push_back({"first 100 bytes", Bytes(whole.begin(), whole.begin() + 100), true});
    for (const std::size_t keep : {whole.size() / 2, whole.size() - 200, whole.size() - 20}) {
        cases.push_back({"truncated", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)), false});
    }
    // The cross-reference table's offsets all wrong: poppler rebuilds it
    // from the objects.
    Bytes shifted = whole;
    const std::size_t xref = text.rfind("\nxref");
    ASSERT_NE(xref, std::string::npos);
    for (std::size_t i = xref; i < shifted.size(); ++i) {
        if (shifted[i] >= '1' && shifted[i] <= '8') {
            ++shifted[i];
        }
    }
    cases.push_back({"cross-references shifted", shifted, false});
    // Every stream's data overwritten in the middle.
    Bytes scribbled = whole;
    for (std::size_t at = text.find("stream\n"); at != std::string::npos; at = text.find("stream\n", at + 1)) {
        for (std::size_t i = at + 20; i < at + 60 && i < scribbled.size(); ++i) {
            scribbled[i] = static_cast<unsigned char>(i * 37);
        }
    }
    cases.push_back({"streams scribbled", scribbled, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted damaged = extract(c.bytes);
        if (c.mustFail || !damaged.error.empty()) {
            EXPECT_EQ(damaged.error.rfind("not a readable PDF", 0), 0u) << damaged.error;
            EXPECT_EQ(damaged.text, "");
        }
    }
    // A file that lost its last line, the pointer to its cross-references,
    // is still read: poppler rebuilds them.
    const std::size_t pointer = text.rfind("startxref");
    ASSERT_NE(pointer, std::string::npos);
    const Extracted cut = extract(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pointer)));
    EXPECT_EQ(cut.error, "");
    EXPECT_EQ(cut.text, std::string(kFirstPage) + "\n" + kSecondPage);
}

// The limit cuts anywhere, the line feed between pages included; the text
// so far is kept.
TEST_F(PdfTest, TextStopsAtTheLimit) {
    const Bytes two = fixture("two-pages.pdf");
    const std::string whole = std::string(kFirstPage) + "\n" + kSecondPage;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, sizeof kFirstPage - 1, sizeof kFirstPage,
                                    whole.size() - 1, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(limit);
        Limits limits;
        limits.maxTextBytes = limit;
        const Extracted cut = extract(two, limits);
        EXPECT_EQ(cut.error, "");
        EXPECT_EQ(cut.text, whole.substr(0, limit));
        EXPECT_EQ(cut.truncated, limit < whole.size());
    }
}

TEST_F(PdfTest, DeadlineIsCheckedBeforeEachPage) {
    Limits limits;
    limits.maxTime = std::chrono::milliseconds(0);
    Budget budget(limits);
    while (!budget.deadline.passed()) {
    }
    const Bytes two = fixture("two-pages.pdf");
    const Extracted late = extract(two, budget);
    EXPECT_EQ(late.error, "took longer than the limit of 0 s");
    EXPECT_EQ(late.text, "");
}

// Documents read on several threads at once each get their own text, and
// a failure on one thread reports its own reason.
TEST_F(PdfTest, ThreadsReadTheirOwnDocuments) {
    const Bytes two = fixture("two-pages.pdf");
    const Bytes broken(two.begin(), two.begin() + 100);
    const std::string whole = std::string(kFirstPage) + "\n" + kSecondPage;
    std::vector<Extracted> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                results[i] = extract(i % 2 == 0 ? two : broken);
                if (i % 2 == 0 ? results[i].text != whole : results[i].error.empty()) {
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(results[i].error, "");
            EXPECT_EQ(results[i].text, whole);
        } else {
            EXPECT_EQ(results[i].error.rfind("not a readable PDF", 0), 0u) << results[i].error;
        }
    }
}

}  // namespace
