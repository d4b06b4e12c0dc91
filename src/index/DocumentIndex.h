// The loaded tables of one profile, in the shape matching needs. Built from
// the header, fed the records in file order, finalised once, then only read.
#ifndef VELBRIN_INDEX_DOCUMENT_INDEX_H
#define VELBRIN_INDEX_DOCUMENT_INDEX_H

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
    // Where it is known, no table is sized beyond what those bytes could fill.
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
    void sizeTables(uint64_t bytesAvailable);
    // Counts one entry of a fingerprint while records are added.
    void countOccurrence(int fingerprint);

    uint32_t fingerprintCapacity_;
    uint32_t documentCount_;
    uint32_t windowLength_;
    int32_t selectionThreshold_;
    std::shared_ptr<std::vector<unsigned char>> salt_;
    uint8_t salted_;
    uint32_t fingerprintTotal_ = 0;
    uint32_t recordsAdded_ = 0;
    OpenMap<int, DocumentsPerHashOffsetPair> fingerprintMap_;
    OpenMap<unsigned int, unsigned char> documentFingerprintCounts_;
    OpenMap<std::vector<unsigned char>, unsigned int> digestMap_;
    OpenSet<unsigned int> contentSizes_;
    std::vector<uint32_t> documentNumbers_;
    std::unique_ptr<uint32_t[]> stagedDocumentNumbers_;
    // Per record: its fingerprint count n in element 0, then its n fingerprints.
    std::unique_ptr<std::unique_ptr<uint32_t[]>[]> stagedFingerprints_;
    std::vector<unsigned char> emptyDigest_;
};

}  // namespace docindex

#endif
