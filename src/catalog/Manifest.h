// The manifest written beside an index: which path, size and digest each
// document number stands for, which records are sections of a long document,
// which index file it describes, how texts were normalised, and what was left
// out of the build and why. The index itself only knows record numbers; the
// names of matches come from here.
#ifndef VELBRIN_CATALOG_MANIFEST_H
#define VELBRIN_CATALOG_MANIFEST_H

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/IndexFileIdentity.h"
#include "content/TextNormalizer.h"

namespace docindex::pipeline {

// The manifest's member naming the folder the build was run from, which
// its relative paths are relative to; a manifest of an older docindex has
// none (its paths were taken from wherever it is read).
inline constexpr const char* kBuildFolderMember = "buildFolder";

// "profile.idx" -> "profile.idx.manifest.json".
std::string manifestPathFor(const std::string& indexPath);
// Whether a file starts as an index file does, with one of the versions.
bool startsAsAnIndex(const std::string& path);
// Whether a file is named as the manifest of an index file beside it, and
// that file is one: a manifest docindex wrote.
bool isManifestBesideAnIndex(const std::string& path);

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
    // The content's size and MD5 (in hex), read only for a check of the
    // registered files.
    uint64_t size = 0;
    std::string md5;
};

// What a record number stands for.
struct RecordOwner {
    const ManifestDocument* document = nullptr;  // null when the manifest does not know it
    // Index into document->sections, or -1 for the document's own record.
    int section = -1;
};

struct ManifestContent;
class IndexRecords;

// The names of an index's documents, as its manifest gives them.
//
// Opening reads only the manifest's head (the index's settings and which
// index file it describes, written before its documents), so that a large
// manifest costs nothing until a name is asked for; its documents are read
// then, once, whichever thread asks first. Copies share what was read.
class DocumentNames {
public:
    // Names no document.
    DocumentNames();

    // Reads the manifest at manifestPath for the index at indexPath, which
    // holds `records` records. A manifest of another index, or one that
    // cannot be read, is an error (std::runtime_error naming both files); so
    // is a missing manifest when `required` (the user named it). A missing
    // manifest otherwise is not: matches are shown by number and warning()
    // says so.
    // `identity`, when given, is that of the index file as already read,
    // which spares reading it again.
    // Its documents are read later, from the file as it was opened (a build
    // that replaces it meanwhile changes nothing); one whose head is sound
    // but whose documents are not (a file edited by hand: the build writes
    // and renames it whole) throws the same error then, from the first
    // call that needs a name. A manifest that does not end as one does, or
    // that does not say which index it describes, is read whole at once.
    // Without `records` (the index is still loading), a manifest that must
    // be checked by its records is checked by checkRecords. With
    // IdentityCheck::Later (the index file is still being digested), the
    // identity it records is checked by checkIdentity.
    enum class IdentityCheck { Now, Later };
    static DocumentNames load(const std::string& manifestPath, const std::string& indexPath,
                              std::optional<uint32_t> records, bool required,
                              const IndexFileIdentity* identity = nullptr,
                              IdentityCheck identityCheck = IdentityCheck::Now);
    // The check load() leaves with IdentityCheck::Later: throws what load()
    // would have thrown for a manifest of another index file.
    void checkIdentity(const IndexFileIdentity& identity);
    // The check load() leaves when it is not told the records: throws what
    // load() would have thrown for a manifest of another index.
    void checkRecords(uint32_t records);
    // Checks the documents against the loaded index when they are first
    // needed (see ManifestCheck.h): documents that are not the index's are
    // then the error load() throws for a manifest of another index, from
    // that call and every later one. The index must outlive the first call
    // that reads a name, and this is called before names are asked for on
    // other threads.
    void checkAgainst(std::shared_ptr<const IndexRecords> index);
    // Reads the documents now, on the calling thread, so that the first
    // name asked for later is there at once (and what their check needs of
    // them alone, so that it takes only the index's lookups then); a fault
    // is kept for that ask.
    void readAhead() const;
    // The names of a manifest held in memory, trusted to belong to its index.
    static DocumentNames fromManifest(const nlohmann::ordered_json& manifest);

    // How the index's texts were normalised before fingerprinting: what
    // matching must do too. Indexes without a manifest, and those written
    // before normalisation existed, fingerprint texts as they are.
    Normalization normalization() const { return normalization_; }

    // These read the documents if they were not read yet (and may throw
    // what load() would have).
    RecordOwner ownerOf(uint32_t record) const;
    // The path of the document a record belongs to (its first path).
    std::optional<std::string> pathOf(uint32_t record) const;
    // Every path of that document: the first, then the others with the same content.
    std::vector<std::string> pathsOf(uint32_t record) const;
    // The path, or "document N" where there is none.
    std::string shown(uint32_t record) const;
    // Empty when the manifest was found, read and matches the index.
    const std::string& warning() const { return warning_; }
    // Whether load() found no manifest where none was named (warning() then
    // says so).
    bool missing() const { return missing_; }
    // Documents the manifest names (a long document's sections are one).
    std::size_t documentCount() const { return catalogue().documents.size(); }
    // Records the manifest names: every document's own and its sections'.
    std::size_t recordCount() const { return catalogue().owners.size(); }

    // Takes in the names of another index over other records, a shard of the
    // same set, so that one report names the matches of every shard. Throws
    // std::runtime_error when both name a record, or when their texts were
    // normalised differently: then they are not shards of one build. Both
    // are read whole.
    void merge(DocumentNames other);

private:
    struct Catalogue {
        std::vector<ManifestDocument> documents;
        // Record number -> (index into documents, section or -1).
        std::map<uint32_t, std::pair<std::size_t, int>> owners;
    };
    // A manifest whose documents are still to be read.
    struct Pending;
    // Documents still to be checked against their index, and what of the
    // check needs no index, made ahead.
    struct Check;
    struct Prepared;
    void prepareCheck() const;

    const Catalogue& catalogue() const;
    static void fill(Catalogue& catalogue, std::vector<ManifestDocument> documents);
    void take(ManifestContent content);

    std::shared_ptr<Catalogue> catalogue_;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<Check> check_;
    std::shared_ptr<Prepared> prepared_;
    std::string manifestPath_;
    std::string indexPath_;
    // A check by records that load() could not make: the records the
    // manifest lists, and the files named in its messages.
    struct RecordCheck {
        std::size_t listed;
        std::string manifestPath;
        std::string indexPath;
    };
    std::optional<RecordCheck> recordCheck_;
    // The index file a manifest records, for checkIdentity: bytes and MD5 in hex.
    std::optional<std::pair<uint64_t, std::string>> identityCheck_;
    Normalization normalization_ = Normalization::None;
    std::string warning_;
    bool missing_ = false;
};

}  // namespace docindex::pipeline

#endif
