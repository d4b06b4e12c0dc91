// The path of a build: files and folders in, each read and decided as text
// or binary, decoded, digested and fingerprinted by the index writer; then
// the index and its manifest put in place together.
#ifndef VELBRIN_BUILD_REGISTRATION_H
#define VELBRIN_BUILD_REGISTRATION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/ContentDecoder.h"
#include "content/Extractors.h"
#include "scan/LoadedIndex.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestCheck.h"
#include "content/TextNormalizer.h"
#include "matching/TextDigest.h"
#include "writer/IndexWriter.h"

namespace docindex::pipeline {

struct BuildOptions {
    // The index file to write; its manifest goes beside it.
    std::string output;
    // Files and folders (walked recursively, in name order) to register.
    std::vector<std::string> paths;
    unsigned windowLength = kDefaultWindowLength;
    // About one window in `sampling` is fingerprinted (default
    // kDefaultSampling); or give the threshold itself.
    std::optional<double> sampling;
    std::optional<int64_t> threshold;
    // A salted index with a fresh random salt, or with the 32 bytes of saltFile.
    bool salted = false;
    std::string saltFile;
    // Whole-content digests only, no fingerprints.
    bool exactOnly = false;
    // How texts are normalised before they are fingerprinted; recorded in the
    // manifest, so that matching does the same. None suits hosts that hand
    // the library raw text.
    Normalization normalization = kDefaultNormalization;
    // A text with more selected windows than a record scores is one record
    // all the same, of the windows with the lowest rolling hashes (as
    // IndexWriter::addText keeps them), not a document record followed by
    // sections: every record is then a document. For hosts that call the
    // library directly and read its record numbers as document numbers.
    bool noSections = false;
    // How registered files are decoded; Auto recognises each file's encoding.
    EncodingChoice encoding = EncodingChoice::Auto;
    // Text and members out of documents and archives.
    ExtractionSettings extraction;
    // Either limit non-zero writes a shard set at `output` instead of one
    // index: shards of at most shardDocuments documents each, and of index
    // files of at most shardBytes bytes each (a document whose records alone
    // take more gets a shard of its own). Documents go into shards whole, in
    // registration order, under the numbers one index would give them.
    std::size_t shardDocuments = 0;
    uint64_t shardBytes = 0;
    // Threads that read, extract, decode, normalise and fingerprint files
    // (0: one per core). Files are registered in their order whatever the
    // number: the index and its manifest are the same byte for byte, and
    // the observer is told the same things in the same order.
    std::size_t threads = 0;
};

// Told of a build's progress as it goes, so that a front end can show it.
class BuildObserver {
public:
    virtual ~BuildObserver() = default;
    // The inputs are collected: `total` files are to be registered.
    virtual void registering(std::size_t total) { (void)total; }
    // File `done` (counted from 0) of them, at `path`, is next.
    virtual void progress(std::size_t done, const std::string& path) {
        (void)done;
        (void)path;
    }
    // The registration loop is over.
    virtual void registered() {}
    // An input that cannot be read: it is left out, and the build goes on.
    virtual void unreadable(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
    // A content registered by its bytes only, or with part of its text or
    // members left out: an encrypted PDF, a limit reached.
    virtual void note(const std::string& path, const std::string& note) {
        (void)path;
        (void)note;
    }
    // Temporary files that killed builds of `output` left beside it were
    // removed before this build wrote its own.
    virtual void leftoversRemoved(const std::string& output, std::size_t count) {
        (void)output;
        (void)count;
    }
    // Shards (with their manifests) of an earlier, larger set at `output`,
    // which the new set file no longer names, were removed once it was in place.
    virtual void staleShardsRemoved(const std::string& output, std::size_t count) {
        (void)output;
        (void)count;
    }
};

// One shard of a shard set, as the build wrote it.
struct ShardSummary {
    std::string index;
    std::size_t documents = 0;
    std::size_t records = 0;
    uint32_t firstDocument = 0;
    uint32_t lastDocument = 0;
    uint32_t distinctFingerprints = 0;
    uint64_t bytes = 0;
};

struct BuildSummary {
    // Where what was left out is listed: the manifest, or for a shard set
    // the set file.
    std::string manifestPath;
    std::size_t documents = 0;
    std::size_t texts = 0;
    std::size_t binaries = 0;
    // Paths that named a file already registered (a link, a folder named
    // twice); of them, those that reached it through a symbolic link (the
    // path itself one, or a folder on its way).
    std::size_t duplicates = 0;
    std::size_t linkedDuplicates = 0;
    // Paths whose content equals a document registered under another path:
    // one document, named by every such path.
    std::size_t sameContent = 0;
    // Empty files, not registered: an empty content says nothing.
    std::size_t empty = 0;
    // Documents long enough to be registered as several sections, so that a
    // short excerpt still reaches a high share of one section's fingerprints.
    std::size_t sectioned = 0;
    std::size_t sections = 0;
    // Inputs that could not be read and are not in the index.
    std::size_t unreadable = 0;
    // Documents whose text was extracted from their format (PDF, DOCX,
    // HTML, e-mail, ...), and documents that are members of an archive or
    // attachments of an e-mail.
    std::size_t extracted = 0;
    std::size_t members = 0;
    // Contents registered with their text or members not all taken out (an
    // encrypted PDF, a limit reached): told to the observer's note().
    std::size_t incomplete = 0;
    // Files of docindex found in registered folders (this build's output,
    // earlier indexes and their manifests, temporary files), not registered.
    std::size_t ownFiles = 0;
    // Over every shard of a set (a fingerprint two shards hold counts twice).
    uint32_t distinctFingerprints = 0;
    // The shards of a shard set, in order; empty for one index.
    std::vector<ShardSummary> shards;
    IndexSettings settings;
    Normalization normalization = kDefaultNormalization;
    // The sampling that chose the threshold; empty when the threshold was
    // given, or for an index without fingerprints.
    std::optional<double> sampling;
};

// Registers contents held in memory, for front ends that have them there (an
// evaluation, a binding): the same decoding, normalisation, sections and
// handling of duplicates and empty contents as a build from files.
class ProfileBuilder {
public:
    // options.output, options.paths and the shard limits are not used.
    explicit ProfileBuilder(const BuildOptions& options);
    ~ProfileBuilder();
    ProfileBuilder(const ProfileBuilder&) = delete;
    ProfileBuilder& operator=(const ProfileBuilder&) = delete;

