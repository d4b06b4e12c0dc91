#include "index/DocumentIndex.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "containers/Prefetch.h"
#include "interface/Errors.h"

namespace docindex {

namespace {

// Fingerprints looked up together while loading: enough to overlap the cache
// misses of a large table, few enough for the stack.
constexpr uint32_t kLookupBatch = 64;

// Distinct fingerprints the map of an input of unknown length starts with.
constexpr uint32_t kInitialFingerprintRoom = 1024;

// The most entries, up to `wanted`, that a table at kTableLoadFactor can be
// sized for (slotCountFor refuses more than about 3 * 10^9).
uint32_t sizableRoom(uint32_t wanted) {
    try {
        slotCountFor(wanted, kTableLoadFactor);
        return wanted;
    } catch (const std::length_error&) {
    }
    uint32_t low = 0;
    uint32_t high = wanted;
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        try {
            slotCountFor(middle, kTableLoadFactor);
            low = middle;
        } catch (const std::length_error&) {
            high = middle - 1;
        }
    }
    return low;
}

}  // namespace

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, uint64_t bytesAvailable)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salted_(0),
      sizedUpFront_(bytesAvailable != kUnknownLength) {
    sizeTables(bytesAvailable);
    reserveStaging();
}

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, std::shared_ptr<std::vector<unsigned char>> salt,
                             uint64_t bytesAvailable)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salt_(std::move(salt)),
      salted_(1),
      sizedUpFront_(bytesAvailable != kUnknownLength) {
    sizeTables(bytesAvailable);
    reserveStaging();
}

void DocumentIndex::reserveStaging() {
    // With the length known the header's count is bounded by the input; without
    // it, the lists grow as records arrive.
    if (sizedUpFront_ && fingerprintCapacity_ != 0) {
        stagedDocumentNumbers_.reserve(documentCount_);
        stagedFingerprints_.reserve(documentCount_);
    }
}

void DocumentIndex::sizeTables(uint64_t bytesAvailable) {
    if (bytesAvailable == kUnknownLength) {
        // Only the map that counts fingerprints as they arrive, small: it
        // grows with what really arrives, and finalize() sizes every table.
        if (fingerprintCapacity_ != 0) {
            fingerprintRoom_ = std::min(fingerprintCapacity_, kInitialFingerprintRoom);
            fingerprintMap_ = OpenMap<int, DocumentsPerHashOffsetPair>(
                fingerprintRoom_, kTableLoadFactor, kUnstorableFingerprint, DocumentsPerHashOffsetPair{0, 0});
        }
        return;
    }
    if (fingerprintCapacity_ != 0) {
        uint32_t fingerprintSlots = fingerprintCapacity_;
        // No more distinct fingerprints than fingerprint words could follow the records' fixed parts.
        const uint64_t fixed = static_cast<uint64_t>(documentCount_) * kMinimumRecordLength;
        const uint64_t words = bytesAvailable > fixed ? (bytesAvailable - fixed) / 4 : 0;
        fingerprintSlots = static_cast<uint32_t>(std::min<uint64_t>(fingerprintSlots, words));
        fingerprintRoom_ = fingerprintSlots;
        fingerprintMap_ = OpenMap<int, DocumentsPerHashOffsetPair>(fingerprintSlots, kTableLoadFactor,
                                                                   kUnstorableFingerprint, DocumentsPerHashOffsetPair{0, 0});
        documentFingerprintCounts_ =
            OpenMap<unsigned int, unsigned char>(documentCount_, kTableLoadFactor, kFreeSlotKey);
    }
    digestMap_ = OpenMap<std::vector<unsigned char>, unsigned int>(documentCount_, kTableLoadFactor, emptyDigest_);
    contentSizes_ = OpenSet<unsigned int>(documentCount_, kTableLoadFactor, 0u);
}

void DocumentIndex::growFingerprintMap() {
    // The map is full, so it holds fingerprints that really arrived: doubling
    // it sizes nothing beyond twice the data read, and never beyond the
    // header's capacity.
    const uint64_t doubled = std::max<uint64_t>(2 * static_cast<uint64_t>(fingerprintRoom_), kInitialFingerprintRoom);
    const uint32_t room = sizableRoom(static_cast<uint32_t>(std::min<uint64_t>(fingerprintCapacity_, doubled)));
    if (room <= fingerprintRoom_) {
        throw std::length_error("open-addressing table too large: slot count does not fit in 32 bits");
    }
    OpenMap<int, DocumentsPerHashOffsetPair> grown(room, kTableLoadFactor, kUnstorableFingerprint,
                                                   DocumentsPerHashOffsetPair{0, 0});
    for (auto it = fingerprintMap_.begin(); it != fingerprintMap_.end(); ++it) {
        grown.insert(*it->key, *it->value);
    }
    fingerprintMap_ = std::move(grown);
    fingerprintRoom_ = room;
}

