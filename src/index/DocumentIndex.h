// The loaded tables of one profile, in the shape matching needs. Built from
// the header, fed the records in file order, finalised once, then only read.
//
// A header's counts are only claims: nothing is sized from them beyond what
// the input can really hold. Where the input's length is known, the tables
// are sized up front for what those bytes could fill; where it is not (a pipe,
// a stream that cannot seek), the records are staged as they arrive and the
// tables are sized in finalize() from what arrived, exactly as for an input
// of known length that ends behind the last record. Either way a failure is
// the first fault met reading the records front to back: a record cut short,
// more distinct fingerprints than the header's capacity, or more fingerprint
// entries than 32 bits count.
//
// The fingerprints are counted a batch of records at a time (for an input of
// known length, all at the end), by several threads when the table is large:
// each owns a range of home slots and takes the records in file order. A
// batch that could fault, or would need the table to grow where it cannot,
// is counted again one fingerprint after the other from the first record, as
// records always used to be, so that the fault reported is the one met first.
#ifndef VELBRIN_INDEX_DOCUMENT_INDEX_H
#define VELBRIN_INDEX_DOCUMENT_INDEX_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/OpenMap.h"
#include "containers/OpenSet.h"
#include "index/IndexFormat.h"
#include "index/BucketPass.h"
#include "index/DocumentRecord.h"
#include "index/IndexReader.h"

namespace docindex {

inline constexpr float kTableLoadFactor = 0.7f;

// How the fingerprint table is filled and arranged. The table is cut into
// regions of consecutive home slots, and each thread fills and arranges the
// regions it owns; the regions depend only on the table's size, never on the
// number of threads, so every setting gives the same tables. Tests shrink the
// figures to take the threaded paths on small inputs.
struct LoadTuning {
    // Threads at most; 0: one per processor the process may run on (its
    // affinity mask where the system has one), at most kMaxLoadThreads, and one
    // alone for a table too small to gain from more.
    uint32_t threads = 0;
    // log2 of the slots per region; 0: chosen from the table's size.
    uint32_t regionBits = 0;
    // Fingerprint entries staged before they are counted, so that a fault is
    // found within this many entries of the record that holds it; 0: all at
    // the end where the input's length is known (it bounds what is staged),
    // every 2^22 entries where it is not.
    uint32_t countBatch = 0;
    // Entries sorted into buckets as one task, and chunks of them sorted
    // before their buckets take them; 0: the defaults (BucketPass.h).
    uint32_t chunkEntries = 0;
    uint32_t windowChunks = 0;
};

inline constexpr uint32_t kMaxLoadThreads = 32;

class DocumentIndex {
public:
    // The stretch [begin, end) of documentNumbers that lists one
    // fingerprint's documents, in file order.
    struct DocumentStretch {
        uint32_t begin;
        uint32_t end;
    };

    // bytesAvailable: how many bytes of records can follow, or kUnknownLength.
    // Where it is known, no table is sized beyond what those bytes could fill;
    // where it is not, nothing is sized from the counts until the records are in.
    DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                  int32_t selectionThreshold, uint64_t bytesAvailable = kUnknownLength,
                  const LoadTuning& tuning = LoadTuning());
    DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                  int32_t selectionThreshold, std::shared_ptr<std::vector<unsigned char>> salt,
                  uint64_t bytesAvailable = kUnknownLength, const LoadTuning& tuning = LoadTuning());
    ~DocumentIndex();
    DocumentIndex(const DocumentIndex&) = delete;
    DocumentIndex& operator=(const DocumentIndex&) = delete;

    void addDocument(const DocumentRecord& record);
    // Room for a record's n fingerprints where they are staged, for a reader
    // that writes them there itself and then adds the record with
    // addStagedDocument; null when the room is not there yet (then the
    // record goes through addDocument). Until addStagedDocument, writing
    // there changes nothing.
    uint32_t* stagingFor(std::size_t n);
    void addStagedDocument(uint32_t documentNumber, uint32_t contentSize,
                           const std::array<unsigned char, kDigestLength>& digest, uint8_t fingerprintCount,
                           std::size_t n);
    // Counts the fingerprints of every record added so far, so that a fault
    // they hold is raised now: before a read error met further on is reported.
    void countStaged();
    void finalize();

    std::shared_ptr<std::vector<unsigned char>> getSalt() const { return salt_; }

    uint32_t fingerprintCapacity() const { return fingerprintCapacity_; }
    uint32_t documentCount() const { return documentCount_; }
    uint32_t windowLength() const { return windowLength_; }
    int32_t selectionThreshold() const { return selectionThreshold_; }
    uint8_t salted() const { return salted_; }
    uint32_t fingerprintTotal() const { return fingerprintTotal_; }
    // Records whose content size is 0, counted as the sizes are entered
    // (the set of sizes cannot hold 0, its empty key).
    uint32_t emptyContentCount() const { return emptyContents_; }

    // Fingerprint -> where its stretch of documentNumbers begins. Every slot,
    // free or taken, holds where the stretches from it on begin, so a
    // stretch ends where the next slot's begins (the list's end after the
    // last slot): a slot takes 4 bytes rather than the 8 of a begin and an
    // end. While records are added, a slot counts its fingerprint's entries.
    const OpenMap<int, uint32_t>& fingerprintMap() const { return fingerprintMap_; }
    // The stretch of the fingerprint whose value in fingerprintMap() this is.
    DocumentStretch stretchAt(const uint32_t* value) const {
        const uint32_t* last = &fingerprintMap_.valueAt(fingerprintMap_.slotCount() - 1);
        return DocumentStretch{*value, value == last ? static_cast<uint32_t>(documentNumbers_.size()) : value[1]};
    }
    // The stretch of a fingerprint; empty when the index does not hold it.
    DocumentStretch stretchOf(int fingerprint) const {
        const uint32_t* value = fingerprintMap_.numEntries() != 0 ? fingerprintMap_.find(fingerprint) : nullptr;
        return value != nullptr ? stretchAt(value) : DocumentStretch{0, 0};
    }
    const OpenMap<unsigned int, unsigned char>& documentFingerprintCounts() const {
        return documentFingerprintCounts_;
    }
    const OpenMap<Bytes16Key, unsigned int>& digestMap() const { return digestMap_; }
    const OpenSet<unsigned int>& contentSizes() const { return contentSizes_; }
    const std::vector<uint32_t>& documentNumbers() const { return documentNumbers_; }

    // Bytes the loaded tables occupy (slot arrays and the document-number list).
    uint64_t memoryFootprint() const;

