// A manifest names an index's matches only when it is that index's own and
// its documents are the index's records: manifests of real builds, edited as
// a careless user or an interrupted copy leaves them, are refused with both
// files named (and how to match without them), on one index and on a shard
// set, however it is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ShardCorpus.h"
#include "build/Registration.h"
#include "build/Verification.h"
#include "catalog/Manifest.h"
#include "catalog/ShardSet.h"
#include "scan/IndexSet.h"
#include "scan/ShardMerge.h"

namespace fs = std::filesystem;
using namespace docindex::pipeline;
using nlohmann::ordered_json;
using shard_corpus::Folder;
using shard_corpus::slurp;
using shard_corpus::spit;

namespace {

struct Quiet : BuildObserver {};

// Words no other seed shares a window with.
std::string prose(unsigned seed, std::size_t length) {
    std::string text;
    unsigned state = seed * 2654435761u + 7;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text +=
            "w" + std::to_string(seed) + "x" + std::to_string((state >> 12) % 5000) + ((state >> 8) % 9 ? " " : ".\n");
    }
    return text;
}

void build(const std::vector<std::string>& paths, const fs::path& output, std::size_t shardDocuments = 0) {
    BuildOptions options;
    options.output = output.string();
    options.paths = paths;
    options.shardDocuments = shardDocuments;
    Quiet quiet;
    buildIndex(options, quiet);
}

ordered_json manifestOf(const fs::path& index) { return ordered_json::parse(slurp(manifestPathFor(index.string()))); }

// Where a refusal is told: when the index is opened, or when a name is first
// asked for (names are read, and checked, only then).
enum class When { Fits, AtOpening, AtFirstName };

struct Told {
    When when = When::Fits;
    std::string message;
};

Told openAndName(const std::string& index, const IndexOpenOptions& options = IndexOpenOptions()) {
    Told told;
    try {
        const IndexSet set = IndexSet::open(index, options);
        try {
            static_cast<void>(set.documentCount());
        } catch (const std::runtime_error& error) {
            told = {When::AtFirstName, error.what()};
        }
    } catch (const std::runtime_error& error) {
        told = {When::AtOpening, error.what()};
    }
    return told;
}

class ManifestFit : public ::testing::Test {
protected:
    ManifestFit() : folder_("fit-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    void SetUp() override {
        // Short texts are one record each; the long one is a document
        // record and its sections.
        for (unsigned i = 1; i <= 3; ++i) {
            spit(folder_ / "corpA" / ("doc00" + std::to_string(i) + ".txt"), prose(i, 600));
            spit(folder_ / "corpB" / ("doc00" + std::to_string(i) + ".txt"), prose(10 + i, 600));
        }
        spit(folder_ / "corpA" / "long.txt", prose(7, 40000));
        spit(folder_ / "corpB" / "long.txt", prose(7, 40000));
        build({(folder_ / "corpA").string()}, a());
        build({(folder_ / "corpB").string()}, folder_ / "B.idx");
    }

    fs::path a() const { return folder_ / "A.idx"; }

    Folder folder_;
};

