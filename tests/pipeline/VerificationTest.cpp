// Verification of an index against its manifest: every way the manifest can
// stop describing the index is found, and said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "build/Registration.h"
#include "build/Verification.h"
#include "support/IndexBytes.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;
using nlohmann::ordered_json;

using testsupport::prose;

namespace {

// A scratch directory that lives as long as the object. The process id in its name keeps test
// processes running at the same time apart, but two objects in one process would share the path:
// the second constructor would wipe the files of the first, so a test holds just one.
class Folder {
public:
    Folder() : root_(fs::temp_directory_path() / ("velbrin-verification-" + std::to_string(getpid()))) {
        // Clears what an earlier process with the same id may have left behind; a directory that
        // does not exist is no error here.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Folder() { fs::remove_all(root_); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out. Truncating lets a loop write the same name again for each
        // case.
        std::ofstream(root_ / name, std::ios::binary | std::ios::trunc) << bytes;
        return (root_ / name).string();
    }
    // Only forms the path and creates nothing, so it also serves for an index that is still to be
    // built.
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

// What a difference's text starts with.
std::vector<std::string> starts(const VerificationReport& report, const std::string& index) {
    std::vector<std::string> found;
    for (const Difference& difference : report.differences) {
        EXPECT_EQ(difference.subject, index);
        // The whole text is kept; the caller compares just its beginning.
        found.push_back(difference.what);
    }
    return found;
}

// Builds one index, then verifies it against a changed copy of its manifest for each case.
TEST(Verification, EveryChangeOfTheManifestIsFoundOnce) {
    const Folder folder;
    BuildOptions options;
    options.output = folder.path("profile.idx");
    // A short text (one record) and a long one (a document record and sections).
    options.paths = {folder.write("short.txt", prose(1, 1500)), folder.write("long.txt", prose(2, 30000))};
    BuildObserver observer;
    const BuildSummary summary = buildIndex(options, observer);
    // The cases below edit and erase the first section of the second document, so it must have
    // one. The expected counts build on this number too: with 5 sections the index holds 2 + 5 = 7
    // records, and a manifest with one section erased lists 6.
    ASSERT_GT(summary.sections, 1u);
    std::ifstream in(summary.manifestPath);
    const ordered_json built = ordered_json::parse(in);
    // Has the form of a digest, 32 hexadecimal digits, so the manifest is still readable and the
    // mismatch is reported as a difference instead of an exception.
    const std::string otherMd5(32, 'a');

    struct Case {
        const char* name;
        std::function<void(ordered_json&)> change;
        std::vector<std::string> differences;  // the start of each, in order
        std::size_t notes;
    };
    const std::vector<Case> cases = {
        {"as built", [](ordered_json&) {}, {}, 0},
        {"a document's digest",
         [&](ordered_json& m) { m["documents"][0]["md5"] = otherMd5; },
         {"document 1 (" + options.paths[0] + "): no record of the index has its MD5 " + otherMd5},
         0},
        {"two documents' numbers swapped",
         [](ordered_json& m) {
             // Only the numbers move, the paths stay. The differences are expected in the order of
             // the manifest's list, so the one for document 2, with the first path, comes first.
             m["documents"][0]["number"] = 2;
             m["documents"][1]["number"] = 1;
         },
         {"document 2 (" + options.paths[0] + "): its MD5 ", "document 1 (" + options.paths[1] + "): its MD5 "},
         0},
        {"a section renumbered",
         [](ordered_json& m) { m["documents"][1]["sections"][0]["number"] = 99; },
         {"document 2 (" + options.paths[1] + "), section record 99: no record of the index has its MD5 "},
         0},
        {"a section left out",
         [](ordered_json& m) { m["documents"][1]["sections"].erase(0); },
         {"the manifest lists 2 documents in " + std::to_string(1 + summary.sections) +
          " records, and the index holds " + std::to_string(2 + summary.sections) + " records"},
         0},
        {"the window length",
         [](ordered_json& m) { m["index"]["windowLength"] = 32; },
         {"window length: the manifest says 32, and the index has 48"},
         0},
        {"the index file's digest",
         [&](ordered_json& m) { m["indexFile"]["md5"] = otherMd5; },
         {"the manifest " + folder.path("changed.json") + " describes an index of "},
         0},
        // An older docindex did not record the index file: said, not a difference.
        {"no index file recorded", [](ordered_json& m) { m.erase("indexFile"); }, {}, 1},
    };
    for (const Case& c : cases) {
        // A fresh copy each time, so that no case sees the change of another.
        ordered_json manifest = built;
        c.change(manifest);
        const std::string path = folder.write("changed.json", manifest.dump());
        const VerificationReport report = verifyIndex({options.output, path, false});
        const std::vector<std::string> found = starts(report, options.output);
        // Stops before the loop, which indexes both lists in step. Comparing the counts also
        // catches a change that is reported twice.
        ASSERT_EQ(found.size(), c.differences.size()) << c.name << ": " << (found.empty() ? "" : found[0]);
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Searching backwards from position 0 can match only at position 0, so this tests for
            // a prefix. The rest of the text, such as a digest that depends on the build, is left
            // open.
            EXPECT_EQ(found[i].rfind(c.differences[i], 0), 0u) << c.name << ": " << found[i];
        }
        EXPECT_EQ(report.notes.size(), c.notes) << c.name;
    }
}

// A manifest that cannot be read says nothing about the index: no
// verification, rather than differences that are not there.
TEST(Verification, AManifestThatIsNotOneCannotVerify) {
    const Folder folder;
    BuildOptions options;
    options.output = folder.path("profile.idx");
    options.paths = {folder.write("a.txt", prose(3, 1500))};
    BuildObserver observer;
    buildIndex(options, observer);
    // The first text breaks off in the middle; the others are valid JSON, each with one thing
    // missing or malformed in its documents.
    const std::vector<std::pair<const char*, std::string>> manifests = {
        {"not JSON", "{\"documents\": ["},
        {"no documents", R"({"index": {"version": 62053, "windowLength": 48, "selectionThreshold": 0}})"},
        {"a digest that is not one",
         R"({"index": {"version": 62053, "windowLength": 48, "selectionThreshold": 0},
             "documents": [{"number": 1, "path": "a.txt", "size": 3, "md5": "xyz"}]})"},
        {"a document without its size",
         R"({"index": {"version": 62053, "windowLength": 48, "selectionThreshold": 0},
             "documents": [{"number": 1, "path": "a.txt", "md5": "00000000000000000000000000000000"}]})"},
        {"documents that are not a list",
         R"({"index": {"version": 62053, "windowLength": 48, "selectionThreshold": 0}, "documents": 1})"},
    };
    for (const auto& [name, text] : manifests) {
        const std::string path = folder.write("broken.json", text);
        try {
            verifyIndex({options.output, path, false});
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining manifests are still tried.
            ADD_FAILURE() << name << ": verified";
        } catch (const std::runtime_error& error) {
            // The message has to name both the manifest and the index.
            EXPECT_NE(std::string(error.what())
                          .find("the manifest " + path + " of the index " + options.output + " is not readable"),
                      std::string::npos)
                << name << ": " << error.what();
        }
    }
}

