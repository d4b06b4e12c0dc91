// Partial matching: fingerprints of a text credit the documents that hold
// them; a document is reported with the share of its fingerprints found.
#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "containers/Prefetch.h"
#include "index/DocIndexImpl.h"
#include "matching/PartialMatchAccumulator.h"

using docindex::CountMap;
using docindex::DocumentIndex;
using docindex::FingerprintTally;
using docindex::MatchList;
using docindex::PartialMatchAccumulator;

namespace docindex {

namespace {

// The credit step for a fingerprint already found in the index.
inline void creditFound(const std::vector<uint32_t>& documentNumbers, PartialMatchAccumulator& accumulator,
                        int fingerprint, const DocumentIndex::DocumentStretch& stretch) {
    FingerprintTally& tally = accumulator.fingerprintCounts->at(static_cast<uint32_t>(fingerprint));
    // Counted even when its stretch turns out to be empty.
    const uint32_t occurrence = ++tally.occurrences;
    // A loaded index only holds stretches inside the list; anything else is
    // treated as a stretch without entries rather than read out of bounds.
    if (stretch.begin >= stretch.end || stretch.end > documentNumbers.size()) {
        return;
    }
    // No run is that long: the walk would credit nobody. (A count that has
    // wrapped to 0 credits every run, so it is walked.)
    if (tally.longestRun != 0 && occurrence > tally.longestRun) {
        return;
    }
    CountMap<uint8_t>& documentCounts = *accumulator.documentCounts;
    const uint32_t* numbers = documentNumbers.data();
    uint32_t longestRun = 0;
    // A run of equal adjacent numbers is how often that document holds the fingerprint.
    uint32_t position = stretch.begin;
    while (position < stretch.end) {
        const uint32_t documentNumber = numbers[position];
        uint32_t runEnd = position + 1;
        while (runEnd < stretch.end && numbers[runEnd] == documentNumber) {
            ++runEnd;
        }
        const uint32_t run = runEnd - position;
        longestRun = run > longestRun ? run : longestRun;
        // Document 0x7FFFFFFF can never have a fingerprint count, so it is never
        // reported; it is not credited either (it is the map's free-slot key).
        if (run >= occurrence && documentNumber != CountMap<uint8_t>::kFreeKey) {
            ++documentCounts.at(documentNumber);
        }
        position = runEnd;
    }
    tally.longestRun = longestRun;
}

// The slot where a probe of the fingerprint map for `key` from `home` ends:
// the first one from there that holds the key or is free, as the map's own
// find walks them. Probes of a table 70% full are several slots long and
// their lengths vary from key to key, so a walk slot by slot mispredicts
// its exit on most lookups; eight keys compared at once leave one branch
// that is nearly always taken the same way.
inline uint32_t probeEnd(const OpenMap<int, uint32_t>& map, int key, uint32_t home) {
#if defined(__SSE2__)
    const uint32_t slots = map.slotCount();
    const __m128i wanted = _mm_set1_epi32(key);
    const __m128i freeKey = _mm_set1_epi32(kUnstorableFingerprint);
    uint32_t slot = home;
    while (slot + 8 <= slots) {
        const int* keys = &map.keyAt(slot);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4));
        const __m128i lowEnds = _mm_or_si128(_mm_cmpeq_epi32(low, wanted), _mm_cmpeq_epi32(low, freeKey));
        const __m128i highEnds = _mm_or_si128(_mm_cmpeq_epi32(high, wanted), _mm_cmpeq_epi32(high, freeKey));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lowEnds)) |
                                                    (_mm_movemask_ps(_mm_castsi128_ps(highEnds)) << 4));
        if (mask != 0) {
            return slot + static_cast<uint32_t>(__builtin_ctz(mask));
        }
        slot += 8;
    }
    // The last few slots, and on past the end from slot 0, one at a time.
    if (slot == slots) {
        slot = 0;
    }
    for (;;) {
        const int stored = map.keyAt(slot);
        if (stored == key || stored == kUnstorableFingerprint) {
            return slot;
        }
        slot = slot + 1 == slots ? 0 : slot + 1;
    }
#else
    (void)map;
    (void)key;
    return home;
#endif
}

// Fingerprints are looked up a batch at a time. In a large index every lookup
// misses the cache several times (the fingerprint's slot, its stretch of
// document numbers, the documents' credit slots); issuing the fetches of a
// whole batch before using any of them overlaps those misses. The batch is
// credited in window order, so the result is that of one lookup after the other.
class BatchedCredit {
public:
    static constexpr uint32_t kBatch = 128;

    BatchedCredit(const DocumentIndex& index, PartialMatchAccumulator& accumulator)
        : index_(index),
          fingerprintMap_(index.fingerprintMap()),
          documentNumbers_(index.documentNumbers()),
          accumulator_(accumulator),
          lastSlot_(fingerprintMap_.slotCount() - 1) {}

    void add(int fingerprint) {
        // The home slot is computed once, for the prefetch and the probe. A
        // probe often runs past the end of its home slot's cache line, so the
        // line eight slots on is fetched too (the same line again for a home
        // early in its line, which costs less than telling the cases apart).
        const uint32_t home = fingerprintMap_.homeSlot(fingerprint);
        fingerprintMap_.prefetchSlot(home);
        fingerprintMap_.prefetchSlot(home + 8 < lastSlot_ ? home + 8 : lastSlot_);
        pending_[count_] = fingerprint;
        homes_[count_++] = home;
        if (count_ == kBatch) {
            flush();
        }
    }