// The index's own manifest, then manifests that are not, each as a real
// build wrote it and then edited.
TEST_F(ManifestFit, OnlyAManifestThatAgreesWithItsIndexNamesMatches) {
    const ordered_json own = manifestOf(a());
    ASSERT_EQ(own["documents"].size(), 4u);
    std::size_t sectioned = 0;
    std::size_t records = 0;
    for (std::size_t d = 0; d < own["documents"].size(); ++d) {
        if (own["documents"][d].contains("sections")) {
            sectioned = d;
            records += own["documents"][d]["sections"].size();
        }
        ++records;
    }
    const std::string oneMore =
        "it lists " + std::to_string(records + 1) + " records and the index holds " + std::to_string(records);
    ASSERT_GE(own["documents"][sectioned]["sections"].size(), 2u);

    using Edit = std::function<void(ordered_json&)>;
    struct Case {
        const char* name;
        Edit edit;
        When when;
        std::string reason;  // a part of the message; "" where it fits
        // Whether verify finds it too: it compares no sizes or bounds.
        bool verifyFinds = true;
    };
    const auto withoutIdentity = [](ordered_json& m) { m.erase("indexFile"); };
    const std::vector<Case> cases = {
        {"its own manifest", [](ordered_json&) {}, When::Fits, ""},
        {"its own, as a build before the identity wrote it", withoutIdentity, When::Fits, ""},
        {"another index's with as many records, its identity removed",
         [&](ordered_json& m) {
             m = manifestOf(folder_ / "B.idx");
             m.erase("indexFile");
         },
         When::AtFirstName, "corpB/doc001.txt) has the MD5 "},
        {"a document appended",
         [](ordered_json& m) {
             ordered_json extra = m["documents"][0];
             extra["number"] = 99;
             extra["path"] = "dup";
             m["documents"].push_back(extra);
         },
         When::AtFirstName, oneMore},
        {"a document appended, without the identity",
         [&](ordered_json& m) {
             withoutIdentity(m);
             m["documents"].push_back(m["documents"][0]);
             m["documents"].back()["number"] = 99;
         },
         When::AtOpening, oneMore},
        {"two documents' digests swapped",
         [](ordered_json& m) { std::swap(m["documents"][0]["md5"], m["documents"][1]["md5"]); }, When::AtFirstName,
         "which is that of record 2 of the index"},
        {"a digest changed, without the identity",
         [&](ordered_json& m) {
             withoutIdentity(m);
             m["documents"][2]["md5"] = "0123456789abcdef0123456789abcdef";
         },
         When::AtFirstName, "its record 3 ("},
        {"a size changed",
         [](ordered_json& m) { m["documents"][1]["size"] = m["documents"][1]["size"].get<uint64_t>() + 1; },
         When::AtFirstName, "bytes, and no record of the index has that size", false},
        {"two sections' numbers swapped",
         [&](ordered_json& m) {
             auto& sections = m["documents"][sectioned]["sections"];
             std::swap(sections[0]["number"], sections[1]["number"]);
         },
         When::AtFirstName, "which do not follow the section before it", false},
        {"a section's bounds reversed",
         [&](ordered_json& m) {
             auto& section = m["documents"][sectioned]["sections"][1];
             std::swap(section["start"], section["end"]);
         },
         When::AtFirstName, "which hold no window", false},
        {"a section moved before the one it follows",
         [&](ordered_json& m) {
             auto& sections = m["documents"][sectioned]["sections"];
             sections[1]["start"] = 0;
             sections[1]["end"] = 1;
         },
         When::AtFirstName, "which do not follow the section before it", false},
        {"a digest that is not one", [](ordered_json& m) { m["documents"][0]["md5"] = "xyz"; }, When::AtFirstName,
         "is not readable: \"xyz\" is not an MD5"},
        {"a document without its digest", [](ordered_json& m) { m["documents"][0].erase("md5"); }, When::AtFirstName,
         "is not readable"},
    };
    const std::string manifest = manifestPathFor(a().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ordered_json edited = own;
        c.edit(edited);
        spit(manifest, edited.dump(2));
        const Told told = openAndName(a().string());
        EXPECT_EQ(told.when, c.when) << told.message;
        if (c.when == When::Fits) {
            const IndexSet set = IndexSet::open(a().string());
            EXPECT_EQ(set.documentCount(), 4u);
            continue;
        }
        EXPECT_NE(told.message.find(c.reason), std::string::npos) << told.message;
        // Both files are named, and the way around it.
        EXPECT_NE(told.message.find("the manifest " + manifest), std::string::npos) << told.message;
        EXPECT_NE(told.message.find(a().string()), std::string::npos) << told.message;
        if (told.message.find("is not readable") == std::string::npos) {
            EXPECT_NE(told.message.find("does not belong to the index"), std::string::npos) << told.message;
            EXPECT_NE(told.message.find("--no-manifest"), std::string::npos) << told.message;
        }
        // The same manifest named on purpose, beside another index's name,
        // is refused the same way; verify finds it inconsistent or cannot
        // read it, as it always did.
        IndexOpenOptions named;
        named.manifest = manifest;
        EXPECT_EQ(openAndName(a().string(), named).when, c.when);
        if (!c.verifyFinds) {
            continue;
        }
        VerifyOptions verify;
        verify.index = a().string();
        try {
            EXPECT_FALSE(verifyIndex(verify).consistent());
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("is not readable"), std::string::npos) << error.what();
        }
    }
}

