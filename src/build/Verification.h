// Whether an index is still what its manifest says, and, when asked, whether
// the files it registered are still as they were. The index is loaded through
// the library's C interface like any host loads it, so what is checked is
// what matching would answer.
#ifndef VELBRIN_BUILD_VERIFICATION_H
#define VELBRIN_BUILD_VERIFICATION_H

#include <cstddef>
#include <string>
#include <vector>

namespace docindex::pipeline {

struct VerifyOptions {
    // An index file, or a shard set.
    std::string index;
    // The manifest to check against; empty for the one beside the index
    // (and always so for a shard set, whose shards have theirs beside them).
    std::string manifest;
    // Also read every registered path and compare its size and digest with
    // what the manifest recorded.
    bool files = false;
};

// One difference: what it concerns (the index, or a registered path) and
// what differs.
struct Difference {
    std::string subject;
    std::string what;
};

struct VerificationReport {
    // The manifest that was checked against (the set file, for a shard set).
    std::string manifest;
    // The shards of a shard set, each checked as an index; 0 for one index.
    std::size_t shards = 0;
    std::vector<Difference> differences;
    // Worth saying but no difference: a manifest of an older docindex does not
    // record which index file it describes.
    std::vector<std::string> notes;
    // What was checked: documents and records the manifest lists, paths read.
    std::size_t documents = 0;
    std::size_t records = 0;
    std::size_t files = 0;

    bool consistent() const { return differences.empty(); }
};

// Checks the index against its manifest: the index file's size and MD5 as
// recorded, the settings, the number of records, and that every document's
// and section's record is in the index under its number. Throws
// std::runtime_error when it cannot verify: the index file or the manifest
// cannot be read, or the manifest is not one.
//
// A shard set is checked shard by shard, each against its manifest as above
// (a shard that cannot be read is a difference); and each shard's size and
// MD5 against the set file, the settings of every manifest against the
// set's, and that the shards' records are numbered 1 to the set's count,
// each in exactly one shard. Throws when the set file cannot be read.
VerificationReport verifyIndex(const VerifyOptions& options);

}  // namespace docindex::pipeline

#endif
