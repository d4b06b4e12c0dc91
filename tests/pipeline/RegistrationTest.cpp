// A build through the pipeline as a front end runs it, and the names that
// the manifest gives matches afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pipeline/ContentScanner.h"
#include "pipeline/LoadedIndex.h"
#include "pipeline/Manifest.h"
#include "pipeline/Registration.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;

namespace {

class Folder {
public:
    Folder() : root_(fs::temp_directory_path() / ("velbrin-registration-" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Folder() { fs::remove_all(root_); }
    std::string write(const std::string& name, const std::string& bytes) const {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

struct Recorder : BuildObserver {
    void registering(std::size_t count) override { total = count; }
    void unreadable(const std::string& path, const std::string& reason) override {
        unreadables.push_back(path + ": " + reason);
    }
    std::size_t total = 0;
    std::vector<std::string> unreadables;
};

std::string text(char seed) {
    std::string result;
    for (int i = 0; i < 400; ++i) {
        result += std::string("word") + static_cast<char>('a' + (seed + i * 7) % 26) + std::to_string(i % 13) + ' ';
    }
    return result;
}

TEST(Registration, RegistersEachFileOnceAndNamesItsMatches) {
    const Folder folder;
    const std::string a = folder.write("corpus/a.txt", text(1));
    const std::string b = folder.write("corpus/sub/b.bin", std::string("\0\1\2\3", 4) + text(2));
    fs::create_symlink(a, folder.path("corpus/link-to-a"));
    BuildOptions options;
    options.output = folder.path("profile.idx");
    options.paths = {folder.path("corpus"), folder.path("missing")};
    Recorder recorder;

    const BuildSummary summary = buildIndex(options, recorder);
    EXPECT_EQ(summary.documents, 2u);
    EXPECT_EQ(summary.texts, 1u);
    EXPECT_EQ(summary.binaries, 1u);
    EXPECT_EQ(summary.duplicates, 1u);
    EXPECT_EQ(summary.unreadable, 1u);
    EXPECT_EQ(recorder.total, 3u);
    ASSERT_EQ(recorder.unreadables.size(), 1u);
    EXPECT_NE(recorder.unreadables[0].find("missing: No such file"), std::string::npos);
    EXPECT_EQ(summary.manifestPath, options.output + ".manifest.json");

    const LoadedIndex index = LoadedIndex::open(options.output, 1 << 20);
    const DocumentNames names = DocumentNames::load(summary.manifestPath, index.statistics().documents);
    EXPECT_EQ(names.warning(), "");
    for (const std::string& path : {a, b}) {
        const ScanResult result = scanInput(index, ScanOptions{}, path);
        ASSERT_EQ(result.exact.size(), 1u) << path;
        EXPECT_EQ(names.shown(result.exact[0].document), path);
    }
}

TEST(Registration, ABuildThatCannotWriteFailsAndSaysWhy) {
    const Folder folder;
    BuildOptions options;
    options.output = folder.path("none.idx");
    options.paths = {folder.path("missing")};
    Recorder recorder;
    EXPECT_THROW(buildIndex(options, recorder), std::runtime_error);
    EXPECT_FALSE(fs::exists(options.output));

    options.paths = {folder.write("a.txt", text(3))};
    options.saltFile = folder.write("salt", "too short");
    try {
        buildIndex(options, recorder);
        ADD_FAILURE() << "a short salt was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("holds 9 bytes; a salt is exactly 32 bytes"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(options.output));
}

TEST(DocumentNames, AManifestThatCannotNameTheDocumentsSaysWhy) {
    const Folder folder;
    const std::string good = folder.write(
        "good.json", R"({"documents": [{"number": 1, "path": "a.txt"}, {"number": 2, "path": "b.txt"}]})");
    const std::string broken = folder.write("broken.json", "{\"documents\": [");
    struct Case {
        const char* name;
        std::string path;
        uint32_t documents;
        std::string warning;  // a part of it; empty for none
        const char* shownAs;  // how document 2 is shown
    };
    const std::vector<Case> cases = {
        {"matching manifest", good, 2, "", "b.txt"},
        {"manifest of another build", good, 3, good + " lists 2 documents but the index holds 3", "b.txt"},
        {"no manifest", folder.path("absent.json"), 2, "no manifest at " + folder.path("absent.json"), "document 2"},
        {"unreadable manifest", broken, 2, "is not readable", "document 2"},
    };
    for (const auto& c : cases) {
        const DocumentNames names = DocumentNames::load(c.path, c.documents);
        if (c.warning.empty()) {
            EXPECT_EQ(names.warning(), "") << c.name;
        } else {
            EXPECT_NE(names.warning().find(c.warning), std::string::npos) << c.name << ": " << names.warning();
        }
        EXPECT_EQ(names.shown(2), c.shownAs) << c.name;
        EXPECT_EQ(names.shown(7), "document 7") << c.name;
    }
}

}  // namespace
