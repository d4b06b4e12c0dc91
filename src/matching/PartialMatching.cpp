// Partial matching: fingerprints of a text credit the documents that hold
// them; a document is reported with the share of its fingerprints found.
#include <algorithm>
#include <vector>

#include "index/DocIndexImpl.h"
#include "matching/PartialMatchAccumulator.h"

using docindex::MatchList;
using docindex::PartialMatchAccumulator;

namespace docindex {

void addFingerprint(const DocumentIndex& index, PartialMatchAccumulator& accumulator, int fingerprint) {
    const auto& fingerprintMap = index.fingerprintMap();
    if (fingerprintMap.numEntries() == 0) {
        return;
    }
    const DocumentIndex::DocumentsPerHashOffsetPair* pair = fingerprintMap.find(fingerprint);
    if (pair == nullptr) {
        return;
    }
    const uint32_t occurrence = ++(*accumulator.fingerprintCounts)[fingerprint];

    const std::vector<uint32_t>& documentNumbers = index.documentNumbers();
    // A loaded index only holds stretches inside the list; anything else is treated as empty.
    if (pair->first > pair->last || pair->last >= documentNumbers.size()) {
        return;
    }
    auto& documentCounts = *accumulator.documentCounts;
    // A run of equal adjacent numbers is how often that document holds the fingerprint.
    uint32_t position = pair->first;
    while (position <= pair->last) {
        const uint32_t documentNumber = documentNumbers[position];
        uint32_t runEnd = position + 1;
        while (runEnd <= pair->last && documentNumbers[runEnd] == documentNumber) {
            ++runEnd;
        }
        if (runEnd - position >= occurrence) {
            ++documentCounts[documentNumber];
        }
        position = runEnd;
    }
}

}  // namespace docindex

void DocIndexImpl::accumulateWindows(const uint16_t* text, uint32_t count, PartialMatchAccumulator* accumulator) {
    if (text == nullptr || accumulator == nullptr) {
        return;
    }
    if (!accumulator->documentCounts && !accumulator->fingerprintCounts) {
        // Both or neither: a failed allocation must not leave one map without the other.
        auto documentCounts = std::make_unique<std::unordered_map<uint32_t, uint8_t>>();
        auto fingerprintCounts = std::make_unique<std::unordered_map<int, uint32_t>>();
        accumulator->documentCounts = std::move(documentCounts);
        accumulator->fingerprintCounts = std::move(fingerprintCounts);
    }
    const docindex::DocumentIndex& index = *documentIndex;
    docindex::fingerprintWindows(windowPass(), text, count,
                                 [&](int fingerprint) { docindex::addFingerprint(index, *accumulator, fingerprint); });
}

MatchList DocIndexImpl::collectPartialMatches(const PartialMatchAccumulator* accumulator) const {
    MatchList list;
    if (accumulator == nullptr || !accumulator->documentCounts || !accumulator->fingerprintCounts) {
        return list;
    }
    const auto& documentCounts = *accumulator->documentCounts;
    if (documentCounts.empty()) {
        return list;
    }
    std::vector<uint32_t> documents;
    documents.reserve(documentCounts.size());
    for (const auto& credited : documentCounts) {
        documents.push_back(credited.first);
    }
    std::sort(documents.begin(), documents.end());

    const auto& totals = documentIndex->documentFingerprintCounts();
    for (const uint32_t documentNumber : documents) {
        const uint32_t matched = documentCounts.at(documentNumber);
        const unsigned char* total = totals.numEntries() == 0 ? nullptr : totals.find(documentNumber);
        if (total == nullptr || *total == 0) {
            continue;
        }
        const uint32_t percentage = matched * 100u / *total;
        if (percentage < accumulator->threshold) {
            continue;
        }
        DocumentMatch match{};
        // Only a document of 256 fingerprints or more can pass 100; its score keeps the low 8 bits.
        match.score = static_cast<unsigned char>(percentage);
        match.documentNumber = documentNumber;
        match.exact = 0;
        list.matches.push_back(match);
    }
    return list;
}

MatchList DocIndexImpl::findPartialMatches(const uint16_t* text, uint32_t count, int32_t threshold) {
    if (text == nullptr) {
        return MatchList{};
    }
    PartialMatchAccumulator accumulator(threshold);
    accumulateWindows(text, count, &accumulator);
    return collectPartialMatches(&accumulator);
}
