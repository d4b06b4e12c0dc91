#include "index/DocumentIndex.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "interface/Errors.h"

namespace docindex {

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, uint64_t bytesAvailable)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salted_(0) {
    sizeTables(bytesAvailable);
}

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, std::shared_ptr<std::vector<unsigned char>> salt,
                             uint64_t bytesAvailable)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salt_(std::move(salt)),
      salted_(1) {
    sizeTables(bytesAvailable);
}

void DocumentIndex::sizeTables(uint64_t bytesAvailable) {
    if (fingerprintCapacity_ != 0) {
        uint32_t fingerprintSlots = fingerprintCapacity_;
        if (bytesAvailable != kUnknownLength) {
            // No more distinct fingerprints than fingerprint words could follow the records' fixed parts.
            const uint64_t fixed = static_cast<uint64_t>(documentCount_) * kMinimumRecordLength;
            const uint64_t words = bytesAvailable > fixed ? (bytesAvailable - fixed) / 4 : 0;
            fingerprintSlots = static_cast<uint32_t>(std::min<uint64_t>(fingerprintSlots, words));
        }
        fingerprintMap_ = OpenMap<int, DocumentsPerHashOffsetPair>(fingerprintSlots, kTableLoadFactor,
                                                                   kEmptyFingerprint, DocumentsPerHashOffsetPair{0, 0});
        documentFingerprintCounts_ =
            OpenMap<unsigned int, unsigned char>(documentCount_, kTableLoadFactor, kEmptyDocumentNumber);
        stagedDocumentNumbers_.reset(new uint32_t[documentCount_]);
        stagedFingerprints_.reset(new std::unique_ptr<uint32_t[]>[documentCount_]);
    }
    digestMap_ = OpenMap<std::vector<unsigned char>, unsigned int>(documentCount_, kTableLoadFactor, emptyDigest_);
    contentSizes_ = OpenSet<unsigned int>(documentCount_, kTableLoadFactor, 0u);
}

void DocumentIndex::addDocument(const DocumentRecord& record) {
    if (fingerprintCapacity_ != 0) {
        const uint32_t i = recordsAdded_;
        stagedDocumentNumbers_[i] = record.documentNumber;
        recordsAdded_ = i + 1;

        const std::size_t n = record.fingerprints.size();
        std::unique_ptr<uint32_t[]> staged(new uint32_t[n + 1]);
        staged[0] = static_cast<uint32_t>(n);
        std::copy(record.fingerprints.begin(), record.fingerprints.end(), staged.get() + 1);
        stagedFingerprints_[i] = std::move(staged);

        for (const uint32_t value : record.fingerprints) {
            const int fingerprint = static_cast<int>(value);
            if (fingerprint == kEmptyFingerprint) {
                // Can never be looked up; the document's count still includes it.
                continue;
            }
            if (DocumentsPerHashOffsetPair* pair = fingerprintMap_.find(fingerprint)) {
                ++pair->first;
            } else if (!fingerprintMap_.insert(fingerprint, DocumentsPerHashOffsetPair{1, 0})) {
                std::ostringstream message;
                message << "Corrupt document index: more distinct fingerprints than its capacity of "
                        << fingerprintCapacity_;
                throw IOException(message.str());
            }
            if (fingerprintTotal_ == UINT32_MAX) {
                throw IOException("Corrupt document index: more than 4294967295 fingerprint entries");
            }
            ++fingerprintTotal_;
        }
        documentFingerprintCounts_.insert(record.documentNumber, record.fingerprintCount);
    }
    digestMap_.insert(std::vector<unsigned char>(record.digest.begin(), record.digest.end()), record.documentNumber);
    contentSizes_.insert(record.contentSize);
}

void DocumentIndex::finalize() {
    if (fingerprintCapacity_ == 0) {
        return;
    }
    documentNumbers_.assign(fingerprintTotal_, 0);
    fingerprintTotal_ = 0;
    for (auto it = fingerprintMap_.begin(); it != fingerprintMap_.end(); ++it) {
        DocumentsPerHashOffsetPair& pair = *it->value;
        const uint32_t count = pair.first;
        pair.first = fingerprintTotal_;
        pair.last = fingerprintTotal_ + count - 1;
        fingerprintTotal_ += count;
    }

    // The last entry of each stretch counts the entries placed so far, until
    // the stretch's final number overwrites it.
    for (uint32_t i = 0; i < recordsAdded_; ++i) {
        const uint32_t documentNumber = stagedDocumentNumbers_[i];
        const uint32_t* staged = stagedFingerprints_[i].get();
        const uint32_t n = staged[0];
        for (uint32_t k = 1; k <= n; ++k) {
            const int fingerprint = static_cast<int>(staged[k]);
            if (fingerprint == kEmptyFingerprint) {
                continue;
            }
            const DocumentsPerHashOffsetPair* pair = fingerprintMap_.find(fingerprint);
            const uint32_t position = pair->first + documentNumbers_[pair->last];
            documentNumbers_[position] = documentNumber;
            if (position < pair->last) {
                ++documentNumbers_[pair->last];
            }
        }
        stagedFingerprints_[i].reset();
    }
    stagedFingerprints_.reset();
    stagedDocumentNumbers_.reset();
}

uint64_t DocumentIndex::memoryFootprint() const {
    const uint64_t fingerprintSlots = fingerprintMap_.slotCount();
    const uint64_t countSlots = documentFingerprintCounts_.slotCount();
    const uint64_t digestSlots = digestMap_.slotCount();
    return fingerprintSlots * (sizeof(int) + sizeof(DocumentsPerHashOffsetPair)) +
           countSlots * (sizeof(unsigned int) + sizeof(unsigned char)) +
           digestSlots * (sizeof(std::vector<unsigned char>) + sizeof(unsigned int)) +
           static_cast<uint64_t>(digestMap_.numEntries()) * kDigestLength +
           static_cast<uint64_t>(contentSizes_.slotCount()) * sizeof(unsigned int) +
           static_cast<uint64_t>(documentNumbers_.size()) * sizeof(uint32_t);
}

}  // namespace docindex
