// The manifest written beside an index: which path, size and digest each
// document number stands for, and what was left out of the build and why.
// The index itself only knows numbers; the names of matches come from here.
#ifndef VELBRIN_PIPELINE_MANIFEST_H
#define VELBRIN_PIPELINE_MANIFEST_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace docindex::pipeline {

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

// The names of an index's documents, as its manifest gives them. A missing,
// unreadable or mismatched manifest is not an error: matches are then shown
// by number (or with names that may be wrong), and warning() says why.
class DocumentNames {
public:
    // manifestPath: where the manifest is; documentCount: how many
    // documents the index holds, to tell a manifest of another build.
    static DocumentNames load(const std::string& manifestPath, uint32_t documentCount);

    std::optional<std::string> pathOf(uint32_t document) const;
    // The path, or "document N" where there is none.
    std::string shown(uint32_t document) const;
    // Empty when the manifest was found, read and matches the index.
    const std::string& warning() const { return warning_; }

private:
    std::optional<ManifestPaths> manifest_;
    std::string warning_;
};

}  // namespace docindex::pipeline

#endif
