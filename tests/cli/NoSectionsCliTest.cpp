// docindex build --no-sections as a user runs it: a long document is one
// record that its own text matches in full, and info, verify and the
// option's exclusions say what the build did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::json;

namespace {

TEST(NoSectionsCli, ALongDocumentIsOneRecordThatItsTextMatchesInFull) {
    const fs::path root = fs::temp_directory_path() / ("docindex-no-sections-" + std::to_string(getpid()));
    fs::remove_all(root);
    const std::string long_ = prose(41, 40000);
    spit(root / "corpus" / "a.txt", prose(42, 600));
    spit(root / "corpus" / "b.txt", long_);
    // Not the document itself (that is an exact match): its text and a word.
    spit(root / "q" / "edited.txt", long_ + " ember");
    spit(root / "q" / "excerpt.txt", long_.substr(15000, 4000));
    const auto run = [&](std::vector<std::string> arguments) {
        return clisupport::runDocindex({root, std::move(arguments), {}, ""});
    };

    const Ended built = run({"build", "-q", "--no-sections", "--normalize", "none", "-o", "p.idx", "corpus"});
    ASSERT_TRUE(built.exited(0)) << built.shown();

    const Ended matched = run({"match", "--json", "-p", "1", "p.idx", "q/edited.txt", "q/excerpt.txt"});
    ASSERT_TRUE(matched.exited(0)) << matched.shown();
    std::istringstream lines(matched.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const json edited = json::parse(line);
    ASSERT_EQ(edited["partial"].size(), 1u) << line;
    EXPECT_EQ(edited["partial"][0]["document"], 2);
    EXPECT_EQ(edited["partial"][0]["score"], 100);
    EXPECT_FALSE(edited["partial"][0].contains("section")) << line;
    ASSERT_TRUE(std::getline(lines, line));
    const json excerpt = json::parse(line);
    ASSERT_EQ(excerpt["partial"].size(), 1u) << line;
    EXPECT_EQ(excerpt["partial"][0]["document"], 2) << "the document's own number, not a section's";
    EXPECT_LT(excerpt["partial"][0]["score"], 50) << "a tenth of the text holds about a tenth of the record";

    const Ended info = run({"info", "--json", "p.idx"});
    ASSERT_TRUE(info.exited(0)) << info.shown();
    const json described = json::parse(info.out);
    EXPECT_EQ(described["sections"], false);
    EXPECT_EQ(described["records"], described["documents"]);
    EXPECT_EQ(json::parse(slurp(root / "p.idx.manifest.json"))["documents"][1]["fingerprints"], 255);

    const Ended verified = run({"verify", "--files", "p.idx"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown() << verified.out;

    // Without its manifest it is matched all the same, by record numbers
    // that are document numbers.
    fs::copy_file(root / "p.idx", root / "bare.idx");
    const Ended bare = run({"match", "--json", "bare.idx", "q/edited.txt"});
    EXPECT_TRUE(bare.exited(0)) << bare.shown();
    EXPECT_NE(bare.out.find("\"document\":2,\"score\":100"), std::string::npos) << bare.out;

    const Ended both = run({"build", "-q", "--no-sections", "--exact-only", "-o", "x.idx", "corpus"});
    EXPECT_TRUE(both.exited(2)) << both.shown();
    EXPECT_NE(both.err.find("--exact-only excludes --no-sections"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(root / "x.idx"));
    fs::remove_all(root);
}

}  // namespace
