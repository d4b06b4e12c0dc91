// A build without sections: every record is a document, a long text's one
// record holding the windows IndexWriter::addText keeps, so that a host that
// calls the library directly reads its answers as document numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "build/Registration.h"
#include "catalog/Manifest.h"
#include "catalog/ShardSet.h"
#include "support/IndexBytes.h"
#include "writer/IndexWriter.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;
using docindex::IndexSettings;
using docindex::IndexWriter;
using testsupport::units;

namespace {

// Reads in binary, so index bytes come back unchanged. A file that cannot be opened gives an empty
// string rather than an error, which then fails the comparison or the JSON parse that uses it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two long texts (thousands of windows each) around a short one, named so
// that they are registered in this order, as documents 1 to 3. The first is
// a passage said over and over, across several of the pass's pieces: its
// lowest hashes come again and again, and the earliest of them are kept.
class Corpus {
public:
    // The process id keeps test processes running at the same time apart, and the first removal
    // clears what an earlier process with the same id left. Two of these objects in one process
    // would share the folder, so each test holds just one.
    Corpus() : root_(fs::temp_directory_path() / ("velbrin-no-sections-" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "in");
        std::string repeated;
        const std::string passage = testsupport::prose(11, 2500);
        // Whole passages are appended until the text has at least 300000 bytes, so the last repeat
        // is never cut short.
        while (repeated.size() < 300000) {
            repeated += passage;
        }
        // The order here must match the names below: document d is texts_[d - 1] throughout the
        // tests, and the build numbers the files by their names.
        texts_ = {repeated, testsupport::prose(12, 900), testsupport::prose(13, 20000)};
        const char* const names[] = {"a-long.txt", "b-short.txt", "c-long.txt"};
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            // The stream is a temporary, so each file is flushed and closed at the end of its
            // statement, before a build can read it.
            std::ofstream(root_ / "in" / names[i], std::ios::binary) << texts_[i];
        }
        std::string salt(32, '\0');
        for (std::size_t i = 0; i < salt.size(); ++i) {
            // The values wrap at a byte: the salt starts 5, 42, 79, and at i = 7 the sum 264 is
            // stored as 8.
            salt[i] = static_cast<char>(i * 37 + 5);
        }
        std::ofstream(root_ / "salt", std::ios::binary) << salt;
        // The same 32 bytes are kept in memory for writer(), because a salted build reads them
        // from the file and the two indexes can be equal only under one salt.
        for (std::size_t i = 0; i < salt.size(); ++i) {
            salt_[i] = static_cast<unsigned char>(salt[i]);
        }
    }
    ~Corpus() { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    const std::vector<std::string>& texts() const { return texts_; }

    BuildOptions options(const std::string& output, bool salted, std::size_t threads) const {
        BuildOptions options;
        options.output = path(output);
        options.paths = {path("in")};
        // Without normalization the build works on the text as written, which is also what
        // writer() hands to addText.
        options.normalization = Normalization::None;
        options.noSections = true;
        options.threads = threads;
        if (salted) {
            options.saltFile = path("salt");
        }
        return options;
    }

    // A writer with the build's settings, holding documents `from` to `to`
    // (counted from 1) as addText registers them.
    IndexWriter writer(bool salted, std::size_t from = 1, std::size_t to = 3) const {
        IndexSettings settings;
        if (salted) {
            settings.salt = salt_;
        }
        IndexWriter writer(settings);
        // Numbers are not restarted at 1: writer(salted, 2, 2) holds one record numbered 2, as the
        // second shard of a set does.
        for (std::size_t d = from; d <= to; ++d) {
            const std::vector<uint16_t> text = units(texts_[d - 1]);
            writer.addText(static_cast<uint32_t>(d), static_cast<uint32_t>(text.size()), text.data(), text.size());
        }
        return writer;
    }

private:
    fs::path root_;
    std::vector<std::string> texts_;
    std::array<unsigned char, 32> salt_{};
};

std::string bytesOf(const IndexWriter& writer) {
    std::ostringstream out;
    writer.write(out);
    return out.str();
}

struct NullObserver : BuildObserver {};

// The entries of a partial answer, by document number.
std::map<uint32_t, unsigned> partial(DocIndexImpl* handle, const std::string& ascii) {
    const std::vector<uint16_t> text = units(ascii);
    // A null answer is read as no match and gives an empty map. Otherwise the entries are copied
    // out before the answer is destroyed, since it belongs to the caller.
    DocumentConditionViolation* found =
        findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), 1);
    std::map<uint32_t, unsigned> scores;
    if (found != nullptr) {
        for (int32_t i = 0; i < found->count; ++i) {
            scores[found->matches[i].documentNumber] = found->matches[i].score;
        }
        DestroyDocumentConditionViolation_C(found);
    }
    return scores;
}

