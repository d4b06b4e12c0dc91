// Which formats are opened for their text and members, and how far: the
// settings a front end passes to a build or a scan.
#ifndef VELBRIN_CONTENT_EXTRACTORS_H
#define VELBRIN_CONTENT_EXTRACTORS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extraction/Formats.h"

namespace docindex::pipeline {

struct ExtractionSettings {
    // Off: every input is text or binary by its bytes, as if no extractor
    // were built in.
    bool enabled = true;
    extraction::Limits limits;
};

// The settings as a manifest records them, so that a check of the
// registered files reads them as the build did; and back. A manifest
// without them comes from a build before extraction: everything was read by
// its bytes.
nlohmann::ordered_json extractionRecord(const ExtractionSettings& settings);
ExtractionSettings extractionFromRecord(const nlohmann::json& index);

// The extractors built into this build ("pdf", "office", "opendocument",
// "html", "email", "archives"), for a front end's version line.
std::vector<std::string> builtInExtractors();

}  // namespace docindex::pipeline

#endif
