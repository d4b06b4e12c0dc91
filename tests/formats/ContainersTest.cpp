// Containers that lie about what they are, end to end: a zip dressed as an
// Office or OpenDocument file, a package with embedded and foreign members,
// a zip after other bytes, a zip whose local header disagrees with its
// directory. Each holds an exact copy of the registered letter, which must
// be found, or the container says why it could not be
// (tests/extraction/fixtures/make-container-fixtures.py made them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliSupport.h"

namespace {

using namespace clisupport;

const fs::path kContainers = CONTAINER_FIXTURES;

class Containers : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("containers-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "registered");
        fs::copy_file(kContainers / "letter.txt", folder_ / "registered" / "letter.txt");
        const Ended built = run({"build", "-q", "-o", "letter.idx", "registered"});
        ASSERT_TRUE(built.exited(0)) << built.shown();
        const Ended version = run({"--version"});
        for (const char* needed : {"archives", "office", "opendocument"}) {
            if (version.out.find(needed) == std::string::npos) {
                GTEST_SKIP() << "built without " << needed;
            }
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    Ended run(std::vector<std::string> arguments) const {
        Invocation invocation;
        invocation.folder = folder_;
        invocation.arguments = std::move(arguments);
        return runDocindex(invocation);
    }

    // The results of matching one fixture, by input name relative to it.
    struct Matched {
        Ended ended;
        std::vector<nlohmann::json> results;

        const nlohmann::json* operator[](const std::string& name) const {
            for (const auto& result : results) {
                if (result.at("input") == name) {
                    return &result;
                }
            }
            return nullptr;
        }
        std::vector<std::string> inputs() const {
            std::vector<std::string> out;
            for (const auto& result : results) {
                out.push_back(result.at("input").get<std::string>());
            }
            return out;
        }
    };

    Matched match(const std::string& fixture, std::vector<std::string> options = {}) const {
        fs::copy_file(kContainers / fixture, folder_ / fixture, fs::copy_options::overwrite_existing);
        std::vector<std::string> arguments = {"match", "--json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("letter.idx");
        arguments.push_back(fixture);
        Matched matched{run(arguments), {}};
        std::size_t at = 0;
        while (at < matched.ended.out.size()) {
            const std::size_t end = matched.ended.out.find('\n', at);
            matched.results.push_back(nlohmann::json::parse(matched.ended.out.substr(at, end - at)));
            at = end + 1;
        }
        return matched;
    }

    fs::path folder_;
};

bool isExactCopy(const nlohmann::json* result) {
    return result != nullptr && result->at("exact").size() == 1 &&
           result->at("exact")[0].at("path") == "registered/letter.txt";
}

TEST_F(Containers, EveryLyingContainerGivesUpItsCopy) {
    const struct {
        const char* fixture;
        const char* kind;  // the container's kind as reported
        std::vector<std::string> copies;
    } cases[] = {
        // Read as the zip it is: every member opened, the nested zip too.
        {"fake.docx", "zip", {"fake.docx!copy.txt", "fake.docx!nested.zip!inner.txt"}},
        {"no-manifest.odt", "zip", {"no-manifest.odt!copy.txt"}},
        // Packages: their text extracted, their foreign members walked.
        {"embedded.docx", "docx", {"embedded.docx!copy.txt"}},
        {"embedded.odt", "odt", {"embedded.odt!copy.txt"}},
        // Found by the directory at the end: from the file's end, and
        // inside another zip, where the member is held to see its end.
        {"prefixed.zip", "zip", {"prefixed.zip!copy.txt"}},
        {"self-extracting.zip", "zip", {"self-extracting.zip!copy.txt"}},
        {"holds-self-extracting.zip", "zip", {"holds-self-extracting.zip!setup.exe!copy.txt"}},
        // Read by the directory's sizes, not the lying local header's.
        {"lying.zip", "zip", {"lying.zip!copy.txt"}},
        {"descriptors.zip", "zip", {"descriptors.zip!copy.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Matched matched = match(c.fixture);
        EXPECT_TRUE(matched.ended.exited(0)) << matched.ended.shown();
        ASSERT_NE(matched[c.fixture], nullptr) << matched.ended.out;
        EXPECT_EQ(matched[c.fixture]->at("kind"), c.kind);
        EXPECT_EQ(matched[c.fixture]->value("note", std::string()), "");
        for (const std::string& copy : c.copies) {
            EXPECT_TRUE(isExactCopy(matched[copy])) << copy << "\n" << matched.ended.out;
        }
    }
}

TEST_F(Containers, APackageWalksWhatItEmbedsAndNotItsOwnParts) {
    const Matched matched = match("embedded.docx");
    EXPECT_EQ(matched.inputs(),
              (std::vector<std::string>{"embedded.docx!word/embeddings/inner.docx", "embedded.docx!notes.txt",
                                        "embedded.docx!copy.txt", "embedded.docx"}));
    EXPECT_EQ(matched["embedded.docx!word/embeddings/inner.docx"]->at("kind"), "docx");
    EXPECT_EQ(matched["embedded.docx!word/embeddings/inner.docx"]->at("container"), "docx");

    // At the depth limit the package keeps its text and says what it left.
    const Matched shallow = match("embedded.docx", {"--max-depth", "0"});
    ASSERT_EQ(shallow.inputs(), std::vector<std::string>{"embedded.docx"});
    EXPECT_NE(shallow.results[0].value("note", std::string()).find("--max-depth"), std::string::npos)
        << shallow.ended.out;

    // Registered, its members are documents of their own, and verify reads
    // them again through the package.
    fs::create_directories(folder_ / "drop");
    fs::copy_file(kContainers / "embedded.docx", folder_ / "drop" / "embedded.docx");
    const Ended built = run({"build", "-q", "-o", "drop.idx", "drop"});
    ASSERT_TRUE(built.exited(0)) << built.shown();
    const nlohmann::json manifest = nlohmann::json::parse(slurp(folder_ / "drop.idx.manifest.json"));
    std::vector<std::string> paths;
    for (const auto& document : manifest.at("documents")) {
        paths.push_back(document.at("path").get<std::string>());
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"drop/embedded.docx!word/embeddings/inner.docx", "drop/embedded.docx!notes.txt",
                                        "drop/embedded.docx!copy.txt", "drop/embedded.docx"}))
        << manifest.dump(1);
    const Ended verified = run({"verify", "--files", "drop.idx"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown() << verified.out;
}

TEST_F(Containers, AZipTooLargeToBeHeldSaysWhatItCouldNotRead) {
    // Past --max-document-size a zip streams: read by its local headers,
    // the lying member is empty and the zip's directory says so; a zip
    // after other bytes cannot be read so, and says that.
    const std::vector<std::string> small = {"--max-document-size", "300"};
    const Matched lying = match("lying.zip", small);
    ASSERT_NE(lying["lying.zip"], nullptr) << lying.ended.out;
    EXPECT_NE(
        lying["lying.zip"]->value("note", std::string()).find("copy.txt has 0 bytes where the directory says 5381"),
        std::string::npos)
        << lying.ended.out;
    const Matched described = match("descriptors.zip", small);
    EXPECT_TRUE(isExactCopy(described["descriptors.zip!copy.txt"])) << described.ended.out;
    EXPECT_EQ(described["descriptors.zip"]->value("note", std::string()), "");

    const Matched prefixed = match("self-extracting.zip", {"--max-document-size", "1000"});
    ASSERT_EQ(prefixed.results.size(), 1u) << prefixed.ended.out;
    EXPECT_EQ(prefixed.results[0].at("kind"), "zip");
    EXPECT_NE(prefixed.results[0].value("note", std::string()).find("a zip after other bytes, larger than the limit"),
              std::string::npos)
        << prefixed.ended.out;
    EXPECT_NE(prefixed.ended.err.find("a zip after other bytes"), std::string::npos) << prefixed.ended.err;
}

}  // namespace
