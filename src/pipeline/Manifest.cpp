/*
 * Reads an index's JSON manifest and tells which document a record number belongs to. load parses
 * the file and checks that it describes this index before take builds the lookup table;
 * fromManifest takes parsed JSON without that check. merge joins the names of several shards into
 * one table. The lookups at the end all rest on ownerOf, and each has an answer for a record the
 * manifest does not name.
 */
#include "pipeline/Manifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "matching/TextDigest.h"
#include "pipeline/InputFiles.h"
#include "writer/OutputSteps.h"

namespace docindex::pipeline {

// The parts of a manifest that naming needs, as read from its JSON.
struct ManifestContent {
    std::vector<ManifestDocument> documents;
    // Records the manifest accounts for, documents and sections together.
    std::size_t records = 0;
    // Empty if the manifest names no normalisation; take then uses None.
    std::optional<Normalization> normalization;
    std::optional<std::pair<uint64_t, std::string>> indexFile;  // bytes, MD5 in hex
};

namespace {

// Required fields are read with at, which throws if they are missing; load turns that into a
// message with the manifest's path.
ManifestContent parseManifest(const nlohmann::ordered_json& manifest) {
    ManifestContent content;
    for (const auto& entry : manifest.at("documents")) {
        ManifestDocument document;
        document.number = entry.at("number").get<uint32_t>();
        document.path = entry.at("path").get<std::string>();
        if (entry.contains("alsoAt")) {
            document.alsoAt = entry.at("alsoAt").get<std::vector<std::string>>();
        }
        // The count is optional, and a record without one gets 0.
        const auto fingerprintsOf = [](const nlohmann::ordered_json& record) {
            return record.contains("fingerprints") ? record.at("fingerprints").get<uint32_t>() : 0u;
        };
        // With sections, the counts are read per section and the document's own entry is not asked
        // for one.
        if (entry.contains("sections")) {
            for (const auto& section : entry.at("sections")) {
                document.sections.push_back({section.at("number").get<uint32_t>(),
                                             section.at("start").get<uint64_t>(), section.at("end").get<uint64_t>(),
                                             fingerprintsOf(section)});
            }
        } else {
            document.fingerprints = fingerprintsOf(entry);
        }
        // A document is a record itself, and so is each section: one with three sections counts as
        // 4.
        content.records += 1 + document.sections.size();
        content.documents.push_back(std::move(document));
    }
    const auto& index = manifest.at("index");
    if (index.contains("normalization")) {
        const std::string name = index.at("normalization").get<std::string>();
        content.normalization = normalizationNamed(name);
        // Refused instead of falling back to None, as inputs would then be normalised differently
        // from the indexed texts and matches would be lost.
        if (!content.normalization) {
            throw std::runtime_error("it names a text normalization this docindex does not know (\"" + name + "\")");
        }
    }
    if (manifest.contains("indexFile")) {
        const auto& file = manifest.at("indexFile");
        content.indexFile.emplace(file.at("bytes").get<uint64_t>(), file.at("md5").get<std::string>());
    }
    return content;
}

}  // namespace

std::string manifestPathFor(const std::string& indexPath) { return indexPath + ".manifest.json"; }

IndexFileIdentity identityOfFile(const std::string& path) {
    BinaryDigest digest(UINT64_MAX);
    IndexFileIdentity identity;
    // Size and digest are gathered from the same pieces, so the index is read once and never held
    // whole in memory. A non-empty reason means the read failed, and the partial digest is given
    // up.
    const std::string reason = readFileInPieces(path, [&](const unsigned char* data, std::size_t length) {
        digest.update(data, length);
        identity.bytes += length;
    });
    if (!reason.empty()) {
        throw std::runtime_error("cannot read the index " + path + ": " + reason);
    }
    identity.md5 = digest.finish();
    return identity;
}

std::string hexOf(const IndexFileIdentity& identity) { return hexOf(identity.md5.data(), identity.md5.size()); }

DocumentNames DocumentNames::load(const std::string& manifestPath, const std::string& indexPath, uint32_t records,
                                  bool required, const IndexFileIdentity* known) {
    DocumentNames names;
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) {
        // Copied at once, because later library calls may change errno.
        const int error = errno;
        // Only a missing file that nobody asked for by name is tolerated. Any other failure, such
        // as a denied permission, throws even at the default path.
        if (error == ENOENT && !required) {
            names.warning_ = "no manifest at " + manifestPath + "; documents are shown by number";
            return names;
        }
        throw std::runtime_error("cannot open the manifest " + manifestPath + " of the index " + indexPath +
                                 reasonFor(error));
    }
    ManifestContent content;
    // Covers broken JSON, missing fields and an unknown normalisation alike, so each of them is
    // reported with both paths.
    try {
        content = parseManifest(nlohmann::ordered_json::parse(in));
    } catch (const std::exception& error) {
        throw std::runtime_error("the manifest " + manifestPath + " of the index " + indexPath +
                                 " is not readable: " + error.what());
    }
    if (content.indexFile) {
        // A caller that already knows the identity spares a second read of the whole index.
        const IndexFileIdentity identity = known != nullptr ? *known : identityOfFile(indexPath);
        if (identity.bytes != content.indexFile->first || hexOf(identity) != content.indexFile->second) {
            // A manifest of another build would put wrong names on the
            // matches (a build interrupted between its two renames, a
            // --manifest of another index).
            throw std::runtime_error("the manifest " + manifestPath + " does not belong to the index " + indexPath +
                                     ": it describes an index of " + std::to_string(content.indexFile->first) +
                                     " bytes with MD5 " + content.indexFile->second + ", and " + indexPath + " has " +
                                     std::to_string(identity.bytes) + " bytes with MD5 " + hexOf(identity));
        }
    } else if (content.records != records) {
        // The record count is compared only if the manifest carries no file identity.
        throw std::runtime_error("the manifest " + manifestPath + " does not belong to the index " + indexPath +
                                 ": it lists " + std::to_string(content.records) + " records and the index holds " +
                                 std::to_string(records));
    } else {
        // Equal counts do not prove that the two belong together, so the names are used but a
        // warning goes with them.
        names.warning_ = "the manifest " + manifestPath +
                         " does not say which index it describes (an older docindex wrote it); rebuild the index "
                         "to be sure its names are right";
    }
    names.take(std::move(content));
    return names;
}