    void flush() {
        const std::size_t listLength = documentNumbers_.size();
        for (uint32_t i = 0; i < count_; ++i) {
            // The probe's last slot is either free (no value) or the key's.
            found_[i] = fingerprintMap_.findFrom(pending_[i], probeEnd(fingerprintMap_, pending_[i], homes_[i]));
            if (found_[i] != nullptr) {
                accumulator_.fingerprintCounts->prefetch(static_cast<uint32_t>(pending_[i]));
                if (*found_[i] < listLength) {
                    prefetchForRead(&documentNumbers_[*found_[i]]);
                }
            }
        }
        for (uint32_t i = 0; i < count_; ++i) {
            if (found_[i] != nullptr && *found_[i] < listLength) {
                accumulator_.documentCounts->prefetch(documentNumbers_[*found_[i]]);
            }
        }
        for (uint32_t i = 0; i < count_; ++i) {
            if (found_[i] != nullptr) {
                creditFound(documentNumbers_, accumulator_, pending_[i], index_.stretchAt(found_[i]));
            }
        }
        count_ = 0;
    }

private:
    const DocumentIndex& index_;
    const OpenMap<int, uint32_t>& fingerprintMap_;
    const std::vector<uint32_t>& documentNumbers_;
    PartialMatchAccumulator& accumulator_;
    const uint32_t lastSlot_;
    int pending_[kBatch];
    uint32_t homes_[kBatch];
    const uint32_t* found_[kBatch];
    uint32_t count_ = 0;
};

}  // namespace

void addFingerprint(const DocumentIndex& index, PartialMatchAccumulator& accumulator, int fingerprint) {
    const auto& fingerprintMap = index.fingerprintMap();
    if (fingerprintMap.numEntries() == 0) {
        return;
    }
    const uint32_t* value = fingerprintMap.find(fingerprint);
    if (value == nullptr) {
        return;
    }
    creditFound(index.documentNumbers(), accumulator, fingerprint, index.stretchAt(value));
}

}  // namespace docindex

void DocIndexImpl::accumulateWindows(const uint16_t* text, uint32_t count, PartialMatchAccumulator* accumulator) const {
    if (text == nullptr || accumulator == nullptr) {
        return;
    }
    if (!accumulator->documentCounts && !accumulator->fingerprintCounts) {
        // Both or neither: a failed allocation must not leave one map without the other.
        auto documentCounts = std::make_unique<CountMap<uint8_t>>();
        auto fingerprintCounts = std::make_unique<CountMap<docindex::FingerprintTally>>();
        accumulator->documentCounts = std::move(documentCounts);
        accumulator->fingerprintCounts = std::move(fingerprintCounts);
    }
    if (!accumulator->documentCounts || !accumulator->fingerprintCounts) {
        return;
    }
    const DocumentIndex& index = *documentIndex;
    // Without fingerprints in the index no window can credit anything, and the
    // pass would only be work.
    if (index.fingerprintMap().numEntries() == 0) {
        return;
    }
    docindex::BatchedCredit credit(index, *accumulator);
    PassScratch scratch;
    docindex::fingerprintWindows(windowPass(scratch), text, count, [&](int fingerprint) { credit.add(fingerprint); });
    credit.flush();
}

MatchList DocIndexImpl::collectPartialMatches(const PartialMatchAccumulator* accumulator) const {
    MatchList list;
    if (accumulator == nullptr || !accumulator->documentCounts || !accumulator->fingerprintCounts) {
        return list;
    }
    const CountMap<uint8_t>& documentCounts = *accumulator->documentCounts;
    if (documentCounts.empty()) {
        return list;
    }
    struct Credited {
        uint32_t documentNumber;
        uint8_t matched;
    };
    std::vector<Credited> documents;
    documents.reserve(documentCounts.size());
    documentCounts.forEach([&](uint32_t documentNumber, uint8_t matched) {
        documents.push_back(Credited{documentNumber, matched});
    });
    std::sort(documents.begin(), documents.end(),
              [](const Credited& a, const Credited& b) { return a.documentNumber < b.documentNumber; });

    const auto& totals = documentIndex->documentFingerprintCounts();
    const bool haveTotals = totals.numEntries() != 0;
    for (const Credited& credited : documents) {
        const unsigned char* total = haveTotals ? totals.find(credited.documentNumber) : nullptr;
        if (total == nullptr || *total == 0) {
            continue;
        }
        const uint32_t percentage = static_cast<uint32_t>(credited.matched) * 100u / *total;
        if (percentage < accumulator->threshold) {
            continue;
        }
        DocumentMatch match{};
        // Only a document of 256 fingerprints or more can pass 100; its score keeps the low 8 bits.
        match.score = static_cast<unsigned char>(percentage);
        match.documentNumber = credited.documentNumber;
        match.exact = 0;
        list.matches.push_back(match);
    }
    return list;
}

MatchList DocIndexImpl::findPartialMatches(const uint16_t* text, uint32_t count, int32_t threshold) const {
    if (text == nullptr) {
        return MatchList{};
    }
    PartialMatchAccumulator accumulator(threshold);
    accumulateWindows(text, count, &accumulator);
    return collectPartialMatches(&accumulator);
}
