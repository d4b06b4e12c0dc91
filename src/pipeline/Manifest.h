// The manifest written beside an index: which path, size and digest each
// document number stands for, which records are sections of a long document,
// which index file it describes, how texts were normalised, and what was left
// out of the build and why. The index itself only knows record numbers; the
// names of matches come from here.
#ifndef VELBRIN_PIPELINE_MANIFEST_H
#define VELBRIN_PIPELINE_MANIFEST_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/TextNormalizer.h"
#include "writer/IndexWriter.h"

namespace docindex::pipeline {

// "profile.idx" -> "profile.idx.manifest.json".
std::string manifestPathFor(const std::string& indexPath);

// The identity of an index file as it is on disk.
IndexFileIdentity identityOfFile(const std::string& path);
std::string hexOf(const IndexFileIdentity& identity);

// One record of a long document: a stretch of it with its own fingerprints.
struct ManifestSection {
    uint32_t number = 0;
    // Byte offsets in the document's file: where its first window starts,
    // and where its last window ends.
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t fingerprints = 0;
};

struct ManifestDocument {
    uint32_t number = 0;
    std::string path;
    // Of the document's own record: all of them for a text that is one
    // record, none for one registered as sections.
    uint32_t fingerprints = 0;
    // Other paths holding the same content: one document, every path named.
    std::vector<std::string> alsoAt;
    // Empty for a document that is one record.
    std::vector<ManifestSection> sections;
};

// What a record number stands for.
struct RecordOwner {
    const ManifestDocument* document = nullptr;  // null when the manifest does not know it
    // Index into document->sections, or -1 for the document's own record.
    int section = -1;
};

struct ManifestContent;

// The names of an index's documents, as its manifest gives them.
class DocumentNames {
public:
    // Reads the manifest at manifestPath for the index at indexPath, which
    // holds `records` records. A manifest of another index, or one that
    // cannot be read, is an error (std::runtime_error naming both files); so
    // is a missing manifest when `required` (the user named it). A missing
    // manifest otherwise is not: matches are shown by number and warning()
    // says so.
    // `identity`, when given, is that of the index file as already read,
    // which spares reading it again.
    static DocumentNames load(const std::string& manifestPath, const std::string& indexPath, uint32_t records,
                              bool required, const IndexFileIdentity* identity = nullptr);
    // The names of a manifest held in memory, trusted to belong to its index.
    static DocumentNames fromManifest(const nlohmann::ordered_json& manifest);

    // How the index's texts were normalised before fingerprinting: what
    // matching must do too. Indexes without a manifest, and those written
    // before normalisation existed, fingerprint texts as they are.
    Normalization normalization() const { return normalization_; }

    RecordOwner ownerOf(uint32_t record) const;
    // The path of the document a record belongs to (its first path).
    std::optional<std::string> pathOf(uint32_t record) const;
    // Every path of that document: the first, then the others with the same content.
    std::vector<std::string> pathsOf(uint32_t record) const;
    // The path, or "document N" where there is none.
    std::string shown(uint32_t record) const;
    // Empty when the manifest was found, read and matches the index.
    const std::string& warning() const { return warning_; }
    // Documents the manifest names (a long document's sections are one).
    std::size_t documentCount() const { return documents_.size(); }
    // Records the manifest names: every document's own and its sections'.
    std::size_t recordCount() const { return owners_.size(); }

    // Takes in the names of another index over other records, a shard of the
    // same set, so that one report names the matches of every shard. Throws
    // std::runtime_error when both name a record, or when their texts were
    // normalised differently: then they are not shards of one build.
    void merge(DocumentNames other);

private:
    void take(ManifestContent content);

    std::vector<ManifestDocument> documents_;
    // Record number -> (index into documents_, section or -1).
    std::map<uint32_t, std::pair<std::size_t, int>> owners_;
    Normalization normalization_ = Normalization::None;
    std::string warning_;
};

}  // namespace docindex::pipeline

#endif