// A manifest is read by what its JSON says, not by how a build lays it out:
// written again by another JSON writer (members sorted, no white space,
// escapes), it verifies as the one the build wrote.
TEST(Verification, AManifestLaidOutOtherwiseVerifiesTheSame) {
    const Folder folder;
    BuildOptions options;
    options.output = folder.path("profile.idx");
    // The second name holds a non-ASCII letter as two UTF-8 bytes, which gives the escaping below
    // something to change in the manifest.
    options.paths = {folder.write("short.txt", prose(4, 1500)), folder.write("l\xc3\xb4ng.txt", prose(5, 30000))};
    BuildObserver observer;
    const BuildSummary summary = buildIndex(options, observer);
    const VerificationReport written = verifyIndex({options.output, "", true});
    // The report compared against must itself be free of differences, or agreeing with it would
    // prove little.
    ASSERT_TRUE(written.consistent());
    std::ifstream in(summary.manifestPath, std::ios::binary);
    // Unlike ordered_json, this type keeps the members of an object sorted by key, so parsing
    // alone already changes their order.
    const nlohmann::json manifest = nlohmann::json::parse(in);
    const std::string relaid = folder.write("relaid.json", manifest.dump(-1, ' ', true));
    const VerificationReport report = verifyIndex({options.output, relaid, true});
    EXPECT_TRUE(report.consistent()) << (report.differences.empty() ? "" : report.differences[0].what);
    // A report without differences could also come from checking less, so the numbers of
    // documents, records and files must match as well.
    EXPECT_EQ(std::make_tuple(report.documents, report.records, report.files),
              std::make_tuple(written.documents, written.records, written.files));
}

}  // namespace
