// A registered PDF found again in the forms its text travels in: its DOCX
// original, a paragraph quoted in a web page, in a DOCX attached to a mail,
// and in a text inside a zip inside a tarball.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "content/Extractors.h"

namespace {

using namespace clisupport;

const fs::path kFixtures = FORMAT_FIXTURES;

// True only if each extractor the fixtures need is built in. They nest, so one missing reader can
// hide a text further in: the mail's attachment needs both email and office.
bool hasAllExtractors() {
    const std::vector<std::string> built = docindex::pipeline::builtInExtractors();
    for (const char* needed : {"pdf", "office", "html", "email", "archives"}) {
        if (std::find(built.begin(), built.end(), needed) == built.end()) {
            return false;
        }
    }
    return true;
}

// Gives each test a folder of its own with a fresh index, formats.idx, of two registered PDFs: the
// contract to be found and an unrelated one that must not be.
class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything is created. After a skip TearDown still runs, with folder_ still
        // empty.
        if (!hasAllExtractors()) {
            GTEST_SKIP() << "built without every extractor";
        }
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        folder_ = fs::temp_directory_path() / ("formats-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a folder of the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "registered");
        fs::copy_file(kFixtures / "contract.pdf", folder_ / "registered" / "contract.pdf");
        fs::copy_file(kFixtures / "unrelated.pdf", folder_ / "registered" / "unrelated.pdf");
        // The folder is given by its relative name, which is why the tests expect paths such as
        // registered/contract.pdf.
        const Ended built = run({"build", "-q", "-o", "formats.idx", "registered"});
        ASSERT_TRUE(built.exited(0)) << built.shown();
    }
    void TearDown() override { fs::remove_all(folder_); }

    Ended run(std::vector<std::string> arguments) const {
        Invocation invocation;
        invocation.folder = folder_;
        invocation.arguments = std::move(arguments);
        return runDocindex(invocation);
    }

    // One JSON object per content, by input name.
    std::vector<nlohmann::json> matchJson(const std::string& fixture) const {
        // The fixture is read where it lies, so input names start with the fixture folder's path;
        // resultFor therefore compares only their ends.
        const Ended ended = run({"match", "--json", "formats.idx", (kFixtures / fixture).string()});
        // EXPECT and not ASSERT, which returns without a value and so cannot be used in a function
        // that returns one.
        EXPECT_TRUE(ended.exited(0)) << ended.shown();
        std::vector<nlohmann::json> results;
        std::size_t at = 0;
        // Takes one object per line and relies on a newline after each. For "{}\n{}\n" the lines
        // start at 0 and 3, and at = 6 ends the loop.
        while (at < ended.out.size()) {
            const std::size_t end = ended.out.find('\n', at);
            results.push_back(nlohmann::json::parse(ended.out.substr(at, end - at)));
            at = end + 1;
        }
        return results;
    }

    fs::path folder_;
};

// Returns the first result whose input name ends in the suffix, or null. The pointer leads into
// the caller's vector, which must outlive it.
const nlohmann::json* resultFor(const std::vector<nlohmann::json>& results, const std::string& suffix) {
    for (const auto& result : results) {
        const std::string input = result.at("input").get<std::string>();
        // The length is compared first, because the subtraction would wrap for a name shorter than
        // the suffix.
        if (input.size() >= suffix.size() && input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return &result;
        }
    }
    return nullptr;
}

// The partial match of the registered contract, or -1.
int contractScore(const nlohmann::json& result) {
    for (const auto& match : result.at("partial")) {
        if (match.at("path").get<std::string>() == "registered/contract.pdf") {
            return match.at("score").get<int>();
        }
    }
    // Below every leastScore, so a contract that was not matched at all fails the same comparison
    // as a weak match.
    return -1;
}