private:
    // What a record of an input of unknown length leaves until finalize():
    // the fields of the whole-content tables.
    struct StagedDocument {
        uint32_t documentNumber;
        uint32_t contentSize;
        std::array<unsigned char, kDigestLength> digest;
        uint8_t fingerprintCount;
    };
    // A record's fingerprints, kept in file order until the document numbers are placed.
    struct StagedRecord {
        uint32_t documentNumber;
        uint32_t count;
        const uint32_t* fingerprints;
    };

    void sizeTables(uint64_t bytesAvailable);
    void reserveStaging();
    // Copies a record's fingerprints to where stagingFor points, making room first.
    void stageFingerprints(const DocumentRecord& record);
    void makeStagingBlock();
    // Enters n staged documents into one whole-content table: 0 the
    // fingerprint counts, 1 the digests, 2 the content sizes.
    void enterWholeContent(uint32_t table, const StagedDocument* documents, std::size_t n);
    // The whole-content tables by threads of their own, one a table, each
    // entering the staged documents in record order as they are handed over.
    bool wholeContentThreaded() const;
    void startWholeContentThreads();
    void enterHandedOver(uint32_t table);
    void handOverAll();
    // Hands over what has arrived as all there is and waits for the threads.
    void stopWholeContentThreads();
    // The fingerprint table as sized (fingerprintRoom_), made on first use.
    void ensureFingerprintMap();
    // Counts the staged records from countedRecords_ on, all threads at once
    // where the table is large; falls back to countExactly when anything is
    // out of the ordinary.
    void countPending();
    // Counts every staged record again, one fingerprint after the other, into
    // a table as first sized: the reference behaviour, which raises the first
    // fault exactly where it lies. From then on records are counted as they come.
    void countExactly();
    // Counts one record's fingerprints, a batch of lookups at a time.
    void countFingerprints(const uint32_t* fingerprints, std::size_t n);
    // Counts one entry of a fingerprint while records are added.
    void countOccurrence(int fingerprint);
    // Makes room for at least `wanted` distinct fingerprints (never beyond the
    // capacity, and at least twice the present room); false when no larger
    // table can be made.
    bool growFingerprintMap(uint64_t wanted);
    void newFingerprintMap(uint32_t room);
    void placeDocumentNumbers();
    // Threads for work on the fingerprint table, and log2 of its region size.
    uint32_t threadsForTable() const;
    uint32_t regionBitsForTable() const;
    // The buckets of the fingerprint table as now sized, and how entries are taken into them.
    BucketLayout bucketLayout(uint32_t windowChunks) const;

    uint32_t fingerprintCapacity_;
    uint32_t documentCount_;
    uint32_t emptyContents_ = 0;
    uint32_t windowLength_;
    int32_t selectionThreshold_;
    std::shared_ptr<std::vector<unsigned char>> salt_;
    uint8_t salted_;
    LoadTuning tuning_;
    // Whether the tables were sized up front (the input's length was known).
    bool sizedUpFront_;
    // Whether records are counted one fingerprint after the other as they come.
    bool countingExactly_ = false;
    uint32_t fingerprintTotal_ = 0;
    uint32_t recordsAdded_ = 0;
    // The distinct fingerprints the map holds before it must grow, now and as first sized.
    uint32_t fingerprintRoom_ = 0;
    uint32_t initialFingerprintRoom_ = 0;
    // Fingerprint words of the records added so far.
    uint64_t fingerprintWords_ = 0;
    // Staged records before this one are counted; the rest hold pendingEntries_ fingerprints.
    std::size_t countedRecords_ = 0;
    uint64_t pendingEntries_ = 0;
    OpenMap<int, uint32_t> fingerprintMap_;
    OpenMap<unsigned int, unsigned char> documentFingerprintCounts_;
    OpenMap<Bytes16Key, unsigned int> digestMap_;
    OpenSet<unsigned int> contentSizes_;
    std::vector<uint32_t> documentNumbers_;
    std::vector<StagedRecord> stagedRecords_;
    // The staged fingerprints, in blocks that grow with what arrives.
    std::vector<std::unique_ptr<uint32_t[]>> stagedBlocks_;
    uint32_t* blockFree_ = nullptr;
    std::size_t blockLeft_ = 0;
    std::size_t nextBlockWords_ = 0;
    // Known length: the fingerprint words the input could hold, staged in one block.
    uint64_t stagingWords_ = 0;
    // Per record, what the whole-content tables take, until finalize().
    std::vector<StagedDocument> stagedDocuments_;
    // The threads of the whole-content tables, and what they are handed:
    // the first handedOver_ staged documents, all of them once allHandedOver_.
    std::vector<std::unique_ptr<BesideWork>> wholeContentThreads_;
    const StagedDocument* stagedDocumentsData_ = nullptr;
    std::mutex wholeContentMutex_;
    std::condition_variable wholeContentArrived_;
    std::size_t handedOver_ = 0;
    bool allHandedOver_ = false;
};

}  // namespace docindex

#endif
