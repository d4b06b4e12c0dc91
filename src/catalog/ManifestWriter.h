// The one writer of manifests: the entries a build collects, made into the
// JSON text a manifest file holds, for an index and for each shard of a set.
// Manifest.h reads what this writes.
#ifndef VELBRIN_CATALOG_MANIFEST_WRITER_H
#define VELBRIN_CATALOG_MANIFEST_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/IndexFileIdentity.h"
#include "content/ContentDecoder.h"
#include "content/Extractors.h"
#include "content/TextNormalizer.h"
#include "matching/TextDigest.h"
#include "writer/IndexWriter.h"

namespace docindex::pipeline {

// A registered document as its manifest lists it. Kept as plain values
// while a build runs, which costs the registering thread (the one thread
// every document passes through) a few moves per document, and made into
// JSON only when the manifest is written, by several threads
// (manifestDocumentsText).
struct ManifestEntry {
    struct Section {
        uint32_t number;
        uint64_t start;
        uint64_t end;
        std::size_t fingerprints;
    };

    uint32_t number = 0;
    std::string path;
    const char* kind = "";
    // Only a plain content has an encoding.
    const char* encoding = nullptr;
    uint64_t size = 0;
    Md5Digest md5{};
    std::string container;
    std::string note;
    // A text has code units; a binary content has neither them nor
    // fingerprints.
    bool text = false;
    std::size_t codeUnits = 0;
    std::size_t fingerprints = 0;
    // The other paths of the same content, in the order they were reached.
    std::vector<std::string> alsoAt;
    std::vector<Section> sections;
};

// An input the build left out, and why.
struct SkippedInput {
    std::string path;
    std::string reason;
};

// What a build was made with, as its manifest (and a shard set, for all its
// shards) records it.
struct ManifestSettings {
    IndexSettings index;
    // Long texts were registered as one record each, not as sections:
    // recorded (as "sections": false) only then.
    bool noSections = false;
    // The sampling that chose the threshold, when one did.
    std::optional<double> sampling;
    Normalization normalization = Normalization::None;
    EncodingChoice encoding = EncodingChoice::Auto;
    ExtractionSettings extraction;
};

nlohmann::ordered_json manifestSettingsJson(const ManifestSettings& settings);
nlohmann::ordered_json skippedJson(const std::vector<SkippedInput>& skipped);

// The entry's JSON, its members in the order a reader of the manifest has
// always seen them.
nlohmann::ordered_json manifestEntryJson(const ManifestEntry& entry);
nlohmann::ordered_json manifestEntriesJson(const std::vector<ManifestEntry>& entries);

// A whole manifest: the settings (manifestSettingsJson), the index file it
// describes, the folder the build was run from (buildFolder: absolute, or
// empty for contents registered in memory, left out then), its documents
// (manifestEntriesJson) and what was left out. The registered paths that
// are relative are relative to that folder.
nlohmann::ordered_json manifestJson(nlohmann::ordered_json settings, const IndexFileIdentity& identity,
                                    const std::string& buildFolder, nlohmann::ordered_json documents,
                                    const std::vector<SkippedInput>& skipped);

// The folder a build runs from, as a manifest records it: the working
// folder, absolute; empty when it cannot be told or is not UTF-8 (a JSON
// text would not keep its bytes), which a reader takes as a manifest that
// records none.
std::string buildFolderOfProcess();

// A manifest's (or a set file's) JSON as its file holds it, without the
// final line break.
std::string manifestDump(const nlohmann::ordered_json& value);

// The text the documents of manifestJson take in manifestDump's output,
// made on `threads` threads: runs of consecutive entries are made into
// JSON, dumped and freed apart and the texts joined in order. Of runs that
// fail (memory), the first one's exception is thrown.
std::string manifestDocumentsText(const std::vector<ManifestEntry>& entries, std::size_t threads);

// The text manifestDump(manifestJson(...)) gives, with the documents' text
// made apart (manifestDocumentsText): `documents` is asked for in the
// members' order, so that a dump that throws throws what the whole one would.
std::string manifestText(const nlohmann::ordered_json& settings, const IndexFileIdentity& identity,
                         const std::string& buildFolder, const std::function<std::string()>& documents,
                         const std::vector<SkippedInput>& skipped);

}  // namespace docindex::pipeline

#endif
