#include "index/DocumentIndex.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "containers/Prefetch.h"
#include "interface/Errors.h"

namespace docindex {

namespace {

// Fingerprints looked up together while loading: enough to overlap the cache
// misses of a large table, few enough for the stack.
constexpr uint32_t kLookupBatch = 64;

}  // namespace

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
                                                                   kUnstorableFingerprint, DocumentsPerHashOffsetPair{0, 0});
        documentFingerprintCounts_ =
            OpenMap<unsigned int, unsigned char>(documentCount_, kTableLoadFactor, kFreeSlotKey);
        stagedDocumentNumbers_.reset(new uint32_t[documentCount_]);
        stagedFingerprints_.reset(new std::unique_ptr<uint32_t[]>[documentCount_]);
    }
    digestMap_ = OpenMap<std::vector<unsigned char>, unsigned int>(documentCount_, kTableLoadFactor, emptyDigest_);
    contentSizes_ = OpenSet<unsigned int>(documentCount_, kTableLoadFactor, 0u);
}

void DocumentIndex::countOccurrence(int fingerprint) {
    if (fingerprint == kUnstorableFingerprint) {
        // Can never be looked up; the document's count still includes it.
        return;
    }
    if (DocumentsPerHashOffsetPair* pair = fingerprintMap_.find(fingerprint)) {
        ++pair->first;
    } else if (!fingerprintMap_.insert(fingerprint, DocumentsPerHashOffsetPair{1, 0})) {
        std::ostringstream message;
        message << "Corrupt document index: more distinct fingerprints than its capacity of " << fingerprintCapacity_;
        throw IOException(message.str());
    }
    if (fingerprintTotal_ == UINT32_MAX) {
        throw IOException("Corrupt document index: more than 4294967295 fingerprint entries");
    }
    ++fingerprintTotal_;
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

        // In batches, so that the misses of a large table overlap.
        for (std::size_t start = 0; start < n; start += kLookupBatch) {
            const std::size_t end = std::min<std::size_t>(n, start + kLookupBatch);
            for (std::size_t k = start; k < end; ++k) {
                fingerprintMap_.prefetch(static_cast<int>(record.fingerprints[k]));
            }
            for (std::size_t k = start; k < end; ++k) {
                countOccurrence(static_cast<int>(record.fingerprints[k]));
            }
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
    // the stretch's final number overwrites it. Each record's fingerprints are
    // taken in batches: first every pair is looked up (their misses overlap),
    // then the numbers are placed.
    DocumentsPerHashOffsetPair* pairs[kLookupBatch];
    for (uint32_t i = 0; i < recordsAdded_; ++i) {
        const uint32_t documentNumber = stagedDocumentNumbers_[i];
        const uint32_t* staged = stagedFingerprints_[i].get();
        const uint32_t n = staged[0];
        for (uint32_t start = 1; start <= n; start += kLookupBatch) {
            const uint32_t end = std::min<uint32_t>(n + 1, start + kLookupBatch);
            for (uint32_t k = start; k < end; ++k) {
                fingerprintMap_.prefetch(static_cast<int>(staged[k]));
            }
            for (uint32_t k = start; k < end; ++k) {
                const int fingerprint = static_cast<int>(staged[k]);
                // 2^31 - 1 was never counted: it cannot be stored.
                DocumentsPerHashOffsetPair* pair =
                    fingerprint == kUnstorableFingerprint ? nullptr : fingerprintMap_.find(fingerprint);
                pairs[k - start] = pair;
                if (pair != nullptr) {
                    prefetchForWrite(&documentNumbers_[pair->last]);
                }
            }
            for (uint32_t k = start; k < end; ++k) {
                DocumentsPerHashOffsetPair* pair = pairs[k - start];
                if (pair == nullptr) {
                    continue;
                }
                const uint32_t position = pair->first + documentNumbers_[pair->last];
                documentNumbers_[position] = documentNumber;
                if (position < pair->last) {
                    ++documentNumbers_[pair->last];
                }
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
