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
#ifndef VELBRIN_INDEX_DOCUMENT_INDEX_H
#define VELBRIN_INDEX_DOCUMENT_INDEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/OpenMap.h"
#include "containers/OpenSet.h"
#include "index/IndexFormat.h"
#include "index/DocumentRecord.h"
#include "index/IndexReader.h"

namespace docindex {

inline constexpr float kTableLoadFactor = 0.7f;

class DocumentIndex {
public:
    // The stretch of documentNumbers that holds one fingerprint's documents.
    // While records are added, `first` counts the fingerprint's entries.
    struct DocumentsPerHashOffsetPair {
        uint32_t first;
        uint32_t last;
    };

    // bytesAvailable: how many bytes of records can follow, or kUnknownLength.
    // Where it is known, no table is sized beyond what those bytes could fill;
    // where it is not, nothing is sized from the counts until the records are in.
    DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                  int32_t selectionThreshold, uint64_t bytesAvailable = kUnknownLength);
    DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                  int32_t selectionThreshold, std::shared_ptr<std::vector<unsigned char>> salt,
                  uint64_t bytesAvailable = kUnknownLength);
    DocumentIndex(const DocumentIndex&) = delete;
    DocumentIndex& operator=(const DocumentIndex&) = delete;

    void addDocument(const DocumentRecord& record);
    void finalize();

    std::shared_ptr<std::vector<unsigned char>> getSalt() const { return salt_; }

    uint32_t fingerprintCapacity() const { return fingerprintCapacity_; }
    uint32_t documentCount() const { return documentCount_; }
    uint32_t windowLength() const { return windowLength_; }
    int32_t selectionThreshold() const { return selectionThreshold_; }
    uint8_t salted() const { return salted_; }
    uint32_t fingerprintTotal() const { return fingerprintTotal_; }

    const OpenMap<int, DocumentsPerHashOffsetPair>& fingerprintMap() const { return fingerprintMap_; }
    const OpenMap<unsigned int, unsigned char>& documentFingerprintCounts() const {
        return documentFingerprintCounts_;
    }
    const OpenMap<std::vector<unsigned char>, unsigned int>& digestMap() const { return digestMap_; }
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

    void sizeTables(uint64_t bytesAvailable);
    void reserveStaging();
    // Counts one record's fingerprint entries, a batch of lookups at a time.
    void countFingerprints(const uint32_t* fingerprints, std::size_t n);
    // Counts one entry of a fingerprint while records are added.
    void countOccurrence(int fingerprint);
    // Makes room for more distinct fingerprints than the map was sized for.
    void growFingerprintMap();
    void enterWholeContent(uint32_t documentNumber, uint8_t fingerprintCount, uint32_t contentSize,
                           const std::array<unsigned char, kDigestLength>& digest);
    void placeDocumentNumbers();

    uint32_t fingerprintCapacity_;
    uint32_t documentCount_;
    uint32_t windowLength_;
    int32_t selectionThreshold_;
    std::shared_ptr<std::vector<unsigned char>> salt_;
    uint8_t salted_;
    // Whether the tables were sized up front (the input's length was known).
    bool sizedUpFront_;
    uint32_t fingerprintTotal_ = 0;
    uint32_t recordsAdded_ = 0;
    // The distinct fingerprints the map holds before it must grow.
    uint32_t fingerprintRoom_ = 0;
    // Fingerprint words of the records added so far.
    uint64_t fingerprintWords_ = 0;
    OpenMap<int, DocumentsPerHashOffsetPair> fingerprintMap_;
    OpenMap<unsigned int, unsigned char> documentFingerprintCounts_;
    OpenMap<std::vector<unsigned char>, unsigned int> digestMap_;
    OpenSet<unsigned int> contentSizes_;
    std::vector<uint32_t> documentNumbers_;
    std::vector<uint32_t> stagedDocumentNumbers_;
    // Per record: its fingerprint count n in element 0, then its n fingerprints.
    std::vector<std::unique_ptr<uint32_t[]>> stagedFingerprints_;
    // Unknown length only: per record, what the whole-content tables take.
    std::vector<StagedDocument> stagedDocuments_;
    std::vector<unsigned char> emptyDigest_;
};

}  // namespace docindex

#endif
