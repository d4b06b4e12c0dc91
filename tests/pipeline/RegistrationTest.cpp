// A build through the pipeline as a front end runs it, and the names that
// the manifest gives matches afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/ContentScanner.h"
#include "scan/IndexSet.h"
#include "scan/LoadedIndex.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestWriter.h"
#include "build/Registration.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;

namespace {

// A scratch directory named after the process id, so test processes running side by side do not
// share files. The object owns the whole tree and deletes it when it goes out of scope. Two live
// Folders in one process would have the same root, the second wiping the files of the first, so
// each test holds just one.
class Folder {
public:
    Folder() : root_(fs::temp_directory_path() / ("velbrin-registration-" + std::to_string(getpid()))) {
        // Process ids are reused, so a run that was killed may have left a tree of this name. Its
        // files would be picked up by a build over the folder and upset the counts. Removing a
        // path that does not exist is no error.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Folder() { fs::remove_all(root_); }
    // Creates the parents first, so a name such as "corpus/sub/b.bin" needs no setup. The stream
    // is a temporary that closes at the end of its statement, so the bytes are on file before the
    // path is returned. Writing to a name again replaces its contents, which the loops over edited
    // manifests depend on.
    std::string write(const std::string& name, const std::string& bytes) const {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Joins the name to the root and touches nothing on disk, so it also serves for outputs still
    // to be written and for paths meant to be absent.
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

// Keeps what a build reports. When one recorder is passed to several builds, total holds the last
// count reported while unreadables goes on growing, so a test that checks the list's size runs one
// build with it.
struct Recorder : BuildObserver {
    void registering(std::size_t count) override { total = count; }
    void unreadable(const std::string& path, const std::string& reason) override {
        unreadables.push_back(path + ": " + reason);
    }
    std::size_t total = 0;
    std::vector<std::string> unreadables;
};

// Gives the same words on every run. With seed 1, word 0 takes letter (1 + 0) % 26 = 1 and is
// "wordb0", word 1 takes 8 and is "wordi1". The sequence repeats after 26 words. Seeds equal
// modulo 26 give the same text, and seeds that differ modulo 13 share no word at all, so a test
// that needs distinct contents must choose its seeds or lengths accordingly.
std::string text(char seed, int words = 400) {
    std::string result;
    for (int i = 0; i < words; ++i) {
        result += std::string("word") + static_cast<char>('a' + (seed + i * 7) % 26) + std::to_string(i % 13) + ' ';
    }
    return result;
}

// The corpus yields three paths (a.txt, the link to it, b.bin), and a is named once more. That
// makes two documents and two duplicates, the 4 that the recorder is told of; the missing path is
// counted apart, as unreadable.
TEST(Registration, RegistersEachFileOnceAndNamesItsMatches) {
    const Folder folder;
    const std::string a = folder.write("corpus/a.txt", text(1));
    // The length of 4 is needed because the literal starts with a null byte: without it the string
    // would end there and be empty. These four bytes are what sets this content apart in kind from
    // the plain words of a.txt.
    const std::string b = folder.write("corpus/sub/b.bin", std::string("\0\1\2\3", 4) + text(2));
    fs::create_symlink(a, folder.path("corpus/link-to-a"));
    BuildOptions options;
    options.output = folder.path("profile.idx");
    // a.txt is reached through its folder, through a link, and named itself.
    options.paths = {folder.path("corpus"), folder.path("missing"), a};
    Recorder recorder;

    const BuildSummary summary = buildIndex(options, recorder);
    EXPECT_EQ(summary.documents, 2u);
    EXPECT_EQ(summary.texts, 1u);
    EXPECT_EQ(summary.binaries, 1u);
    EXPECT_EQ(summary.duplicates, 2u);
    EXPECT_EQ(summary.sameContent, 0u);
    EXPECT_EQ(summary.unreadable, 1u);
    EXPECT_EQ(recorder.total, 4u);
    ASSERT_EQ(recorder.unreadables.size(), 1u);
    // The text searched for spans the ": " that Recorder puts between path and reason, so one
    // search checks the end of the path and the start of the reason together.
    EXPECT_NE(recorder.unreadables[0].find("missing: No such file"), std::string::npos);
    EXPECT_EQ(summary.manifestPath, options.output + ".manifest.json");

    const LoadedIndex index = LoadedIndex::open(options.output, 1 << 20);
    // The manifest is not required here, so trouble with it may come back as a warning instead of
    // an exception. The warning is therefore checked before any name is relied on.
    const DocumentNames names =
        DocumentNames::load(summary.manifestPath, options.output, index.statistics().documents, false);
    EXPECT_EQ(names.warning(), "");
    for (const std::string& path : {a, b}) {
        // Each registered file is scanned against the index that holds it, which must give a
        // single exact match. Its record number is then turned back into a path, and for a.txt
        // that is the file's own path and not the link's.
        const ScanResult result = scanInput(index, ScanOptions{}, path);
        ASSERT_EQ(result.exact.size(), 1u) << path;
        EXPECT_EQ(names.shown(result.exact[0].document), path);
    }
}

// Two builds that must fail: one whose single input is missing, leaving nothing to register, and
// one whose input is fine but whose salt file is not. Neither may leave a file at the output path.
TEST(Registration, ABuildThatCannotWriteFailsAndSaysWhy) {
    const Folder folder;
    BuildOptions options;
    options.output = folder.path("none.idx");
    options.paths = {folder.path("missing")};
    Recorder recorder;
    EXPECT_THROW(buildIndex(options, recorder), std::runtime_error);
    EXPECT_FALSE(fs::exists(options.output));

    options.paths = {folder.write("a.txt", text(3))};
    // "too short" is 9 characters long, which is the figure the message is expected to quote.
    options.saltFile = folder.write("salt", "too short");
    try {
        buildIndex(options, recorder);
        // Reached only if buildIndex returns normally. The try block is used in place of
        // EXPECT_THROW because the wording of the message matters here, not just its type.
        ADD_FAILURE() << "a short salt was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("holds 9 bytes; a salt is exactly 32 bytes"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(options.output));
}

// Front ends that hold contents in memory register them exactly as a build
// from files does.
TEST(Registration, ContentsInMemoryGiveTheIndexOfTheirFiles) {
    const Folder folder;
    // short.txt and same.txt hold the same 50 words, which gives the one sameContent expected
    // below, and the last entry is the one empty file. long.txt comes first so that it becomes
    // document number 1.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"long.txt", text(5)}, {"short.txt", text(6, 50)}, {"same.txt", text(6, 50)}, {"empty.txt", ""}};
    BuildOptions options;
    options.output = folder.path("files.idx");
    // The builder gets its contents through add, so it can be made while options.paths is still
    // empty. The paths pushed in the loop serve the build from files that follows, and passing the
    // same strings to add lets both builds use the same names.
    ProfileBuilder builder(options);
    for (const auto& [name, bytes] : contents) {
        options.paths.push_back(folder.write(name, bytes));
        builder.add(options.paths.back(), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    builder.finish();
    Recorder recorder;
    const BuildSummary fromFiles = buildIndex(options, recorder);
    std::ifstream in(options.output, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The sizes of the two indexes are compared, not their bytes; the summaries then check that
    // documents and sections were divided alike.
    EXPECT_EQ(builder.indexBytes(), written.size());
    EXPECT_EQ(builder.summary().documents, fromFiles.documents);
    EXPECT_EQ(builder.summary().sections, fromFiles.sections);
    EXPECT_GT(fromFiles.sections, 1u);
    EXPECT_EQ(fromFiles.sameContent, 1u);
    EXPECT_EQ(fromFiles.empty, 1u);

    const LoadedIndex index = builder.load();
    const DocumentNames names = builder.names();
    ScanOptions scan;
    // The scan must normalise its input as the index was built, or the fingerprints of the excerpt
    // could differ from those registered for the same words.
    scan.normalization = names.normalization();
    ContentScanner scanner(index, scan);
    // text(5) is 2890 bytes long: each 13 words take 94 bytes, so 390 words take 2820 and the last
    // ten take 70. Bytes 1000 to 2199 therefore lie well inside it, and the match must be a
    // partial one.
    const std::string excerpt = text(5).substr(1000, 1200);
    scanner.feed(reinterpret_cast<const unsigned char*>(excerpt.data()), excerpt.size());
    const ScanResult result = scanner.finish();
    ASSERT_FALSE(result.partial.empty());
    EXPECT_EQ(names.pathOf(result.partial[0].document), options.paths[0]);
    // ownerOf leads from the record that matched to the document it belongs to and to the section
    // within it. A long document owns several records, so the record number alone does not tell
    // which document was hit.
    EXPECT_EQ(names.ownerOf(result.partial[0].document).document->number, 1u);
    EXPECT_GE(names.ownerOf(result.partial[0].document).section, 0);

    // Sections are of equal size: a short last one would let a single common
    // sentence score its document 100.
    const auto& sections = names.ownerOf(1).document->sections;
    // Stops the test before the iterators below are dereferenced, since on an empty list both
    // would be the end. With fewer than two sections the comparison of sizes would also prove
    // nothing.
    ASSERT_GE(sections.size(), 2u);
    const auto [fewest, most] = std::minmax_element(
        sections.begin(), sections.end(),
        [](const ManifestSection& a, const ManifestSection& b) { return a.fingerprints < b.fingerprints; });
    // Sections of 100, 100 and 99 fingerprints pass, while 200 and 20 do not. The larger count is
    // on the left, so the unsigned subtraction cannot wrap.
    EXPECT_LE(most->fingerprints - fewest->fingerprints, 1u);
    EXPECT_LE(most->fingerprints, 255u);
}

// A manifest put wrong names on matches when it described another index (a
// build interrupted between its renames, a --manifest of another index).
TEST(DocumentNames, OnlyTheManifestOfTheIndexNamesItsDocuments) {
    const Folder folder;
    Recorder recorder;
    BuildOptions one;
    one.output = folder.path("one.idx");
    // Short enough to be one record each.
    one.paths = {folder.write("a.txt", text(1, 60)), folder.write("b.txt", text(2, 60))};
    const std::string oneManifest = buildIndex(one, recorder).manifestPath;
    BuildOptions two = one;
    two.output = folder.path("two.idx");
    two.paths = {folder.write("c.txt", text(3, 60)), folder.write("d.txt", text(4, 60))};
    const std::string twoManifest = buildIndex(two, recorder).manifestPath;
    // Manifests as an older docindex wrote them: no record of the index file.
    nlohmann::ordered_json older = nlohmann::ordered_json::parse(std::ifstream(oneManifest));
    older.erase("indexFile");
    older["index"].erase("normalization");
    const std::string legacy = folder.write("legacy.json", older.dump(2));
    const std::string broken = folder.write("broken.json", "{\"documents\": [");
    // Cut short within its documents, after a head that is sound.
    const std::string manifestText = [&] {
        std::ifstream in(oneManifest, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const std::string cut = folder.write("cut.json", manifestText.substr(0, manifestText.find("\"path\"")));

    struct Case {
        const char* name;
        std::string manifest;
        bool required;
        uint32_t records;
        const char* outcome;  // a part of the error or warning; "" when neither
    };
    const std::vector<Case> cases = {
        {"its own manifest", oneManifest, false, 2, ""},
        {"the manifest of another index", twoManifest, true, 2, "does not belong to the index"},
        {"an older manifest with as many records", legacy, true, 2, "does not say which index it describes"},
        {"an older manifest with other records", legacy, true, 3, "it lists 2 records and the index holds 3"},
        {"an unreadable manifest", broken, false, 2, "is not readable"},
        {"a manifest cut short in its documents", cut, false, 2, "is not readable"},
        {"no manifest where none was asked for", folder.path("absent.json"), false, 2, "no manifest at"},
        {"no manifest where one was named", folder.path("absent.json"), true, 2, "cannot open the manifest"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            const DocumentNames names = DocumentNames::load(c.manifest, one.output, c.records, c.required);
            outcome = names.warning();
            if (std::string(c.name) == "its own manifest") {
                EXPECT_EQ(names.shown(2), one.paths[1]);
                EXPECT_EQ(names.normalization(), Normalization::Standard);
            }
            if (!outcome.empty()) {
                EXPECT_EQ(names.normalization(), Normalization::None) << c.name;
            }
        } catch (const std::runtime_error& error) {
            outcome = error.what();
            // An error names both files.
            EXPECT_NE(outcome.find(c.manifest), std::string::npos) << c.name << ": " << outcome;
            EXPECT_NE(outcome.find(one.output), std::string::npos) << c.name << ": " << outcome;
        }
        if (std::string(c.outcome).empty()) {
            EXPECT_EQ(outcome, "") << c.name;
        } else {
            EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.name << ": " << outcome;
        }
    }

    // Opened with its index, a manifest is read while the index loads: the
    // same errors and warnings, told once the index has loaded, and a fault
    // in its documents still only when a name is asked for.
    std::string editedText = manifestText;
    editedText.replace(editedText.find("\"number\": 2"), std::string("\"number\": 2").size(), "\"number\": \"two\"");
    const std::string edited = folder.write("edited.json", editedText);
    older["documents"].push_back(older["documents"][1]);
    older["documents"][2]["number"] = 3;
    const std::string moreRecords = folder.write("legacy3.json", older.dump(2));
    struct Opened {
        std::string manifest;
        const char* atOpening;
        const char* atFirstName;
    };
    for (const Opened& c : std::vector<Opened>{
             {oneManifest, "", ""},
             {twoManifest, "does not belong to the index", ""},
             {legacy, "does not say which index it describes", ""},
             {moreRecords, "it lists 3 records and the index holds 2", ""},
             {broken, "is not readable", ""},
             {cut, "is not readable", ""},
             {edited, "", "is not readable"},
             {folder.path("absent.json"), "cannot open the manifest", ""},
         }) {
        IndexOpenOptions options;
        options.manifest = c.manifest;
        std::string atOpening;
        std::string atFirstName;
        try {
            const IndexSet set = IndexSet::open(one.output, options);
            for (const std::string& warning : set.warnings()) {
                atOpening += warning;
            }
            try {
                EXPECT_EQ(set.documentCount(), 2u) << c.manifest;
            } catch (const std::runtime_error& error) {
                atFirstName = error.what();
            }
        } catch (const std::runtime_error& error) {
            atOpening = error.what();
        }
        for (const auto& [said, expected] :
             {std::pair{atOpening, c.atOpening}, std::pair{atFirstName, c.atFirstName}}) {
            if (std::string(expected).empty()) {
                EXPECT_EQ(said, "") << c.manifest;
            } else {
                EXPECT_NE(said.find(expected), std::string::npos) << c.manifest << ": " << said;
            }
        }
    }
    // A corrupt index is told as such, whatever its manifest.
    const std::string indexBytes = [&] {
        std::ifstream in(one.output, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const std::string cutIndex = folder.write("cut.idx", indexBytes.substr(0, indexBytes.size() - 3));
    for (const std::string& manifest : {oneManifest, broken, folder.path("absent.json")}) {
        IndexOpenOptions options;
        options.manifest = manifest;
        try {
            IndexSet::open(cutIndex, options);
            ADD_FAILURE() << "a cut index opened with " << manifest;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).find("manifest"), std::string::npos) << error.what();
        }
    }
}

// Opening reads a manifest's head only; its documents are read when a
// name is first asked for, once, from the file that was opened.
TEST(DocumentNames, DocumentsAreReadWhenFirstAskedForFromTheFileOpened) {
    const Folder folder;
    Recorder recorder;
    BuildOptions options;
    options.output = folder.path("one.idx");
    // The four files cover the shapes a document can take: a single record, one split into
    // sections (the 3000 words of b.txt), and one content found at two paths.
    options.paths = {folder.write("a.txt", text(1, 60)), folder.write("b.txt", text(2, 3000)),
                     folder.write("c.txt", text(3, 60)), folder.write("same-as-a.txt", text(1, 60))};
    const BuildSummary summary = buildIndex(options, recorder);
    const LoadedIndex index = LoadedIndex::open(options.output, 0);
    const uint32_t records = index.statistics().documents;
    std::ifstream in(summary.manifestPath, std::ios::binary);
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reference for the rest of the test: the same text parsed in one go, with no reading put
    // off until later.
    const DocumentNames whole = DocumentNames::fromManifest(nlohmann::ordered_json::parse(manifest));
    ASSERT_GT(whole.recordCount(), whole.documentCount()) << "b.txt is registered as sections";

    DocumentNames lazy = DocumentNames::load(summary.manifestPath, options.output, records, true);
    // Replaced after opening: the names are still those of the file opened.
    const std::string other = folder.write("other.json", "{\"index\": {}, \"documents\": []}");
    // A rename puts a new file under the name and leaves the one already open as it was; writing
    // into the old file would have changed what lazy reads. The replacement lists no documents, so
    // opening the path again would lose every name and the comparison would show it.
    fs::rename(other, summary.manifestPath);
    // Asked for by several threads at once.
    std::vector<std::vector<std::string>> seen(6);
    std::vector<std::thread> threads;
    for (auto& paths : seen) {
        threads.emplace_back([&lazy, &paths, records] {
            // Runs one past the last record, so the answer for a number that no document owns is
            // compared as well.
            for (uint32_t record = 1; record <= records + 1; ++record) {
                const std::vector<std::string> all = lazy.pathsOf(record);
                paths.push_back(lazy.shown(record) + " " + std::to_string(all.size()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::string> expected;
    for (uint32_t record = 1; record <= records + 1; ++record) {
        expected.push_back(whole.shown(record) + " " + std::to_string(whole.pathsOf(record).size()));
    }
    for (const auto& paths : seen) {
        EXPECT_EQ(paths, expected);
    }
    EXPECT_EQ(lazy.documentCount(), whole.documentCount());
    EXPECT_EQ(lazy.recordCount(), whole.recordCount());
    EXPECT_EQ(lazy.normalization(), whole.normalization());

    // A head that is sound over documents that are not (edited by hand):
    // opening succeeds, and the first name throws what reading it whole at
    // once would have thrown, every time it is asked for.
    std::string edited = manifest;
    edited.replace(edited.find("\"number\": 2"), std::string("\"number\": 2").size(), "\"number\": \"two\"");
    const std::string editedPath = folder.write("edited.json", edited);
    const DocumentNames broken = DocumentNames::load(editedPath, options.output, records, true);
    // The normalisation is stated in the head, so it can be had although the documents of this
    // manifest cannot be read.
    EXPECT_EQ(broken.normalization(), whole.normalization());
    // The second attempt shows that a failed read is not remembered as an empty list of documents:
    // the same error has to come again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            broken.shown(1);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // message begins with the given text. The rest of it is the JSON library's own wording
            // and is checked separately.
            EXPECT_EQ(std::string(error.what()).rfind("the manifest " + editedPath + " of the index " + options.output +
                                                          " is not readable: ",
                                                      0),
                      0u)
                << error.what();
            EXPECT_NE(std::string(error.what()).find("type must be number"), std::string::npos) << error.what();
        }
    }
}

// A manifest's documents are read straight into their records where they are
// as a build writes them, and otherwise the general way: either way the names
// and the errors are those of parsing the whole file as JSON.
TEST(DocumentNames, DocumentsReadAsTheirJsonSays) {
    const Folder folder;
    Recorder recorder;
    BuildOptions options;
    options.output = folder.path("one.idx");
    options.paths = {folder.write("a.txt", text(1, 60)), folder.write("b\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.txt", text(2, 3000)),
                     folder.write("c.txt", text(3, 60)), folder.write("same-as-a.txt", text(1, 60))};
    const BuildSummary summary = buildIndex(options, recorder);
    const LoadedIndex index = LoadedIndex::open(options.output, 0);
    const uint32_t records = index.statistics().documents;
    std::ifstream in(summary.manifestPath, std::ios::binary);
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string edited = manifest;
        const std::size_t at = edited.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? edited : edited.replace(at, from.size(), to);
    };
    // The manifest's head (which names its index) over other documents.
    const auto withDocuments = [&](const std::string& tail) {
        const std::string key = "\"documents\": ";
        return manifest.substr(0, manifest.find(key) + key.size()) + tail;
    };
    const std::string cPath = "\"path\": \"" + folder.path("c.txt") + "\"";
    const std::string cEscaped = "\"path\": \"" + folder.path("c\\u00e9\\\"\\/\\t.txt") + "\"";
    struct Case {
        const char* what;
        std::string manifest;
    };
    const Case cases[] = {
        {"as written", manifest},
        {"without white space, members added", [&] {
             nlohmann::ordered_json json = nlohmann::ordered_json::parse(manifest);
             for (auto& document : json["documents"]) {
                 document["extra"] = {{"list", {1, -2.5e3, true, false, nullptr, "x", nlohmann::ordered_json::object()}}};
             }
             json["documents"][0]["sections"] = nlohmann::ordered_json::array();
             return json.dump();
         }()},
        {"escapes in a path", replaced(cPath, cEscaped)},
        {"a member named twice", replaced(cPath, cPath + ", \"path\": \"elsewhere\"")},
        {"a number with a fraction", replaced("\"number\": 3,", "\"number\": 3.0,")},
        {"a number past 32 bits", replaced("\"number\": 3,", "\"number\": 4294967299,")},
        {"a byte order mark", "\xef\xbb\xbf" + manifest},
        {"text after the manifest", manifest + "{}"},
        {"a lone surrogate", replaced(cPath, "\"path\": \"\\ud800\"")},
        {"a byte that is not UTF-8", replaced(cPath, "\"path\": \"\xc3\x28\"")},
        {"an overlong form", replaced(cPath, "\"path\": \"\xc0\xaf\"")},
        {"a control character", replaced(cPath, "\"path\": \"a\tb\"")},
        {"a number with a leading zero", replaced("\"number\": 3,", "\"number\": 03,")},
        {"documents that are not a list", replaced("\"documents\": [", "\"documents\": {\"x\": [") + "}"},
        {"documents named twice", replaced("\"documents\": [", "\"documents\": [{\"number\": \"x\"}], \"documents\": [")},
        {"a fault in a document, then one in the JSON", replaced("\"number\": 2,", "\"number\": \"two\",") + "x"},
        {"documents that are a number", withDocuments("5}")},
        {"documents that are null", withDocuments("null}")},
        {"a document that is a list", withDocuments("[[1], {}]}")},
        {"a document that is a number", withDocuments("[1, {}]}")},
        {"sections that are a number", withDocuments(R"([{"number": 1, "path": "a", "sections": 7}]})")},
        {"members of other types", withDocuments(R"([{"number": true, "path": "a", "alsoAt": ["b", null]}]})")},
        {"no documents", withDocuments(R"([], "x": 1})").replace(manifest.find("\"documents\""), 11, "\"elsewhere\"")},
    };
    for (const Case& c : cases) {
        const std::string path = folder.write("edited.json", c.manifest);
        std::string expected;
        std::vector<std::string> names;
        try {
            const DocumentNames whole = DocumentNames::fromManifest(nlohmann::ordered_json::parse(c.manifest));
            for (uint32_t record = 1; record <= records + 1; ++record) {
                const std::vector<std::string> all = whole.pathsOf(record);
                const RecordOwner owner = whole.ownerOf(record);
                names.push_back(whole.shown(record) + " " + std::to_string(all.size()) + " " +
                                (owner.document ? std::to_string(owner.document->fingerprints) + "/" +
                                                      std::to_string(owner.document->sections.size())
                                                : "-"));
            }
        } catch (const std::exception& error) {
            expected = "the manifest " + path + " of the index " + options.output + " is not readable: " + error.what();
        }
        try {
            const DocumentNames lazy = DocumentNames::load(path, options.output, records, true);
            std::vector<std::string> seen;
            for (uint32_t record = 1; record <= records + 1; ++record) {
                const std::vector<std::string> all = lazy.pathsOf(record);
                const RecordOwner owner = lazy.ownerOf(record);
                seen.push_back(lazy.shown(record) + " " + std::to_string(all.size()) + " " +
                               (owner.document ? std::to_string(owner.document->fingerprints) + "/" +
                                                     std::to_string(owner.document->sections.size())
                                               : "-"));
            }
            EXPECT_EQ(expected, "") << c.what;
            EXPECT_EQ(seen, names) << c.what;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), expected) << c.what;
        }
    }
}

// The same, over documents edited at random: a character taken out, or a
// piece of JSON put in or in place of a few, which gives texts that are not
// JSON, JSON that is not a manifest, and manifests of other shapes. Whatever
// the file says, reading it gives the names and the error of interpreting
// it parsed whole.
TEST(DocumentNames, DocumentsEditedAtRandomReadAsTheirJsonSays) {
    const Folder folder;
    Recorder recorder;
    BuildOptions options;
    options.output = folder.path("one.idx");
    options.paths = {folder.write("a.txt", text(1, 60)), folder.write("b.txt", text(2, 3000)),
                     folder.write("same-as-a.txt", text(1, 60))};
    const BuildSummary summary = buildIndex(options, recorder);
    const uint32_t records = LoadedIndex::open(options.output, 0).statistics().documents;
    std::ifstream in(summary.manifestPath, std::ios::binary);
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto namesOf = [records](const DocumentNames& names) {
        std::string shown;
        for (uint32_t record = 1; record <= records + 1; ++record) {
            const RecordOwner owner = names.ownerOf(record);
            shown += names.shown(record) + " " + std::to_string(names.pathsOf(record).size()) + " " +
                     (owner.document ? std::to_string(owner.document->fingerprints) + "/" +
                                           std::to_string(owner.document->sections.size())
                                     : "-") +
                     "\n";
        }
        return shown;
    };
    const char* const pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\u00e9", "null", "true", "1.5", "-3",
                                  "4294967296", "\"x\"", "\"documents\": 1,", "\"number\": 2,", "\"sections\": [],",
                                  "\"alsoAt\": [\"q\"],", "\"path\": 7,", "\"fingerprints\": \"a\",", "\xc3"};
    const std::size_t documents = manifest.find("\"documents\"");
    std::mt19937 random(21);
    std::size_t sound = 0;
    for (int round = 0; round < 400; ++round) {
        // Edited after the head, which names the index: the file still
        // belongs to it.
        std::string edited = manifest;
        for (int edit = 0, edits = 1 + static_cast<int>(random() % 3); edit < edits; ++edit) {
            const std::size_t at = documents + random() % (edited.size() - documents);
            const char* piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
            switch (random() % 3) {
                case 0:
                    edited.erase(at, 1 + random() % 8);
                    break;
                case 1:
                    edited.insert(at, piece);
                    break;
                default:
                    edited.replace(at, 1 + random() % 4, piece);
                    break;
            }
        }
        const std::string path = folder.write("edited.json", edited);
        std::string expected;
        try {
            expected = namesOf(DocumentNames::fromManifest(nlohmann::ordered_json::parse(edited)));
            ++sound;
        } catch (const std::exception& error) {
            expected = "the manifest " + path + " of the index " + options.output + " is not readable: " + error.what();
        }
        std::string read;
        try {
            read = namesOf(DocumentNames::load(path, options.output, records, true));
        } catch (const std::runtime_error& error) {
            read = error.what();
        }
        EXPECT_EQ(read, expected) << edited;
    }
    // Enough of them are manifests to have read some of other shapes.
    EXPECT_GT(sound, 20u);
}

// A folder's files are told apart (docindex's own files, the same file
// reached twice, a hard link, which is a path of its own) on several
// threads, and listed in the order they were found whatever the number.
TEST(Registration, FilesFoundAreToldApartInTheirOrderOnAnyNumberOfThreads) {
    const Folder folder;
    Recorder recorder;
    BuildOptions earlier;
    fs::create_directories(folder.path("corpus/m"));
    // This index and its manifest are written inside the corpus, so the later builds come across
    // two files of docindex's own. Its input, seed.txt, stays outside and is not counted with the
    // corpus.
    earlier.output = folder.path("corpus/m/old.idx");
    earlier.paths = {folder.write("seed.txt", text(9, 50))};
    buildIndex(earlier, recorder);
    // File i goes into the folder of letter i % 26 with 20 + i words, so file 27 is b/f27.txt with
    // 47 words. The differing lengths keep the contents distinct. Files 7, 47, 87 and 127 are
    // empty, the four that the summaries must report.
    for (int i = 0; i < 150; ++i) {
        folder.write("corpus/" + std::string(1, static_cast<char>('a' + i % 26)) + "/f" + std::to_string(i) + ".txt",
                     i % 40 == 7 ? std::string() : text(static_cast<char>(i % 26), 20 + i));
    }
    // One file is reached in three ways: the hard link counts as a path of its own with the same
    // content, the symbolic link as a duplicate, and the dangling link as unreadable. f26.txt is
    // named directly as well further down, which makes the second duplicate.
    fs::create_hard_link(folder.path("corpus/a/f0.txt"), folder.path("corpus/b/hard.txt"));
    fs::create_symlink(folder.path("corpus/a/f26.txt"), folder.path("corpus/c/soft.txt"));
    fs::create_symlink(folder.path("nowhere"), folder.path("corpus/d/broken.txt"));
    std::vector<std::string> manifests;
    for (const std::size_t threads : {1u, 4u, 16u}) {
        BuildOptions options;
        // The outputs lie beside the corpus and not in it, so one run does not find the index of
        // the run before.
        options.output = folder.path("out-" + std::to_string(threads) + ".idx");
        options.paths = {folder.path("corpus"), folder.path("corpus/a/f26.txt")};
        options.threads = threads;
        const BuildSummary summary = buildIndex(options, recorder);
        EXPECT_EQ(summary.ownFiles, 2u);
        EXPECT_EQ(summary.unreadable, 1u);
        EXPECT_EQ(summary.duplicates, 2u);
        EXPECT_EQ(summary.sameContent, 1u);
        EXPECT_EQ(summary.empty, 4u);
        std::ifstream in(summary.manifestPath, std::ios::binary);
        nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(in);
        // The entry describes the index file, whose name differs from run to run. Once it is
        // removed, everything left must be equal, including the order of documents and of skipped
        // files.
        manifest.erase("indexFile");
        manifests.push_back(manifest.dump(1));
    }
    EXPECT_EQ(manifests[1], manifests[0]);
    EXPECT_EQ(manifests[2], manifests[0]);
    const nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(manifests[0]);
    std::vector<std::string> reasons;
    for (const auto& skipped : manifest.at("skipped")) {
        reasons.push_back(fs::path(skipped.at("path").get<std::string>()).filename().string() + ": " +
                          skipped.at("reason").get<std::string>());
    }
    const std::vector<std::string> expected = {
        "broken.txt: broken symbolic link",
        "old.idx: an index file of docindex",
        "old.idx.manifest.json: the manifest of the index beside it",
    };
    // Guards the range below, which takes three elements from the start. The list may be longer,
    // because empty files are skipped too; h/f7.txt is empty and lies between the folders d and m,
    // yet it must not appear among these three.
    ASSERT_GE(reasons.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(reasons.begin(), reasons.begin() + 3), expected);
    bool hardLinkAlso = false;
    for (const auto& document : manifest.at("documents")) {
        if (document.at("path").get<std::string>() == folder.path("corpus/a/f0.txt")) {
            // contains is asked first because at throws for a key that is absent, and a document
            // with a single path need not have this one.
            hardLinkAlso = document.contains("alsoAt") &&
                           document.at("alsoAt") == nlohmann::ordered_json::array({folder.path("corpus/b/hard.txt")});
        }
    }
    EXPECT_TRUE(hardLinkAlso);
}

// A text is prepared a chunk at a time: building from one large file takes
// memory for its fingerprints (a few bytes per window selected), not the
// twenty-odd bytes per code unit that holding the text, its normalised form
// and where each unit came from took. Sanitizers keep freed memory aside
// and shadow the rest, so the figure is not checked under them; the index
// and manifest are checked against one registered from a content in memory.
// The manifest is written as its JSON dumped with an indent of 2 would be,
// for one thread and several: its members in their order and nested at
// their depth, whatever its strings hold (quotes, backslashes, characters
// beyond ASCII, a line break in a file name), with sections, paths of the
// same content, skipped files, and with an empty list of skipped files.
TEST(Registration, TheManifestIsItsJsonDumpedWithAnIndentOf2) {
    const Folder folder;
    std::string sectioned;
    // Eight runs of 1200 words each, so that long.txt is certainly split into sections. Its copy
    // in same.txt gives the manifest a document with sections and a second path at once.
    for (char seed = 'a'; seed < 'a' + 8; ++seed) {
        sectioned += text(seed, 1200);
    }
    folder.write("in/a \"quoted\" \\ name.txt", text('q'));
    folder.write("in/caf\u00e9 \u4e2d\U0001F600.txt", "Gr\u00fc\u00dfe \u00e0 " + text('u'));
    folder.write("in/line\nbreak.txt", text('l'));
    folder.write("in/long.txt", sectioned);
    folder.write("in/same.txt", sectioned);
    folder.write("only/one.txt", text('o'));
    const std::string withSkipped = folder.path("in");
    folder.write("in/empty.txt", "");
    // The first folder has an empty file and so one entry under "skipped"; the second has none,
    // which covers how an empty list is written.
    for (const std::string& input : {withSkipped, folder.path("only")}) {
        for (const std::size_t threads : {1u, 3u}) {
            SCOPED_TRACE(input + ", " + std::to_string(threads) + " threads");
            Recorder recorder;
            BuildOptions options;
            options.output = folder.path("out.idx");
            options.paths = {input};
            options.threads = threads;
            const BuildSummary summary = buildIndex(options, recorder);
            std::ifstream in(summary.manifestPath, std::ios::binary);
            const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(written);
            // Parsing and dumping again gives the same text only if spacing, escapes and order
            // were all as the library writes them. ordered_json matters here: the plain json type
            // sorts its keys, which would hide or invent differences in order. The file ends with
            // one line break, which dump does not add.
            EXPECT_EQ(written, manifest.dump(2) + "\n");
            if (input == withSkipped) {
                EXPECT_EQ(summary.sameContent, 1u);
                EXPECT_GT(summary.sections, 0u);
                EXPECT_EQ(manifest.at("skipped").size(), 1u);
            } else {
                EXPECT_TRUE(manifest.at("skipped").empty());
            }
        }
    }
}

// The documents' text is made in runs, four a thread, whose bounds are a
// share of the documents: with -j 4096 (16,384 runs) and 300,000 documents
// the products pass 32 bits, which only a 32-bit size_t would wrap.
TEST(Registration, TheManifestsDocumentsAreTheSameInAnyNumberOfRuns) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "the products wrap only a 32-bit size_t";
    }
    std::vector<ManifestEntry> entries(300000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].number = static_cast<uint32_t>(i + 1);
        entries[i].path = std::to_string(i);
    }
    const std::string one = manifestDocumentsText(entries, 1);
    const std::string many = manifestDocumentsText(entries, 4096);
    EXPECT_EQ(many.size(), one.size());
    EXPECT_TRUE(many == one);
}

// A file system's names are bytes and the manifest is UTF-8 JSON: a name
// that is not UTF-8 is registered all the same, told of, and named in the
// manifest with U+FFFD for each byte that is not, in every place it appears
// (a document, another path of the same content), and the manifest is the
// same on any number of threads (its documents are dumped in runs).
TEST(Registration, ANameThatIsNotUtf8IsRegisteredAndNamedWithReplacementCharacters) {
    const Folder folder;
    for (char seed = 'a'; seed < 'a' + 12; ++seed) {
        folder.write(std::string("in/") + seed + ".txt", text(seed));
    }
    // The length of 333 keeps this content distinct. 'M' is 77 and 'g' is 103, both 25 modulo 26,
    // so with the default 400 words it would equal g.txt and count as the same content.
    folder.write("in/m\xff.txt", text('M', 333));
    folder.write("in/z\xfe.txt", text('a'));  // the content of in/a.txt
    // Adds the notes to what Recorder already keeps; the build reports names that are not UTF-8
    // through this call and not as unreadable files.
    struct Noted : Recorder {
        void note(const std::string& path, const std::string& note) override { notes.push_back(path + ": " + note); }
        std::vector<std::string> notes;
    };
    std::string first;
    for (const std::size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        BuildOptions options;
        options.output = folder.path("out.idx");
        options.paths = {folder.path("in")};
        options.threads = threads;
        Noted recorder;
        const BuildSummary summary = buildIndex(options, recorder);
        // Twelve files from a to l and the one beginning with m make 13 documents. The file
        // beginning with z repeats a.txt and adds a path, not a document, yet it has a note of its
        // own.
        EXPECT_EQ(summary.documents, 13u);
        EXPECT_EQ(summary.sameContent, 1u);
        ASSERT_EQ(recorder.notes.size(), 2u);
        EXPECT_EQ(recorder.notes[0], folder.path("in/m\xff.txt") +
                                         ": its name is not UTF-8: the manifest names it with U+FFFD for each byte "
                                         "that is not");
        std::ifstream in(summary.manifestPath, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(written);
        EXPECT_EQ(written, manifest.dump(2) + "\n");
        const nlohmann::ordered_json& documents = manifest.at("documents");
        // Each bad byte has become the three bytes EF BF BD. Documents stand in the order of their
        // names, so a.txt is at 0 with the z file as its other path, and the m file follows the
        // twelve others at 12.
        EXPECT_EQ(documents.at(0).at("alsoAt").at(0), folder.path("in/z\xef\xbf\xbd.txt"));
        EXPECT_EQ(documents.at(12).at("path"), folder.path("in/m\xef\xbf\xbd.txt"));
        // The first run sets the standard for the others. The output path is the same each time,
        // so the manifests can be compared whole, with nothing removed first.
        if (first.empty()) {
            first = written;
        }
        EXPECT_EQ(written, first);
    }
}

TEST(Registration, ALargeTextIsPreparedAChunkAtATime) {
    const Folder folder;
    std::string big;
    big.reserve(16u << 20);
    // A fixed start makes the text the same on every run, and the unsigned arithmetic wraps at
    // 2^32 by definition. The first step gives 3554416254, which shifted right by 12 is 867777, so
    // the text begins with "w867777". The text function would not do here, as it repeats after 26
    // words.
    uint32_t state = 12345;
    while (big.size() < (16u << 20)) {
        state = state * 1103515245u + 12345u;
        big += "w" + std::to_string(state >> 12) + (state % 17 == 0 ? ".\n" : " ");
    }
    const std::string path = folder.write("big.txt", big);
    // The text is on file by now; its memory is given up before the starting figure is taken, so
    // that it does not count as part of it.
    big.clear();
    big.shrink_to_fit();
    // Reads the resident size from a line such as "VmRSS:   5120 kB": six characters are cut off,
    // then stol skips the blanks and stops at the unit. Where there is no such line it gives 0.
    const auto residentKiB = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return 0L;
    };
    const long before = residentKiB();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    // Samples the memory every 2 milliseconds while the build runs. Only this thread writes peak,
    // so reading it and storing the larger value cannot lose an update. A rise shorter than the
    // pause can be missed.
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Recorder recorder;
    BuildOptions options;
    options.output = folder.path("big.idx");
    options.paths = {path};
    options.threads = 1;
    const BuildSummary summary = buildIndex(options, recorder);
    // Must come before the join, since the watcher loops until it sees this flag.
    done = true;
    watch.join();
    EXPECT_EQ(summary.sectioned, 1u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(VELBRIN_UNDER_SANITIZER)
    // The limit is 163840 KiB, ten bytes for each byte of text. At twenty bytes and more per code
    // unit, this ASCII text would need over 320 MiB, so the two ways of working are far enough
    // apart for a rough measurement.
    EXPECT_LT(peak - before, 10L * 16 * 1024) << "KiB above the start while 16 MiB of text were registered";
#endif
    std::ifstream in(path, std::ios::binary);
    // The file is read back whole only after the memory has been measured, so this copy has no
    // part in the figure.
    const std::vector<unsigned char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProfileBuilder inMemory(options);
    inMemory.add(path, content);
    inMemory.finish();
    std::ifstream written(options.output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), inMemory.indexBytes());
    EXPECT_EQ(inMemory.summary().sections, summary.sections);
}

}  // namespace
