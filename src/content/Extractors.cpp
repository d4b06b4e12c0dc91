/*
 * Turns the extraction settings into a JSON object and reads them back from the index that holds
 * it under "extraction", so the key names in both functions must stay the same.
 */
#include "content/Extractors.h"

namespace docindex::pipeline {

nlohmann::ordered_json extractionRecord(const ExtractionSettings& settings) {
    const extraction::Limits& limits = settings.limits;
    return {{"enabled", settings.enabled},
            {"maxDepth", limits.maxDepth},
            {"maxExpandedBytes", limits.maxExpandedBytes},
            {"maxExpansionRatio", limits.maxExpansionRatio},
            {"maxDocumentBytes", limits.maxDocumentBytes},
            {"maxTextBytes", limits.maxTextBytes},
            {"maxMilliseconds", static_cast<int64_t>(limits.maxTime.count())}};
}

ExtractionSettings extractionFromRecord(const nlohmann::json& index) {
    ExtractionSettings settings;
    // Without the object extraction is off, though a fresh ExtractionSettings has it on; the
    // limits keep their defaults.
    if (!index.contains("extraction")) {
        settings.enabled = false;
        return settings;
    }
    const nlohmann::json& record = index.at("extraction");
    extraction::Limits& limits = settings.limits;
    settings.enabled = record.value("enabled", true);
    // A missing key leaves its default: {"maxDepth": 2} changes the depth alone. A value of the
    // wrong JSON type throws.
    limits.maxDepth = record.value("maxDepth", limits.maxDepth);
    limits.maxExpandedBytes = record.value("maxExpandedBytes", limits.maxExpandedBytes);
    limits.maxExpansionRatio = record.value("maxExpansionRatio", limits.maxExpansionRatio);
    limits.maxDocumentBytes = record.value("maxDocumentBytes", limits.maxDocumentBytes);
    limits.maxTextBytes = record.value("maxTextBytes", limits.maxTextBytes);
    // The fallback's type decides what value() returns, hence the cast to int64_t, as in the
    // writer.
    limits.maxTime = std::chrono::milliseconds(record.value("maxMilliseconds", static_cast<int64_t>(limits.maxTime.count())));
    return settings;
}

// The qualifier matters: unqualified, this would call itself.
std::vector<std::string> builtInExtractors() { return extraction::builtInExtractors(); }

}  // namespace docindex::pipeline