// Matching with a manifest that does not fit fails where it would have
// named a match, with the same message every time it is asked; without a
// manifest, record numbers are shown.
TEST_F(ManifestFit, AScanThatWouldNameAMatchFails) {
    ordered_json foreign = manifestOf(folder_ / "B.idx");
    foreign.erase("indexFile");
    spit(manifestPathFor(a().string()), foreign.dump(2));
    spit(folder_ / "q.txt", slurp(folder_ / "corpA" / "doc003.txt"));
    const IndexSet set = IndexSet::open(a().string());
    std::vector<std::string> messages;
    for (int i = 0; i < 2; ++i) {
        try {
            set.scan({(folder_ / "q.txt").string()}, ScanOptions(), 3,
                     [](const std::string&, const ScanResult&, const MatchReport&) {});
        } catch (const std::runtime_error& error) {
            messages.push_back(error.what());
        }
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_NE(messages[0].find("does not belong to the index"), std::string::npos) << messages[0];

    IndexOpenOptions numbers;
    numbers.withoutManifest = true;
    std::vector<uint32_t> exact;
    IndexSet::open(a().string(), numbers)
        .scan({(folder_ / "q.txt").string()}, ScanOptions(), 3,
              [&](const std::string&, const ScanResult& result, const MatchReport&) {
                  for (const Match& match : result.exact) {
                      exact.push_back(match.document);
                  }
              });
    EXPECT_EQ(exact, std::vector<uint32_t>{3});
}

// A shard whose manifest is not its own is refused by the set, loaded at
// once or one shard at a time, and by the shard's own scanner.
TEST_F(ManifestFit, AShardWithAManifestNotItsOwnIsRefused) {
    const fs::path set = folder_ / "set" / "profile.set";
    fs::create_directories(set.parent_path());
    build({(folder_ / "corpA").string()}, set, 2);
    const ShardSetFile file = readShardSet(set.string());
    ASSERT_EQ(file.shards.size(), 2u);
    const ShardEntry& shard = file.shards[1];
    ordered_json manifest = ordered_json::parse(slurp(shard.manifestPath));
    ASSERT_EQ(manifest["documents"].size(), 2u);
    std::swap(manifest["documents"][0]["md5"], manifest["documents"][1]["md5"]);
    spit(shard.manifestPath, manifest.dump(2));
    const std::string inShard = slurp(folder_ / "corpA" / "long.txt");
    spit(folder_ / "q.txt", inShard.substr(1000, 3000));

    IndexOpenOptions inTurn;
    inTurn.maxMemory = 1;
    for (const IndexOpenOptions& options : {IndexOpenOptions(), inTurn}) {
        SCOPED_TRACE(options.maxMemory);
        std::string message;
        try {
            const IndexSet opened = IndexSet::open(set.string(), options);
            opened.scan({(folder_ / "q.txt").string()}, ScanOptions(), 3,
                        [](const std::string&, const ScanResult&, const MatchReport&) {});
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_NE(message.find("the manifest " + shard.manifestPath + " does not belong to the index " + shard.path),
                  std::string::npos)
            << message;
    }
    try {
        ShardScanner::open(set.string(), 1, 0);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("does not belong to the index " + shard.path), std::string::npos)
            << error.what();
    }
    // The other shard, whose manifest is its own, still opens.
    EXPECT_NO_THROW(ShardScanner::open(set.string(), 0, 0));
}

}  // namespace
