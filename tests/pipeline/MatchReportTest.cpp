// From records to documents: what a person is shown for one input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scan/MatchReport.h"

using namespace docindex::pipeline;

namespace {

// Document 1 is one record; document 2 (also at b2.txt) has sections 3 and 4.
DocumentNames names() {
    return DocumentNames::fromManifest(nlohmann::ordered_json::parse(R"({
        "index": {"normalization": "nfkc-cf-v1"},
        "documents": [
            {"number": 1, "path": "a.txt"},
            {"number": 2, "path": "b.txt", "alsoAt": ["b2.txt"],
             "sections": [{"number": 3, "start": 0, "end": 900}, {"number": 4, "start": 850, "end": 2000}]}
        ]})"));
}

TEST(MatchReport, SectionsAreOneDocumentScoredByTheBestAndExactCopiesAreShownOnce) {
    ScanResult result;
    result.encoding = Encoding::Utf8;
    result.partial = {{4, 70}, {1, 40}, {3, 30}, {9, 20}};
    const MatchReport report = reportOf(result, names(), 0);
    ASSERT_EQ(report.partial.size(), 3u);
    EXPECT_EQ(report.partial[0].document, 2u);
    EXPECT_EQ(report.partial[0].score, 70);
    ASSERT_TRUE(report.partial[0].section.has_value());
    EXPECT_EQ(report.partial[0].section->number, 4u);
    EXPECT_EQ(report.partial[0].sections, 2u);
    EXPECT_EQ(report.partial[0].paths, (std::vector<std::string>{"b.txt", "b2.txt"}));
    EXPECT_EQ(report.partial[1].document, 1u);
    EXPECT_FALSE(report.partial[1].section.has_value());
    // A record the manifest does not know is shown by its own number.
    EXPECT_EQ(report.partial[2].document, 9u);
    EXPECT_TRUE(report.partial[2].paths.empty());

    result.exact = {{2, 200}};
    const MatchReport withExact = reportOf(result, names(), 0);
    ASSERT_EQ(withExact.exact.size(), 1u);
    EXPECT_EQ(withExact.exact[0].paths, (std::vector<std::string>{"b.txt", "b2.txt"}));
    ASSERT_EQ(withExact.partial.size(), 2u);
    EXPECT_EQ(withExact.partial[0].document, 1u);

    const MatchReport top = reportOf(result, names(), 2);
    EXPECT_EQ(top.exact.size(), 1u);
    ASSERT_EQ(top.partial.size(), 1u);
    EXPECT_EQ(top.partial[0].document, 1u);
}

// A whole text scores 100 against its own document's sections and against
// any other document one of whose sections it holds: the share of the whole
// document decides between them.
TEST(MatchReport, EqualScoresAreRankedByTheShareOfTheWholeDocument) {
    const DocumentNames sectioned = DocumentNames::fromManifest(nlohmann::ordered_json::parse(R"({
        "index": {},
        "documents": [
            {"number": 1, "path": "rival.txt", "fingerprints": 0,
             "sections": [{"number": 3, "start": 0, "end": 10, "fingerprints": 200},
                          {"number": 4, "start": 10, "end": 20, "fingerprints": 200}]},
            {"number": 2, "path": "source.txt", "fingerprints": 0,
             "sections": [{"number": 5, "start": 0, "end": 10, "fingerprints": 200},
                          {"number": 6, "start": 10, "end": 20, "fingerprints": 100}]}
        ]})"));
    ScanResult result;
    result.encoding = Encoding::Utf8;
    result.partial = {{3, 100}, {5, 100}, {6, 100}};
    const MatchReport report = reportOf(result, sectioned, 0);
    ASSERT_EQ(report.partial.size(), 2u);
    EXPECT_EQ(report.partial[0].paths[0], "source.txt");
    EXPECT_EQ(report.partial[0].share, 100);
    EXPECT_EQ(report.partial[1].paths[0], "rival.txt");
    EXPECT_EQ(report.partial[1].share, 50);
}

// Windows of one document merge into stretches where they overlap or touch;
// line numbers count the line feeds before each end.
TEST(MatchReport, MatchedWindowsBecomeStretchesWithLines) {
    ScanResult result;
    result.encoding = Encoding::Utf8;
    result.partial = {{3, 50}, {1, 10}};
    result.lineFeeds = {9, 19, 29, 99};  // lines 1: 0-9, 2: 10-19, 3: 20-29, 4: 30-99, 5: 100-
    result.windows = {
        {3, 12, 40}, {4, 30, 60}, {1, 35, 45}, {3, 60, 70}, {3, 150, 160},
    };
    const MatchReport report = reportOf(result, names(), 0);
    ASSERT_EQ(report.partial.size(), 2u);
    const auto& stretches = report.partial[0].stretches;  // document 2, through sections 3 and 4
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].start, 12u);
    EXPECT_EQ(stretches[0].end, 70u);
    EXPECT_EQ(stretches[0].firstLine, 2u);
    EXPECT_EQ(stretches[0].lastLine, 4u);
    EXPECT_EQ(stretches[1].start, 150u);
    EXPECT_EQ(stretches[1].firstLine, 5u);
    EXPECT_EQ(stretches[1].lastLine, 5u);
    ASSERT_EQ(report.partial[1].stretches.size(), 1u);  // document 1's own window
    EXPECT_EQ(report.partial[1].stretches[0].start, 35u);
    EXPECT_EQ(report.partial[1].stretches[0].lastLine, 4u);
}

}  // namespace