TEST(NoSections, EveryTextIsOneRecordAsAddTextWritesItOnAnyThreads) {
    const Corpus corpus;
    for (const bool salted : {false, true}) {
        for (const std::size_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(salted ? "salted" : "unsalted") + ", threads " + std::to_string(threads));
            NullObserver observer;
            const BuildOptions options = corpus.options("one.idx", salted, threads);
            const BuildSummary summary = buildIndex(options, observer);
            EXPECT_EQ(summary.documents, 3u);
            EXPECT_EQ(summary.sectioned, 0u);
            EXPECT_EQ(summary.sections, 0u);

            const IndexWriter expected = corpus.writer(salted);
            // Guards the byte comparison below, which would prove little if the long text had left
            // no fingerprints.
            ASSERT_GT(expected.documents()[0].fingerprints.size(), 0u);
            EXPECT_EQ(slurp(options.output), bytesOf(expected)) << "the index addText writes, byte for byte";

            const auto manifest = nlohmann::json::parse(slurp(manifestPathFor(options.output)));
            EXPECT_EQ(manifest["index"]["sections"], false);
            const auto& documents = manifest["documents"];
            ASSERT_EQ(documents.size(), 3u);
            for (std::size_t d = 0; d < 3; ++d) {
                EXPECT_FALSE(documents[d].contains("sections"));
                EXPECT_EQ(documents[d]["fingerprints"], expected.documents()[d].fingerprints.size())
                    << "the manifest counts what the record keeps";
            }
            // The long text has thousands of windows yet its record stops at 255 fingerprints,
            // while the short one stays below that number.
            EXPECT_EQ(documents[0]["fingerprints"], 255);
            EXPECT_LT(documents[1]["fingerprints"], 255) << "a short text keeps every window";
        }
    }
}

TEST(NoSections, TheLibraryAnswersWithTheDocumentNumberAndTheShareOfItsRecord) {
    const Corpus corpus;
    NullObserver observer;
    const BuildOptions options = corpus.options("one.idx", false, 2);
    buildIndex(options, observer);
    // Starts at a value that is not the OK status, so the check below passes only if the call
    // really wrote its result.
    int32_t status = -9;
    testsupport::Handle handle(CreateDocIndexImpl(0, options.output.c_str(), &status));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(status, DOCINDEX_STATUS_OK);

    const std::string& document = corpus.texts()[2];
    // The whole map is compared, so this also requires that neither of the other two documents is
    // reported.
    EXPECT_EQ(partial(handle.get(), document), (std::map<uint32_t, unsigned>{{3, 100}}));

    // An excerpt scores the share of the record's fingerprints it holds
    // (each as often as both hold it).
    const std::string excerpt = document.substr(6000, 7000);
    const IndexWriter writer = corpus.writer(false);
    const std::vector<int32_t>& record = writer.documents()[2].fingerprints;
    const std::vector<uint16_t> excerptUnits = units(excerpt);
    std::map<int32_t, int> inExcerpt;
    for (const int32_t f : writer.fingerprintsOf(excerptUnits.data(), excerptUnits.size())) {
        ++inExcerpt[f];
    }
    unsigned shared = 0;
    for (const int32_t f : record) {
        // Each match uses up one occurrence in the excerpt. If the record holds a value three
        // times and the excerpt twice, two are counted; a value the excerpt lacks starts at zero
        // and adds nothing.
        if (inExcerpt[f]-- > 0) {
            ++shared;
        }
    }
    // Integer division rounds down: 90 shared of 255 gives 9000 / 255, a score of 35.
    const unsigned expected = shared * 100 / static_cast<unsigned>(record.size());
    // Keeps the excerpt a real partial match, so the exact score compared next is not a trivially
    // small one.
    ASSERT_GT(expected, 10u);
    EXPECT_EQ(partial(handle.get(), excerpt), (std::map<uint32_t, unsigned>{{3, expected}}));

    // With sections, the same excerpt's best answer is a section's record,
    // a number no document has.
    BuildOptions sectioned = options;
    // Only the sections and the output name differ from the first build, so a different answer
    // comes from the sections. The first index is still open, hence the second file.
    sectioned.noSections = false;
    sectioned.output = corpus.path("sectioned.idx");
    buildIndex(sectioned, observer);
    testsupport::Handle sections(CreateDocIndexImpl(0, sectioned.output.c_str(), &status));
    ASSERT_NE(sections, nullptr);
    const auto answered = partial(sections.get(), excerpt);
    ASSERT_FALSE(answered.empty());
    // The map is ordered by record number, so its last entry has the highest number, not the
    // highest score. Documents take 1 to 3, and anything above is a section.
    EXPECT_GT(answered.rbegin()->first, 3u);
}

TEST(NoSections, AShardSetHoldsEachDocumentsOneRecordOnAnyThreads) {
    const Corpus corpus;
    for (const bool salted : {false, true}) {
        std::string setText;
        for (const std::size_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(salted ? "salted" : "unsalted") + ", threads " + std::to_string(threads));
            NullObserver observer;
            BuildOptions options = corpus.options("set.json", salted, threads);
            // One document to a shard makes three shards, each comparable with a writer that holds
            // that document alone.
            options.shardDocuments = 1;
            const BuildSummary summary = buildIndex(options, observer);
            ASSERT_EQ(summary.shards.size(), 3u);
            for (std::size_t d = 1; d <= 3; ++d) {
                EXPECT_EQ(summary.shards[d - 1].records, 1u);
                EXPECT_EQ(slurp(shardPathFor(options.output, d)), bytesOf(corpus.writer(salted, d, d)))
                    << "shard " << d;
                EXPECT_EQ(
                    nlohmann::json::parse(slurp(manifestPathFor(shardPathFor(options.output, d))))["index"]["sections"],
                    false);
            }
            // The run on one thread stores the set file's text and the run on four must repeat it.
            // Both write to the same path, so names inside the file cannot differ, and the text
            // starts afresh for the salted runs.
            if (setText.empty()) {
                setText = slurp(options.output);
            } else {
                EXPECT_EQ(slurp(options.output), setText);
            }
        }
    }
}

}  // namespace
