// A shard set matched in pieces: each shard scanned where it is loaded (a
// process, a host of a cluster), and the answers put together elsewhere,
// with the set's names, into exactly what one index over all the documents
// answers. What crosses between them is a shard's record-level result for
// each content (a ShardPart, encoded as a versioned blob), not its report:
// the order of equally scored records, and so which tied section of a
// document is named, is only the single index's when the merge sees every
// shard's records, as IndexSet's own merge does.
#ifndef VELBRIN_SCAN_SHARD_MERGE_H
#define VELBRIN_SCAN_SHARD_MERGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/InputWalk.h"
#include "scan/ContentScanner.h"
#include "scan/IndexSet.h"
#include "catalog/Manifest.h"
#include "scan/MatchReport.h"
#include "catalog/ShardSet.h"

namespace docindex::pipeline {

// What one shard's scanner found in one content, and which of its exact
// matches are of the whole content's bytes (rather than of its first bytes):
// all a merge needs to order the exact matches of several shards.
struct ShardPart {
    ScanResult result;
    std::vector<Match> whole;
    // The shard file that found it (ShardScanner fills it in), so that a
    // merge can tell a part of the wrong shard, or of another build, from
    // the right one.
    IndexFileIdentity shard{};
};

// One content of a walk, read once and passed once through one scanner of
// every shard in `indexes`; at its end each shard's part (in that order) is
// handed to `done`, its result labelled as a scan of one index labels it.
// With `digestBytes` the whole content's bytes are digested too, and each
// part tells which of its exact matches are of them. The indexes and `done`
// must outlive the sink.
using PartsDone = std::function<void(std::vector<ShardPart>&)>;
std::unique_ptr<ContentSink> shardedSink(const std::vector<const LoadedIndex*>& indexes, const ScanOptions& options,
                                         const ContentOrigin& origin, bool digestBytes, const PartsDone& done);

// The layout of an encoded part; a peer of another layout is refused.
inline constexpr uint32_t kShardPartLayout = 2;

// A part as bytes to send to another process: a magic, the layout, then
// every field, little-endian, each string and list preceded by its length.
std::string encodeShardPart(const ShardPart& part);

// What a part that cannot be decoded, or does not fit the set it is merged
// into, throws; the text says what is wrong with it.
class ShardPartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a part from bytes that may come from anywhere: a blob that is
// truncated, of another layout, with a length beyond its own end, an unknown
// encoding or trailing bytes throws ShardPartError. Nothing larger than the
// blob itself is allocated for it.
ShardPart decodeShardPart(const unsigned char* data, std::size_t length);

// One content's result over every shard, as one index over all their
// documents gives it: the shards hold disjoint records, so their matches are
// put together in the order one index lists them (the whole content's digest
// before that of its first bytes; partial matches sorted by record number,
// then by the library's own sort by descending score, the same sort over the
// same sequence, so that records of equal score come in the same order too;
// windows by their place in the input). `parts` is left moved from.
ScanResult mergedResult(std::vector<ShardPart>& parts);

// One shard of a set, loaded for scans whose parts are merged elsewhere.
class ShardScanner {
public:
    // Shard `number` (counted from 0) of the set file at setPath, checked
    // against the set as IndexSet::open checks it (its size and MD5, its
    // manifest's). binaryLimit as in IndexOpenOptions. Throws
    // std::runtime_error with the message IndexSet::open gives.
    static ShardScanner open(const std::string& setPath, std::size_t number, int32_t binaryLimit);

    ShardScanner(ShardScanner&&) noexcept;
    ShardScanner& operator=(ShardScanner&&) noexcept;
    ~ShardScanner();

    const std::string& path() const;
    const IndexFileIdentity& identity() const;
    Normalization normalization() const;
    std::size_t documentCount() const;

    // Scans an input (a path, or "-" for standard input) as IndexSet::scan
    // would scan it with this shard among others, handing over each
    // content's part in the order of the walk (a container's after its
    // members'). options.normalization is taken from the shard. Safe to call
    // from several threads at once.
    void scan(const std::string& input, const ScanOptions& options,
              const std::function<void(ShardPart& part)>& each) const;
    // The same for a content held in memory, under a name.
    void scanContent(const std::string& name, const unsigned char* data, std::size_t length,
                     const ScanOptions& options, const std::function<void(ShardPart& part)>& each) const;

private:
    class Impl;
    explicit ShardScanner(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The names of every document of a shard set, without its indexes: the set
// file and the shards' manifests, each manifest checked to describe the
// shard the set records and the names checked to fit together, as
// IndexSet::open checks them (the shards themselves are checked where they
// are loaded, and their parts carry their identity).
class ShardSetNames {
public:
    // Throws std::runtime_error with the message IndexSet::open gives.
    static ShardSetNames open(const std::string& setPath);

    const std::string& path() const { return set_.path; }
    const std::vector<ShardEntry>& shards() const { return set_.shards; }
    const DocumentNames& names() const { return names_; }
    std::size_t documentCount() const { return names_.documentCount(); }
    Normalization normalization() const { return names_.normalization(); }

    // One input's results over the whole set, handed over as IndexSet::scan
    // hands them: parts[s] holds shard s's parts of the input's contents, in
    // the order its scan gave them. Where the shards did not see the same
    // contents (a file that changed between their reads), the input is one
    // result with an error, as when a set is scanned one shard at a time.
    // Throws ShardPartError when there is not one list of parts per shard,
    // or a part comes from another shard than its place says.
    void merge(const std::string& input, std::vector<std::vector<ShardPart>>& parts, std::size_t top,
               const ReportHandler& each) const;

private:
    ShardSetFile set_;
    DocumentNames names_;
};

}  // namespace docindex::pipeline

#endif