// Errors from parsing reach the caller as they are, and no warning is set.
DocumentNames DocumentNames::fromManifest(const nlohmann::ordered_json& manifest) {
    DocumentNames names;
    names.take(parseManifest(manifest));
    return names;
}

// Maps each record number to a position in documents_ and a section, with -1 for the document
// itself. If the first document has number 4 and sections 5 and 6, the entries are 4 to {0, -1}, 5
// to {0, 0} and 6 to {0, 1}. Positions stay valid when the vector grows, which pointers would not.
void DocumentNames::take(ManifestContent content) {
    normalization_ = content.normalization.value_or(Normalization::None);
    documents_ = std::move(content.documents);
    for (std::size_t d = 0; d < documents_.size(); ++d) {
        const ManifestDocument& document = documents_[d];
        owners_[document.number] = {d, -1};
        for (std::size_t s = 0; s < document.sections.size(); ++s) {
            owners_[document.sections[s].number] = {d, static_cast<int>(s)};
        }
    }
}

void DocumentNames::merge(DocumentNames other) {
    // The first shard is taken over whole, normalisation included, so there is nothing to compare
    // it with. Its warning is dropped.
    if (documents_.empty() && owners_.empty()) {
        other.warning_.clear();
        *this = std::move(other);
        return;
    }
    // A scan normalises its input in one way only, so shards that differ cannot share one set of
    // names.
    if (other.normalization_ != normalization_) {
        throw std::runtime_error(std::string("its texts were normalised as ") + normalizationName(other.normalization_) +
                                 ", and those of the other shards as " + normalizationName(normalization_));
    }
    // All numbers are checked before anything is added, so a clash leaves this object as it was.
    for (const auto& [record, owner] : other.owners_) {
        if (owners_.count(record) != 0) {
            throw std::runtime_error("it names record " + std::to_string(record) + ", which another shard names too");
        }
    }
    // Taken before the insertion below, because the other shard's documents land behind those
    // already here. With 3 documents here, its {1, -1} becomes {4, -1}.
    const std::size_t offset = documents_.size();
    for (const auto& [record, owner] : other.owners_) {
        owners_[record] = {owner.first + offset, owner.second};
    }
    documents_.insert(documents_.end(), std::make_move_iterator(other.documents_.begin()),
                      std::make_move_iterator(other.documents_.end()));
}

// The pointer leads into documents_, so it must not be used after a merge or once this object is
// gone. An unknown record gives an owner without a document.
RecordOwner DocumentNames::ownerOf(uint32_t record) const {
    const auto found = owners_.find(record);
    if (found == owners_.end()) {
        return {};
    }
    return {&documents_[found->second.first], found->second.second};
}

// A section's record gives the path of its whole document.
std::optional<std::string> DocumentNames::pathOf(uint32_t record) const {
    const RecordOwner owner = ownerOf(record);
    if (owner.document == nullptr) {
        return std::nullopt;
    }
    return owner.document->path;
}

// The main path comes first, then the other places of the same document; the list is empty for an
// unknown record.
std::vector<std::string> DocumentNames::pathsOf(uint32_t record) const {
    const RecordOwner owner = ownerOf(record);
    std::vector<std::string> paths;
    if (owner.document != nullptr) {
        paths.push_back(owner.document->path);
        paths.insert(paths.end(), owner.document->alsoAt.begin(), owner.document->alsoAt.end());
    }
    return paths;
}

// Always gives something to print: record 17 without a name becomes "document 17".
std::string DocumentNames::shown(uint32_t record) const {
    const auto path = pathOf(record);
    return path ? *path : "document " + std::to_string(record);
}

}  // namespace docindex::pipeline
