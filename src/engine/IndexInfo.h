// What an index file or a shard set holds, as `docindex info` tells it: the
// index's settings and numbers as the library loads it, and what its
// manifest adds (or why it cannot be used); for a set, each shard loaded in
// turn and the totals. docindex prints it, the Python package and the
// scanning library give its JSON.
#ifndef VELBRIN_ENGINE_INDEX_INFO_H
#define VELBRIN_ENGINE_INDEX_INFO_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/ShardSet.h"
#include "scan/IndexSource.h"
#include "scan/LoadedIndex.h"

namespace docindex::pipeline {

// What the manifest beside an index adds: how texts were normalised, or why
// it cannot be used.
struct ManifestView {
    std::string path;
    bool present = false;
    std::string normalization;
    std::string problem;
    // As the manifest counts them; the index only knows records.
    std::optional<std::size_t> documents;
    // False when the manifest records a build without sections: every
    // record is a document.
    bool sections = true;
};

struct IndexInfo {
    std::string path;
    IndexStatistics statistics;
    ManifestView manifest;
};

// One shard of a set: loaded alone for its numbers, then released, so that
// a set too large for memory is described all the same.
struct ShardView {
    ShardEntry entry;
    std::optional<IndexStatistics> statistics;
    // It is missing, cannot be loaded, or is not the shard the set recorded.
    std::string problem;
};

struct SetTotals {
    uint64_t records = 0;
    uint64_t distinctFingerprints = 0;
    uint64_t fingerprintEntries = 0;
    uint64_t memoryBytes = 0;
    uint64_t bytes = 0;
};

struct ShardSetInfo {
    ShardSetFile set;
    std::vector<ShardView> shards;
    SetTotals totals;
    // False when the set records a build without sections.
    bool sections = true;

    // Some shard is missing or changed: matching refuses the set.
    bool problems() const;
};

// The index format a version stands for, in words: "unsalted fingerprints"
// (62053) or "salted fingerprints" (62054, hashes keyed with the index's
// own salt); "an unknown format" for any other.
std::string formatOfVersion(uint32_t version);
// The share of windows a selection threshold fingerprints, in words: "1
// window in 8", "1 window in 12.5", "about 1 window in 1.23" where the
// figure shown is rounded off, "every window" at the highest.
std::string samplingInWords(int32_t threshold);

// Loads the index an opened path holds to describe it. Throws
// std::runtime_error when it cannot be loaded; a manifest that cannot be
// used is a problem told, not an error.
IndexInfo indexInfoOf(IndexSource& source);
// Describes each shard of a set. A shard that cannot be read is told as such.
ShardSetInfo shardSetInfoOf(const ShardSetFile& set);

// An index or a shard set, from its path opened once (a pipe too): one of
// the two is set.
struct PathInfo {
    std::optional<IndexInfo> index;
    std::optional<ShardSetInfo> set;
};
// Throws std::runtime_error when the path cannot be opened, the index
// cannot be loaded or the set file cannot be read.
PathInfo infoOf(const std::string& path);

// As `docindex info --json` prints them.
nlohmann::ordered_json infoJson(const IndexInfo& info);
nlohmann::ordered_json infoJson(const ShardSetInfo& info);

// The line `docindex info --json` prints for an index file or a shard set,
// without its line break. Throws std::runtime_error as indexInfoOf and
// shardSetInfoOf do.
std::string infoJsonLine(const std::string& path);

}  // namespace docindex::pipeline

#endif
