/*
 * Names, writes and reads the JSON list of documents that accompanies an index. Writing ends at a
 * temporary file whose path goes back to the caller, so a manifest already in place is untouched
 * until the caller renames the new one over it. Reading keeps just the number and path of each
 * document, and reports bad JSON as a std::runtime_error that names the file.
 */
#include "Manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace docindex::cli {

std::string manifestPathFor(const std::string& indexPath) { return indexPath + ".manifest.json"; }

std::string writeManifestTemporary(const std::string& path, const nlohmann::ordered_json& manifest) {
    // Being in the same directory keeps the later rename within one file system, and the process
    // id keeps two simultaneous builds from sharing a temporary file.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
    }
    out << manifest.dump(2) << '\n';
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore
    // checked after it, and the partial file is removed.
    out.close();
    if (!out) {
        std::remove(temporary.c_str());
        throw std::runtime_error("writing " + temporary + " failed");
    }
    return temporary;
}

std::optional<ManifestPaths> readManifestPaths(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a missing file counts as having no manifest. Other failures, such as denied
        // permission, are thrown.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::runtime_error("cannot open the manifest " + path + ": " + std::strerror(errno));
    }
    ManifestPaths result;
    try {
        const nlohmann::ordered_json manifest = nlohmann::json::parse(in);
        const auto& documents = manifest.at("documents");
        for (const auto& document : documents) {
            result.paths[document.at("number").get<uint32_t>()] = document.at("path").get<std::string>();
        }
        // Counts the array entries, so it exceeds paths.size() if a document number occurs twice.
        result.documentCount = static_cast<uint32_t>(documents.size());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error("the manifest " + path + " is not readable: " + error.what());
    }
    return result;
}

}  // namespace docindex::cli
