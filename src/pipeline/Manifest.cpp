#include "pipeline/Manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "writer/TemporaryFile.h"

namespace docindex::pipeline {

std::string manifestPathFor(const std::string& indexPath) { return indexPath + ".manifest.json"; }

std::string writeManifestTemporary(const std::string& path, const nlohmann::ordered_json& manifest) {
    const std::string temporary = temporaryPathFor(path);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
    }
    out << manifest.dump(2) << '\n';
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
        result.documentCount = static_cast<uint32_t>(documents.size());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error("the manifest " + path + " is not readable: " + error.what());
    }
    return result;
}

DocumentNames DocumentNames::load(const std::string& manifestPath, uint32_t documentCount) {
    DocumentNames names;
    try {
        names.manifest_ = readManifestPaths(manifestPath);
        if (!names.manifest_) {
            names.warning_ = "no manifest at " + manifestPath + "; documents are shown by number";
        } else if (names.manifest_->documentCount != documentCount) {
            // A manifest left from another build would put wrong names on
            // the matches: say so rather than mislead quietly.
            names.warning_ = manifestPath + " lists " + std::to_string(names.manifest_->documentCount) +
                             " documents but the index holds " + std::to_string(documentCount) +
                             "; it may belong to another build";
        }
    } catch (const std::exception& error) {
        names.warning_ = std::string(error.what()) + "; documents are shown by number";
    }
    return names;
}

std::optional<std::string> DocumentNames::pathOf(uint32_t document) const {
    if (manifest_) {
        const auto found = manifest_->paths.find(document);
        if (found != manifest_->paths.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::string DocumentNames::shown(uint32_t document) const {
    const auto path = pathOf(document);
    return path ? *path : "document " + std::to_string(document);
}

}  // namespace docindex::pipeline