void DocumentIndex::countOccurrence(int fingerprint) {
    if (fingerprint == kUnstorableFingerprint) {
        // Can never be looked up; the document's count still includes it.
        return;
    }
    if (DocumentsPerHashOffsetPair* pair = fingerprintMap_.find(fingerprint)) {
        ++pair->first;
    } else if (!fingerprintMap_.insert(fingerprint, DocumentsPerHashOffsetPair{1, 0})) {
        if (fingerprintRoom_ >= fingerprintCapacity_) {
            std::ostringstream message;
            message << "Corrupt document index: more distinct fingerprints than its capacity of "
                    << fingerprintCapacity_;
            throw IOException(message.str());
        }
        // Sized below the capacity (for what the input could hold, or for
        // what had arrived): more records came, or the input is cut short
        // further on. Either way the fault met first decides, so counting goes on.
        growFingerprintMap();
        fingerprintMap_.insert(fingerprint, DocumentsPerHashOffsetPair{1, 0});
    }
    if (fingerprintTotal_ == UINT32_MAX) {
        throw IOException("Corrupt document index: more than 4294967295 fingerprint entries");
    }
    ++fingerprintTotal_;
}

void DocumentIndex::countFingerprints(const uint32_t* fingerprints, std::size_t n) {
    // In batches, so that the misses of a large table overlap.
    for (std::size_t start = 0; start < n; start += kLookupBatch) {
        const std::size_t end = std::min<std::size_t>(n, start + kLookupBatch);
        for (std::size_t k = start; k < end; ++k) {
            fingerprintMap_.prefetch(static_cast<int>(fingerprints[k]));
        }
        for (std::size_t k = start; k < end; ++k) {
            countOccurrence(static_cast<int>(fingerprints[k]));
        }
    }
}

void DocumentIndex::enterWholeContent(uint32_t documentNumber, uint8_t fingerprintCount, uint32_t contentSize,
                                      const std::array<unsigned char, kDigestLength>& digest) {
    if (fingerprintCapacity_ != 0) {
        documentFingerprintCounts_.insert(documentNumber, fingerprintCount);
    }
    digestMap_.insert(std::vector<unsigned char>(digest.begin(), digest.end()), documentNumber);
    contentSizes_.insert(contentSize);
}

void DocumentIndex::addDocument(const DocumentRecord& record) {
    if (fingerprintCapacity_ != 0) {
        stagedDocumentNumbers_.push_back(record.documentNumber);
        const std::size_t n = record.fingerprints.size();
        std::unique_ptr<uint32_t[]> staged(new uint32_t[n + 1]);
        staged[0] = static_cast<uint32_t>(n);
        std::copy(record.fingerprints.begin(), record.fingerprints.end(), staged.get() + 1);
        stagedFingerprints_.push_back(std::move(staged));
        fingerprintWords_ += n;
        // Counted as the record arrives, whether or not the tables were sized
        // up front: a record with one distinct fingerprint too many fails the
        // load before anything after it is read.
        countFingerprints(record.fingerprints.data(), n);
    }
    ++recordsAdded_;
    if (sizedUpFront_) {
        enterWholeContent(record.documentNumber, record.fingerprintCount, record.contentSize, record.digest);
    } else {
        stagedDocuments_.push_back(
            StagedDocument{record.documentNumber, record.contentSize, record.digest, record.fingerprintCount});
    }
}

void DocumentIndex::finalize() {
    if (!sizedUpFront_) {
        // Every record is in: the tables are sized for exactly the bytes
        // that arrived and filled in record order, so they come out as those
        // of an input of known length holding just these records. The map
        // that counted on arrival goes first, so the two are never held at once.
        fingerprintMap_ = OpenMap<int, DocumentsPerHashOffsetPair>();
        const uint64_t recordBytes =
            static_cast<uint64_t>(recordsAdded_) * kMinimumRecordLength + fingerprintWords_ * kWordLength;
        sizeTables(recordBytes);
        sizedUpFront_ = true;
        fingerprintTotal_ = 0;
        for (uint32_t i = 0; i < recordsAdded_; ++i) {
            if (fingerprintCapacity_ != 0) {
                const uint32_t* staged = stagedFingerprints_[i].get();
                countFingerprints(staged + 1, staged[0]);
            }
            const StagedDocument& document = stagedDocuments_[i];
            enterWholeContent(document.documentNumber, document.fingerprintCount, document.contentSize,
                              document.digest);
        }
        stagedDocuments_ = std::vector<StagedDocument>();
    }
    if (fingerprintCapacity_ == 0) {
        return;
    }
    placeDocumentNumbers();
}

void DocumentIndex::placeDocumentNumbers() {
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
    stagedFingerprints_ = std::vector<std::unique_ptr<uint32_t[]>>();
    stagedDocumentNumbers_ = std::vector<uint32_t>();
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
