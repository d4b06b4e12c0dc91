// A shard set: registered documents spread over several ordinary index files
// (shards), for profiles too large to load on one machine. Each shard holds
// whole documents (a long document's section records stay with it) under the
// numbers one index over all the documents would give them, and has its own
// manifest beside it, so any host loads a shard as it loads any index. One
// small JSON file, the set file, names the shards (relative to its own
// folder) with each one's size and MD5, the settings they share and the
// totals; a shard that is missing or is not the one recorded is refused.
#ifndef VELBRIN_CATALOG_SHARD_SET_H
#define VELBRIN_CATALOG_SHARD_SET_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/IndexFileIdentity.h"

namespace docindex::pipeline {

// The layout of the set file; a later docindex that changes it writes a new number.
inline constexpr int kShardSetLayout = 1;

struct ShardEntry {
    // As the set file names it: relative to the set file's folder.
    std::string name;
    // Where to open it and its manifest from here.
    std::string path;
    std::string manifestPath;
    // The shard as it was written.
    IndexFileIdentity identity;
    std::size_t documents = 0;
    std::size_t records = 0;
    // Its documents' numbers, first and last (its sections' come after every
    // document of the set).
    uint32_t firstDocument = 0;
    uint32_t lastDocument = 0;
};

struct ShardSetFile {
    std::string path;
    // The settings every shard shares, as each shard's manifest has them.
    nlohmann::ordered_json settings;
    std::size_t documents = 0;
    std::size_t records = 0;
    std::vector<ShardEntry> shards;
    // What the build left out and why, as a manifest lists it.
    nlohmann::ordered_json skipped;
};

// Whether the file is a set file: a JSON object with the members "shardSet"
// and "shards", the first near its start. An index file never is: its first
// bytes are its version number.
bool isShardSetFile(const std::string& path);

// Reads a set file. Throws std::runtime_error naming the file when it cannot
// be read or is not a set file this docindex knows.
ShardSetFile readShardSet(const std::string& path);

// The first test of isShardSetFile, on a file's leading bytes (up to
// kShardSetHead of them): a JSON object that names "shardSet" early.
inline constexpr std::size_t kShardSetHead = 64 * 1024;
bool mayBeShardSetHead(const std::string& head);
// The set a set file's JSON (read from `path`) describes, its shards named
// relative to `folder`. Throws std::runtime_error as readShardSet does.
ShardSetFile shardSetOf(const std::string& path, const nlohmann::ordered_json& json, const std::string& folder);

// Empty when the shard is the one the set was written with, else why not,
// as a message naming both files.
std::string shardMismatch(const ShardSetFile& set, const ShardEntry& shard, const IndexFileIdentity& found);

// The name of shard `number` (counted from 1) of the set file at setPath:
// "profile.set" -> "profile.set.shard-0001.idx", in the same folder.
std::string shardPathFor(const std::string& setPath, std::size_t number);
// Whether `name` (a file name, no folder) is that of a shard of the set file
// named `setName`, or of its manifest or temporary files.
bool isShardFileName(const std::string& name, const std::string& setName);

// The set file's contents. Each shard's `path` and `manifestPath` are not
// used; `name` is written as given.
nlohmann::ordered_json shardSetJson(const ShardSetFile& set);
// The set file's text as it is written, with its final line break.
std::string shardSetText(const ShardSetFile& set);

}  // namespace docindex::pipeline

#endif
