// The one reader of manifests: a manifest's JSON, from a file or held in
// memory, read into its documents' records and the members of its head.
// A file is read as a stream of JSON events (no tree of the whole file),
// each document's members of interest taken into a small value and
// interpreted there, so the names, numbers and errors are those of
// interpreting the file parsed whole, whatever its size.
#ifndef VELBRIN_CATALOG_MANIFEST_READER_H
#define VELBRIN_CATALOG_MANIFEST_READER_H

#include <cstddef>
#include <exception>
#include <istream>
#include <nlohmann/json.hpp>
#include <vector>

#include "catalog/Manifest.h"

namespace docindex::pipeline {

enum class ManifestPart {
    // The members before the documents (a build writes the settings and the
    // index file's identity there): reading stops at the documents.
    Head,
    // The documents only; the head is passed over.
    Documents,
    Whole,
};

// Which members of each document are read: those naming needs, or also
// the size and MD5 of its content, which a check of the files needs
// (Contents); or those naming needs and the size and MD5 where they are a
// plain unsigned number and a string, others left empty, for a check
// against the index that refuses what is missing itself (Digests: a
// document reads as it does for Names, or fails as it does there).
enum class ManifestFields { Names, Contents, Digests };

struct ManifestRead {
    // The head's "index", "indexFile" and "buildFolder" members, as far as
    // they were read (an object holding those found).
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    // Reading the head stopped at the documents (they follow).
    bool reachedDocuments = false;
    std::vector<ManifestDocument> documents;
    // Every document's own record and its sections'.
    std::size_t records = 0;
    // What interpreting the documents threw (their member missing or of
    // another type), kept so that a caller tells it in its own order
    // beside what its head throws. Null when they were read.
    std::exception_ptr documentsFailure;
};

// Reads `part` of the manifest in `in`. Throws what parsing it as JSON
// throws for text that is not JSON (the first syntax error); everything
// else is in the result.
ManifestRead readManifest(std::istream& in, ManifestPart part, ManifestFields fields);
// The same reading of a manifest held in memory.
ManifestRead readManifest(const nlohmann::ordered_json& manifest, ManifestFields fields);

}  // namespace docindex::pipeline

#endif
