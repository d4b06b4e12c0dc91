// What a loaded index holds, in numbers: for tools that describe an index
// without reaching into its tables.
#ifndef VELBRIN_INDEX_INDEX_STATISTICS_H
#define VELBRIN_INDEX_INDEX_STATISTICS_H

#include <cstdint>

struct DocIndexImpl;

namespace docindex {

struct IndexStatistics {
    uint32_t version = 0;  // the file's magic number
    bool salted = false;
    uint32_t windowLength = 0;
    int32_t selectionThreshold = 0;
    // No partial-match data: the fingerprint capacity is 0.
    bool exactMatchOnly = false;
    uint32_t documents = 0;
    uint32_t distinctFingerprints = 0;
    // Fingerprint entries over all documents (a fingerprint held by k documents counts k times).
    uint32_t fingerprintEntries = 0;
    uint32_t fingerprintCapacity = 0;
    // Records of content size 0. A build registers no empty content, so for
    // an index docindex wrote these are the sections of long documents.
    uint32_t emptyRecords = 0;
    // Bytes the loaded tables occupy.
    uint64_t memoryBytes = 0;
};

IndexStatistics statisticsOf(const DocIndexImpl& handle);

}  // namespace docindex

#endif