TEST_F(Formats, TheRegisteredPdfIsFoundInEveryFormItsTextTravelsIn) {
    struct Case {
        const char* fixture;
        const char* content;  // the result that must match, by the end of its name
        const char* kind;
        const char* container;  // "" for the input itself
        int leastScore;
    };
    // The DOCX holds the whole contract; the others one of its fourteen
    // paragraphs, about a quarter of one of the contract's four sections.
    const Case cases[] = {
        {"contract.docx", "contract.docx", "docx", "", 60},
        {"page.html", "page.html", "html", "", 15},
        {"mail.eml", "mail.eml!excerpt.docx", "docx", "email", 15},
        {"bundle.tar.gz", "bundle.tar.gz!drop/inner.zip!notes.txt", "text", "zip", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::vector<nlohmann::json> results = matchJson(c.fixture);
        const nlohmann::json* result = resultFor(results, c.content);
        // Must be an ASSERT, since the lines below dereference the result.
        ASSERT_NE(result, nullptr) << "no result for " << c.content;
        EXPECT_EQ(result->at("kind"), c.kind);
        // An input that lies in no container may lack the field; the default then equals the empty
        // string in the table.
        EXPECT_EQ(result->value("container", std::string()), c.container);
        // The same words in another format are other bytes, so only a partial match may be
        // reported.
        EXPECT_TRUE(result->at("exact").empty()) << result->dump();
        EXPECT_GE(contractScore(*result), c.leastScore) << result->dump();
        for (const auto& match : result->at("partial")) {
            EXPECT_NE(match.at("path"), "registered/unrelated.pdf") << result->dump();
        }
    }
}

TEST_F(Formats, AnIdenticalPdfIsAnExactMatchByItsBytes) {
    const std::vector<nlohmann::json> results = matchJson("contract.pdf");
    // A PDF without members gives one result, and the count is checked before results[0] is read.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("kind"), "pdf");
    ASSERT_EQ(results[0].at("exact").size(), 1u);
    EXPECT_EQ(results[0].at("exact")[0].at("path"), "registered/contract.pdf");
}

TEST_F(Formats, ContainersComeAfterTheirMembersAndEachIsReported) {
    const std::vector<nlohmann::json> results = matchJson("bundle.tar.gz");
    std::vector<std::string> inputs;
    for (const auto& result : results) {
        inputs.push_back(result.at("input").get<std::string>());
    }
    const std::string bundle = (kFixtures / "bundle.tar.gz").string();
    // Comparing whole vectors checks the order and that nothing else is reported. The gzip and tar
    // layers share one name and one result.
    EXPECT_EQ(inputs, (std::vector<std::string>{bundle + "!drop/inner.zip!notes.txt", bundle + "!drop/inner.zip",
                                                 bundle}));
    EXPECT_EQ(results[1].at("kind"), "zip");
}

TEST_F(Formats, ExplainShowsWhereInTheExtractedTextTheMatchLies) {
    const Ended ended = run({"match", "--explain", "formats.idx", (kFixtures / "page.html").string()});
    ASSERT_TRUE(ended.exited(0)) << ended.shown();
    EXPECT_NE(ended.out.find("(html)"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("registered/contract.pdf"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("text bytes "), std::string::npos) << ended.out;

    // The stretch shown is a piece of the quoted paragraph (its start and
    // end, for a long one): its offsets are offsets in the extracted text.
    const Ended json = run({"match", "--json", "--explain", "formats.idx", (kFixtures / "page.html").string()});
    ASSERT_TRUE(json.exited(0)) << json.shown();
    // Parsed whole, without splitting into lines, because the page yields a single object.
    const nlohmann::json result = nlohmann::json::parse(json.out);
    ASSERT_FALSE(result.at("partial").empty()) << json.out;
    const nlohmann::json& matched = result.at("partial")[0].at("matched");
    ASSERT_FALSE(matched.empty()) << json.out;
    const std::string excerpt = matched[0].at("text").get<std::string>();
    // A very short excerpt could occur in the paragraph by chance and would prove little.
    ASSERT_GT(excerpt.size(), 40u) << json.out;
    const std::string paragraph = slurp(kFixtures / "paragraph.txt");
    // A long stretch is shown as start, " ... " and end. For "abc ... xyz" the cut is 3 and the
    // end begins at 3 + 5 = 8. Without the mark, cut is npos and substr takes the whole excerpt.
    const std::size_t cut = excerpt.find(" ... ");
    EXPECT_NE(paragraph.find(excerpt.substr(0, cut)), std::string::npos) << excerpt;
    if (cut != std::string::npos) {
        EXPECT_NE(paragraph.find(excerpt.substr(cut + 5)), std::string::npos) << excerpt;
    }
}

TEST_F(Formats, RegisteringContainersRegistersTheirMembersToo) {
    // A second folder and index, without the contract PDF, so that a match below can only come
    // from the containers' members.
    fs::create_directories(folder_ / "drop");
    fs::copy_file(kFixtures / "bundle.tar.gz", folder_ / "drop" / "bundle.tar.gz");
    fs::copy_file(kFixtures / "mail.eml", folder_ / "drop" / "mail.eml");
    const Ended built = run({"build", "-q", "-o", "drop.idx", "drop"});
    ASSERT_TRUE(built.exited(0)) << built.shown();
    const nlohmann::json manifest = nlohmann::json::parse(slurp(folder_ / "drop.idx.manifest.json"));
    // Sets, because this test asks only which paths and kinds are present, not their order or
    // number.
    std::set<std::string> kinds;
    std::set<std::string> paths;
    for (const auto& document : manifest.at("documents")) {
        paths.insert(document.at("path").get<std::string>());
        kinds.insert(document.at("kind").get<std::string>());
    }
    EXPECT_TRUE(paths.count("drop/bundle.tar.gz!drop/inner.zip!notes.txt")) << manifest.dump(1);
    EXPECT_TRUE(paths.count("drop/mail.eml!excerpt.docx")) << manifest.dump(1);
    EXPECT_TRUE(kinds.count("email") && kinds.count("docx") && kinds.count("zip")) << manifest.dump(1);
    // The registered paragraph is found through the tarball's text member.
    const Ended matched = run({"match", "drop.idx", (kFixtures / "paragraph.txt").string()});
    EXPECT_TRUE(matched.exited(0)) << matched.shown();
    EXPECT_NE(matched.out.find("drop/bundle.tar.gz!drop/inner.zip!notes.txt"), std::string::npos) << matched.out;
    // And verify reads the members through their containers.
    const Ended verified = run({"verify", "--files", "drop.idx"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown() << verified.out;
}

}  // namespace
