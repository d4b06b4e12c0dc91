// What the engine tells a user in words: a file named as an index or a
// shard set that is neither, an index's sampling, and the folder a build
// records for the relative paths of its manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "build/Registration.h"
#include "catalog/FileHead.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestReader.h"
#include "catalog/ShardSet.h"
#include "engine/IndexInfo.h"
#include "support/IndexBytes.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;
using docindex::thresholdForSampling;

namespace {

// Index versions are told from anything else by the first word alone, and a
// file shorter than a word by whether it starts as one.
TEST(FileHead, TheFirstWordTellsAnIndexFromWhatIsNone) {
    struct Case {
        std::string head;
        IndexHead kind;
        const char* plain;
    };
    const Case cases[] = {
        {std::string("\0\0\xF2\x65", 4), IndexHead::Index, "binary data"},
        {std::string("\0\0\xF2\x66", 4), IndexHead::Index, "binary data"},
        {std::string("\0\0\xF2", 3), IndexHead::Truncated, "binary data"},
        {std::string("\0", 1), IndexHead::Truncated, "binary data"},
        {std::string("\0\0\xF2\x67", 4), IndexHead::OtherVersion, "binary data"},
        {std::string("\0\0\0\x07", 4), IndexHead::OtherVersion, "binary data"},
        {"", IndexHead::Empty, "text"},
        // "hell" would be version 1751477356.
        {"hello world\n", IndexHead::NotAnIndex, "text"},
        {"ab", IndexHead::NotAnIndex, "text"},
        {"  {\"shardSet\": 1}", IndexHead::NotAnIndex, "JSON text"},
        {"\xEF\xBB\xBF[1, 2]", IndexHead::NotAnIndex, "JSON text"},
        {"caf\xE9 cr\xE8me\r\n\tvoil\xE0", IndexHead::NotAnIndex, "text"},
        {std::string("\xFF\xFEh\0i\0", 6), IndexHead::NotAnIndex, "text"},
        {std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         IndexHead::NotAnIndex, "binary data"},
        {std::string("\0\x01\0\0", 4), IndexHead::NotAnIndex, "binary data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexHeadOf(c.head), c.kind) << testing::PrintToString(c.head);
        EXPECT_EQ(plainKindOf(c.head), c.plain) << testing::PrintToString(c.head);
    }
}

TEST(FileHead, AFileGivenAsAShardSetThatIsNoneSaysWhatItIs) {
    using testsupport::TempFile;
    const TempFile list("a.idx\nb.idx\n", ".txt");
    const TempFile empty("", "");
    const TempFile index(testsupport::fromHex("00 00 F2 65 00 00 00 30"));
    const TempFile json("{\"shardSet\": 1, \"shards\": []}", ".json");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {list.path(), "is not readable: it is not a shard set file (it holds text)"},
        {empty.path(), "is not readable: it is empty, not a shard set file"},
        {index.path(), "is not readable: it is an index file, not a shard set"},
        // JSON that starts as a set file is read as one, and its fault told.
        {json.path(), "key 'settings' not found"},
    };
    for (const auto& c : cases) {
        try {
            readShardSet(c.path);
            ADD_FAILURE() << c.path << " was read as a set";
        } catch (const std::runtime_error& error) {
            const std::string said = error.what();
            EXPECT_EQ(said.rfind("the shard set " + c.path + " ", 0), 0u) << said;
            EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        }
    }
}

TEST(InfoWords, SamplingAndFormatInWords) {
    const struct {
        int32_t threshold;
        const char* words;
    } cases[] = {
        {thresholdForSampling(8), "1 window in 8"},
        {thresholdForSampling(12.5), "1 window in 12.5"},
        {thresholdForSampling(64), "1 window in 64"},
        {thresholdForSampling(1000), "1 window in 1000"},
        {thresholdForSampling(1.5), "1 window in 1.5"},
        // Hash values up to 5 are half of them, to eight figures.
        {5, "1 window in 2"},
        // Rounded where it shows, and never in exponent form.
        {thresholdForSampling(1.23456), "about 1 window in 1.23"},
        {thresholdForSampling(1e6), "1 window in 999992"},
        {-2147483647 - 1, "1 window in 4294967296"},
        {2147483647, "every window"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(samplingInWords(c.threshold), c.words) << c.threshold;
    }
    EXPECT_EQ(formatOfVersion(62053), "unsalted fingerprints");
    EXPECT_EQ(formatOfVersion(62054), "salted fingerprints");
    EXPECT_EQ(formatOfVersion(7), "an unknown format");
}

// A build's manifest names the folder it ran in, before its documents, so
// that reading the head finds it.
TEST(BuildFolder, TheManifestRecordsWhereTheBuildRan) {
    const testsupport::TempFile text(testsupport::prose(1, 1500), ".txt");
    BuildOptions options;
    options.output = text.path() + ".idx";
    options.paths = {text.path()};
    BuildObserver observer;
    const BuildSummary summary = buildIndex(options, observer);
    std::ifstream in(summary.manifestPath);
    const ManifestRead head = readManifest(in, ManifestPart::Head, ManifestFields::Names);
    fs::remove(options.output);
    fs::remove(summary.manifestPath);
    EXPECT_TRUE(head.reachedDocuments);
    EXPECT_EQ(head.head.at(kBuildFolderMember), fs::current_path().string());
}

}  // namespace
