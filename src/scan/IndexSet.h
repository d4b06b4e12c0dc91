// What a front end opens to match against: one index file with its
// manifest, or a shard set (several index files over disjoint documents,
// named by one file). Matching a set gives, for every content, the merged
// answer of its shards: the same documents and scores as one index over the
// same documents.
#ifndef VELBRIN_SCAN_INDEX_SET_H
#define VELBRIN_SCAN_INDEX_SET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/ContentScanner.h"
#include "scan/MatchReport.h"

namespace docindex::pipeline {

struct IndexOpenOptions {
    // The manifest of a single index, when it is not beside it (an error
    // when it cannot be read, since the user named it).
    std::string manifest;
    // Matching without a manifest on purpose: none is read, and matches are
    // shown by record number (a long document's sections by their own),
    // for an index whose long documents are sections too. One index only.
    bool withoutManifest = false;
    // How many leading bytes of a binary content the library's own binary
    // matching digests, as a host created with this limit does.
    int32_t binaryLimit = 0;
    // Bytes of memory matching may take for loaded indexes; 0 for no limit.
    // A shard set that does not fit (by an estimate from its files' sizes)
    // is loaded one shard at a time, during each scan, and every input is
    // then read once per shard. One index, or one shard, that alone exceeds
    // the limit is loaded all the same, with a warning.
    uint64_t maxMemory = 0;
};

// Hands over one content's result, merged over the shards, and its report.
// `input` is the input as the caller named it; result.name names the
// content (an input's member is "input!member").
using ReportHandler = std::function<void(const std::string& input, const ScanResult& result, const MatchReport& report)>;

// One input of a scan whose inputs come as it goes.
struct ScanInput {
    // A path, or "-" for standard input.
    std::string name;
    // Why it cannot be read, when that is known without reading it (a folder
    // that could not be listed): its one result has this error.
    std::string error;
    // Found in a folder rather than named by the user.
    bool found = false;
};

// Inputs made as a scan is ready for them, so that a long list or a large
// tree is begun on at once and only the inputs under way are held.
class InputSource {
public:
    virtual ~InputSource() = default;
    // The next input; false once there are none left (next is not called
    // again then). Called one call at a time, in input order.
    virtual bool next(ScanInput& input) = 0;
    // Whether an input is left out: nothing is read or handed over for it.
    // Asked on the thread that scans it, from several threads at once.
    virtual bool passOver(const ScanInput& input) const {
        (void)input;
        return false;
    }
};

class IndexSet {
public:
    // Opens an index file or a shard set. Throws std::runtime_error with a
    // reason a user can act on (the tool prints it after "docindex: ").
    static IndexSet open(const std::string& path, const IndexOpenOptions& options = IndexOpenOptions());

    IndexSet(IndexSet&&) noexcept;
    IndexSet& operator=(IndexSet&&) noexcept;
    ~IndexSet();

    // Worth telling the user, found while opening (a missing manifest).
    const std::vector<std::string>& warnings() const;
    // How the indexed texts were normalised: scans do the same.
    Normalization normalization() const;
    std::size_t shardCount() const;
    // Documents registered, over every shard.
    std::size_t documentCount() const;
    // A shard set that does not fit the memory limit: no shard stays loaded,
    // each scan loads one after the other (and holds the set's results
    // until the last), and scans take turns.
    bool oneShardAtATime() const;

    // Scans the inputs (paths, or "-" for standard input) in order, handing
    // each content's result as it is known; a container's after its
    // members'. options.normalization is taken from the index. Safe to call
    // from several threads at once.
    void scan(const std::vector<std::string>& inputs, const ScanOptions& options, std::size_t top,
              const ReportHandler& each) const;
    // The same with the inputs read and scanned by `threads` threads (0: one
    // per core). `each` is called on the calling thread with exactly what
    // the scan on one thread hands over, in the same order: the results of
    // one input together, inputs in the order given (standard input, named
    // more than once, is read in that order too). Threads run a few inputs
    // ahead of the one being handed over, and no further, so memory does
    // not grow with the number of inputs. An exception (from a scan or from
    // `each`) stops the scan and is thrown here once the threads are done.
    void scan(const std::vector<std::string>& inputs, const ScanOptions& options, std::size_t top,
              std::size_t threads, const ReportHandler& each) const;
    // The same with the inputs taken from `inputs` as the threads get to
    // them, a few ahead of the one being handed over (`input` in `each` is
    // ScanInput::name). A set loaded one shard at a time takes every input
    // first, since each is read once per shard.
    void scan(InputSource& inputs, const ScanOptions& options, std::size_t top, std::size_t threads,
              const ReportHandler& each) const;
    // The same for one content held in memory, under a name. (On a set
    // loaded one shard at a time this loads every shard for the one content:
    // scan many inputs at once there.)
    void scanContent(const std::string& name, const unsigned char* data, std::size_t length,
                     const ScanOptions& options, std::size_t top, const ReportHandler& each) const;

private:
    class Impl;
    explicit IndexSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace docindex::pipeline

#endif