    // Registers one content under a name (its path, as a manifest shows it).
    void add(const std::string& name, const std::vector<unsigned char>& content);
    // Ends the registration; nothing may be added afterwards. The index is
    // then available in memory, with its manifest.
    void finish();
    LoadedIndex load() const;
    DocumentNames names() const;
    // The bytes of the index file it would write.
    std::size_t indexBytes() const;
    const BuildSummary& summary() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Registers the inputs and writes the index and its manifest (or, with a
// shard limit, the shards with their manifests and then the set file: a
// crash before the set file is in place leaves the previous set file, which
// refuses the shards that changed). Throws
// std::runtime_error when no index can be written (an input that is the
// output or its manifest, a bad salt file, nothing readable, a failed
// write); a build that fails leaves the previous index and manifest as they
// were. Every file is synced before it is renamed into place and the folder
// after, so a crash leaves either pair complete, or a new index beside the
// old manifest, which matching refuses.
BuildSummary buildIndex(const BuildOptions& options, BuildObserver& observer);

// A registered content as the build saw it: its size, encoding and
// whole-content digest (of the decoded text for a text, of the bytes for a
// binary).
struct RegisteredContent {
    uint64_t size = 0;
    Encoding encoding = Encoding::Undecided;
    Md5Digest digest{};
};

// Reads a file as a build does, with its members (named as the manifest
// names them), handing over each content's name and either why it cannot be
// read or what it is. A container comes after its members.
void registeredContentsOf(const std::string& path, EncodingChoice encoding, const ExtractionSettings& extraction,
                          const std::function<void(const std::string& name, const std::string& error,
                                                   const RegisteredContent& content)>& each);

// Reads and decodes a file by its bytes alone, as a build without
// extraction does. Returns an empty string on success, else the reason it
// cannot be read.
std::string registeredContentOf(const std::string& path, EncodingChoice encoding, RegisteredContent& content);

}  // namespace docindex::pipeline

#endif
