#include "index/IndexStatistics.h"

#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"

namespace docindex {

IndexStatistics statisticsOf(const DocIndexImpl& handle) {
    const DocumentIndex& index = *handle.documentIndex;
    IndexStatistics statistics;
    statistics.salted = index.salted() != 0;
    statistics.version = statistics.salted ? kSaltedVersion : kUnsaltedVersion;
    statistics.windowLength = index.windowLength();
    statistics.selectionThreshold = index.selectionThreshold();
    statistics.exactMatchOnly = index.fingerprintCapacity() == 0;
    statistics.documents = index.documentCount();
    statistics.distinctFingerprints = index.fingerprintMap().numEntries();
    statistics.fingerprintEntries = index.fingerprintTotal();
    statistics.fingerprintCapacity = index.fingerprintCapacity();
    statistics.emptyRecords = index.emptyContentCount();
    statistics.memoryBytes = index.memoryFootprint();
    return statistics;
}

}  // namespace docindex
