// The manifest written beside an index: which path, size and digest each
// document number stands for, and what was left out of the build and why.
// The index itself only knows numbers; `docindex match` shows paths from here.
#ifndef DOCINDEX_MANIFEST_H
#define DOCINDEX_MANIFEST_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace docindex::cli {

// "profile.idx" -> "profile.idx.manifest.json".
std::string manifestPathFor(const std::string& indexPath);

// Writes `manifest` to a temporary file beside `path` and returns that
// temporary path; the caller renames it into place once the index is in place.
std::string writeManifestTemporary(const std::string& path, const nlohmann::ordered_json& manifest);

struct ManifestPaths {
    std::map<uint32_t, std::string> paths;
    uint32_t documentCount = 0;
};

// Reads the document paths of a manifest. Returns nothing when there is no
// manifest; throws std::runtime_error when there is one that cannot be read.
std::optional<ManifestPaths> readManifestPaths(const std::string& path);

}  // namespace docindex::cli

#endif
