// The credits one partial-match query has gathered so far. It outlives one
// window pass, so a text can be fed in chunks.
#ifndef VELBRIN_MATCHING_PARTIAL_MATCH_ACCUMULATOR_H
#define VELBRIN_MATCHING_PARTIAL_MATCH_ACCUMULATOR_H

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "index/DocumentIndex.h"

namespace docindex {

struct PartialMatchAccumulator {
    explicit PartialMatchAccumulator(int32_t callerThreshold) : threshold(static_cast<uint8_t>(callerThreshold)) {}

    // Document number -> credits. 8 bits wide: the 256th credit wraps to 0.
    std::unique_ptr<std::unordered_map<uint32_t, uint8_t>> documentCounts;
    // Fingerprint -> how often the text has shown it so far.
    std::unique_ptr<std::unordered_map<int, uint32_t>> fingerprintCounts;
    // Minimum percentage: the low 8 bits of what the caller gave.
    uint8_t threshold;
};

// Credits the documents that hold `fingerprint`. The k-th time the text shows
// a fingerprint it credits the documents that hold it at least k times.
void addFingerprint(const DocumentIndex& index, PartialMatchAccumulator& accumulator, int fingerprint);

}  // namespace docindex

#endif
