#include "index/DocumentIndex.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "containers/Prefetch.h"
#include "index/BucketPass.h"
#include "base/RunParts.h"
#include "containers/SlotMemory.h"
#include "interface/Errors.h"

namespace docindex {

namespace {

// Fingerprints looked up together: enough to overlap the cache misses of a
// large table, few enough for the stack.
constexpr uint32_t kLookupBatch = 64;
constexpr uint32_t kProbeBatch = 32;

// Distinct fingerprints the map of an input of unknown length starts with.
constexpr uint32_t kInitialFingerprintRoom = 1024;

// A smaller table is filled and arranged by one thread: starting others
// would cost more than they save.
constexpr uint32_t kThreadedTableSlots = 1u << 20;
// 2^16 slots a region: a 10^7-entry table has a few hundred, enough to share
// among threads evenly, and a probe rarely runs past a region's end.
constexpr uint32_t kDefaultRegionBits = 16;

// Staged entries are sorted into buckets of home slots a chunk at a time
// (see BucketPass.h), and the chunks of a window at once. Every bucket loads
// its stretch of the table once a window, so the fewer windows the better:
// counting takes all entries in one (their keys, 4 bytes an entry, are freed
// before the list of document numbers, as large, is made), placing 4 Mi
// entries a window (32 MiB of keys and document numbers, held beside the
// list). At most 1024 buckets keep a chunk's sort in a core's cache.
constexpr uint32_t kChunkEntries = 1u << 16;
constexpr uint32_t kCountWindowChunks = UINT32_MAX;
constexpr uint32_t kPlaceWindowChunks = 64;
constexpr uint32_t kMaxBuckets = 1024;
// How far ahead of its probe a bucket's entry has its home slot fetched.
constexpr std::ptrdiff_t kLookAhead = 8;
constexpr std::ptrdiff_t kCountLookAhead = 16;

// Records read before the threads of the whole-content tables are handed
// what has arrived, and the fewest documents for which those threads start
// (unless the tuning asks for threads).
constexpr std::size_t kHandOverDocuments = 4096;
constexpr uint32_t kThreadedWholeContent = 1u << 16;

// What placing hands a bucket: an entry's fingerprint and its document.
struct PlacedEntry {
    int key;
    uint32_t holder;
};

// The staged fingerprints' blocks start small and double up to this size.
constexpr std::size_t kFirstBlockWords = 1024;
constexpr std::size_t kLargestBlockWords = std::size_t{1} << 20;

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

// Where part `part` of `parts` equal shares of [0, total) starts.
uint32_t shareStart(uint64_t total, uint32_t part, uint32_t parts) {
    return static_cast<uint32_t>(total * part / parts);
}

}  // namespace

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, uint64_t bytesAvailable, const LoadTuning& tuning)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salted_(0),
      tuning_(tuning),
      sizedUpFront_(bytesAvailable != kUnknownLength) {
    sizeTables(bytesAvailable);
    reserveStaging();
}

DocumentIndex::DocumentIndex(uint32_t documentCount, uint32_t windowLength, uint32_t fingerprintCapacity,
                             int32_t selectionThreshold, std::shared_ptr<std::vector<unsigned char>> salt,
                             uint64_t bytesAvailable, const LoadTuning& tuning)
    : fingerprintCapacity_(fingerprintCapacity),
      documentCount_(documentCount),
      windowLength_(windowLength),
      selectionThreshold_(selectionThreshold),
      salt_(std::move(salt)),
      salted_(1),
      tuning_(tuning),
      sizedUpFront_(bytesAvailable != kUnknownLength) {
    sizeTables(bytesAvailable);
    reserveStaging();
}

void DocumentIndex::reserveStaging() {
    // With the length known the header's count is bounded by the input; without
    // it, the list grows as records arrive.
    if (sizedUpFront_ && fingerprintCapacity_ != 0) {
        stagedRecords_.reserve(documentCount_);
    }
    if (sizedUpFront_) {
        stagedDocuments_.reserve(documentCount_);
        if (wholeContentThreaded()) {
            startWholeContentThreads();
        }
    }
    nextBlockWords_ = kFirstBlockWords;
}

void DocumentIndex::newFingerprintMap(uint32_t room) {
    fingerprintMap_ =
        OpenMap<int, uint32_t>(room, kTableLoadFactor, kUnstorableFingerprint, OpenMap<int, uint32_t>::Unfilled());
    fingerprintRoom_ = room;
    const uint32_t slots = fingerprintMap_.slotCount();
    const uint32_t parts = threadsForTable();
    runParts(parts, [&](uint32_t part) {
        fingerprintMap_.fillSlots(shareStart(slots, part, parts), shareStart(slots, part + 1, parts), 0u);
    });
}

void DocumentIndex::ensureFingerprintMap() {
    if (fingerprintMap_.slotCount() == 0) {
        newFingerprintMap(fingerprintRoom_);
    }
}

void DocumentIndex::sizeTables(uint64_t bytesAvailable) {
    if (bytesAvailable == kUnknownLength) {
        // Only the map that counts fingerprints as they arrive, small: it
        // grows with what really arrives, and finalize() sizes every table.
        if (fingerprintCapacity_ != 0) {
            initialFingerprintRoom_ = std::min(fingerprintCapacity_, kInitialFingerprintRoom);
            newFingerprintMap(initialFingerprintRoom_);
        }
        return;
    }
    if (fingerprintCapacity_ != 0) {
        // No more distinct fingerprints than fingerprint words could follow the records' fixed parts.
        const uint64_t fixed = static_cast<uint64_t>(documentCount_) * kMinimumRecordLength;
        const uint64_t words = bytesAvailable > fixed ? (bytesAvailable - fixed) / 4 : 0;
        initialFingerprintRoom_ = static_cast<uint32_t>(std::min<uint64_t>(fingerprintCapacity_, words));
        // Made when the first records are counted, by every thread at once.
        fingerprintMap_ = OpenMap<int, uint32_t>();
        fingerprintRoom_ = initialFingerprintRoom_;
        stagingWords_ = words;
        documentFingerprintCounts_ =
            OpenMap<unsigned int, unsigned char>(documentCount_, kTableLoadFactor, kFreeSlotKey);
    }
    digestMap_ = OpenMap<Bytes16Key, unsigned int>(documentCount_, kTableLoadFactor, Bytes16Key());
    contentSizes_ = OpenSet<unsigned int>(documentCount_, kTableLoadFactor, 0u);
}

uint32_t DocumentIndex::threadsForTable() const {
    uint32_t threads = tuning_.threads;
    if (threads == 0) {
        if (fingerprintRoom_ < kThreadedTableSlots) {
            return 1;
        }
        threads = std::min(processorsAllowed(), kMaxLoadThreads);
    }
    return std::max(1u, std::min(threads, fingerprintRoom_));
}

BucketLayout DocumentIndex::bucketLayout(uint32_t windowChunks) const {
    BucketLayout layout = bucketLayoutFor(fingerprintMap_.slotCount(), regionBitsForTable(), kMaxBuckets);
    layout.chunkEntries = tuning_.chunkEntries != 0 ? tuning_.chunkEntries : kChunkEntries;
    layout.windowChunks = tuning_.windowChunks != 0 ? tuning_.windowChunks : windowChunks;
    return layout;
}

uint32_t DocumentIndex::regionBitsForTable() const {
    return tuning_.regionBits != 0 ? std::min(tuning_.regionBits, 31u) : kDefaultRegionBits;
}

bool DocumentIndex::growFingerprintMap(uint64_t wanted) {
    // Never beyond the header's capacity, nor beyond twice the room (which
    // is full of fingerprints that really arrived) or what the caller saw arrive.
    const uint64_t target = std::max<uint64_t>(
        {wanted, 2 * static_cast<uint64_t>(fingerprintRoom_), static_cast<uint64_t>(kInitialFingerprintRoom)});
    const uint32_t room = sizableRoom(static_cast<uint32_t>(std::min<uint64_t>(fingerprintCapacity_, target)));
    if (room <= fingerprintRoom_) {
        return false;
    }
    OpenMap<int, uint32_t> grown(room, kTableLoadFactor, kUnstorableFingerprint, 0u);
    for (uint32_t slot = 0; slot < fingerprintMap_.slotCount(); ++slot) {
        if (fingerprintMap_.occupied(slot)) {
            grown.insert(fingerprintMap_.keyAt(slot), fingerprintMap_.valueAt(slot));
        }
    }
    fingerprintMap_ = std::move(grown);
    fingerprintRoom_ = room;
    return true;
}

void DocumentIndex::countOccurrence(int fingerprint) {
    if (fingerprint == kUnstorableFingerprint) {
        // Can never be looked up; the document's count still includes it.
        return;
    }
    bool inserted = false;
    uint32_t* count = fingerprintMap_.findOrInsert(fingerprint, 0u, inserted);
    if (count == nullptr) {
        if (fingerprintRoom_ >= fingerprintCapacity_) {
            std::ostringstream message;
            message << "Corrupt document index: more distinct fingerprints than its capacity of "
                    << fingerprintCapacity_;
            throw IOException(message.str());
        }
        // Sized below the capacity (for what the input could hold, or for
        // what had arrived): more records came, or the input is cut short
        // further on. Either way the fault met first decides, so counting goes on.
        if (!growFingerprintMap(static_cast<uint64_t>(fingerprintRoom_) + 1)) {
            throw std::length_error("open-addressing table too large: slot count does not fit in 32 bits");
        }
        count = fingerprintMap_.findOrInsert(fingerprint, 0u, inserted);
    }
    ++*count;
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

void DocumentIndex::countExactly() {
    countingExactly_ = true;
    // The table goes first, so that two are never held at once.
    fingerprintMap_ = OpenMap<int, uint32_t>();
    newFingerprintMap(initialFingerprintRoom_);
    fingerprintTotal_ = 0;
    for (const StagedRecord& record : stagedRecords_) {
        countFingerprints(record.fingerprints, record.count);
    }
    countedRecords_ = stagedRecords_.size();
    pendingEntries_ = 0;
}

void DocumentIndex::countPending() {
    if (countingExactly_ || countedRecords_ == stagedRecords_.size()) {
        return;
    }
    ensureFingerprintMap();
    const std::size_t from = countedRecords_;
    const std::size_t to = stagedRecords_.size();
    // The tables are filled out of file order here, so any record that could
    // raise a fault, or make the table grow where it could not, is left to the
    // exact count: the order of entries cannot change what a clean input
    // loads to, only which fault a corrupt one reports.
    if (static_cast<uint64_t>(fingerprintTotal_) + pendingEntries_ > UINT32_MAX) {
        countExactly();
        return;
    }
    const uint64_t wanted =
        std::min<uint64_t>(fingerprintCapacity_, static_cast<uint64_t>(fingerprintMap_.numEntries()) + pendingEntries_);
    if (wanted > fingerprintRoom_ && (!growFingerprintMap(wanted) || fingerprintRoom_ < wanted)) {
        countExactly();
        return;
    }

    // Each bucket fills the regions it holds, taking its entries in file
    // order; a key whose probe would leave its region waits, and the waiting
    // keys go in afterwards, region by region, each region's in file order.
    const uint32_t slots = fingerprintMap_.slotCount();
    const uint32_t bits = regionBitsForTable();
    const BucketLayout layout = bucketLayout(kCountWindowChunks);
    const uint32_t parts = std::min(threadsForTable(), layout.buckets);
    std::vector<std::vector<int>> waiting(layout.buckets);
    std::vector<uint32_t> insertedIn(layout.buckets, 0);
    std::vector<uint64_t> countedIn(layout.buckets, 0);
    const auto& map = fingerprintMap_;
    bucketPass<int>(
        stagedRecords_, from, to, kFreeSlotKey, layout, parts,
        [&](uint32_t key) { return map.homeSlot(static_cast<int>(key)) >> layout.shift; },
        [](uint32_t key, uint32_t) { return static_cast<int>(key); },
        [&](uint32_t bucket, const int* first, const int* last) {
            uint32_t inserted = 0;
            for (const int* entry = first; entry != last; ++entry) {
                if (last - entry > kCountLookAhead) {
                    fingerprintMap_.prefetchKeyAndValue(fingerprintMap_.homeSlot(entry[kCountLookAhead]));
                }
                const int fingerprint = *entry;
                const uint32_t home = fingerprintMap_.homeSlot(fingerprint);
                const uint32_t regionEnd =
                    static_cast<uint32_t>(std::min<uint64_t>(slots, (static_cast<uint64_t>(home >> bits) + 1) << bits));
                bool isNew = false;
                uint32_t* count = fingerprintMap_.findOrInsertBefore(fingerprint, home, regionEnd, 0u, isNew);
                if (count != nullptr) {
                    ++*count;
                    inserted += isNew ? 1 : 0;
                } else {
                    waiting[bucket].push_back(fingerprint);
                }
            }
            insertedIn[bucket] += inserted;
            countedIn[bucket] += static_cast<uint64_t>(last - first);
        });
    uint64_t inserted = 0;
    uint64_t counted = 0;
    for (uint32_t bucket = 0; bucket < layout.buckets; ++bucket) {
        inserted += insertedIn[bucket];
        counted += countedIn[bucket];
    }
    fingerprintMap_.addEntries(static_cast<uint32_t>(inserted));
    if (fingerprintMap_.numEntries() > fingerprintRoom_) {
        // More distinct fingerprints than the capacity: the exact count finds the record.
        countExactly();
        return;
    }
    for (std::vector<int>& keys : waiting) {
        // A bucket of several regions: its waiting keys region by region.
        std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) {
            return (fingerprintMap_.homeSlot(a) >> bits) < (fingerprintMap_.homeSlot(b) >> bits);
        });
        for (const int fingerprint : keys) {
            bool isNew = false;
            uint32_t* count = fingerprintMap_.findOrInsert(fingerprint, 0u, isNew);
            if (count == nullptr) {
                countExactly();
                return;
            }
            ++*count;
        }
    }
    fingerprintTotal_ += static_cast<uint32_t>(counted);
    countedRecords_ = to;
    pendingEntries_ = 0;
}

void DocumentIndex::countStaged() {
    if (fingerprintCapacity_ != 0) {
        countPending();
    }
}

void DocumentIndex::makeStagingBlock() {
    // The input's length bounds its fingerprint words: one block for all,
    // faulted in by every thread at once rather than page by page as the
    // records arrive.
    if (stagingWords_ > SIZE_MAX / sizeof(uint32_t)) {
        throw std::bad_alloc();
    }
    const std::size_t words = static_cast<std::size_t>(stagingWords_);
    stagedBlocks_.push_back(std::unique_ptr<uint32_t[]>(new uint32_t[words]));
    uint32_t* block = stagedBlocks_.back().get();
    adviseHugePages(block, words * sizeof(uint32_t));
    const uint32_t parts = threadsForTable();
    runParts(parts, [&](uint32_t part) {
        const std::size_t begin = static_cast<std::size_t>(static_cast<uint64_t>(words) * part / parts);
        const std::size_t end = static_cast<std::size_t>(static_cast<uint64_t>(words) * (part + 1) / parts);
        populatePages(block + begin, (end - begin) * sizeof(uint32_t));
    });
    blockFree_ = block;
    blockLeft_ = words;
}

uint32_t* DocumentIndex::stagingFor(std::size_t n) {
    if (fingerprintCapacity_ == 0) {
        return nullptr;
    }
    if (stagingWords_ != 0 && stagedBlocks_.empty()) {
        makeStagingBlock();
    }
    return n <= blockLeft_ ? blockFree_ : nullptr;
}

void DocumentIndex::stageFingerprints(const DocumentRecord& record) {
    const std::size_t n = record.fingerprints.size();
    if (stagingWords_ != 0 && stagedBlocks_.empty()) {
        makeStagingBlock();
    }
    if (n > blockLeft_) {
        // Blocks grow with what has arrived, so the staging never holds much
        // more than the input's fingerprints.
        const std::size_t words = std::max(n, nextBlockWords_);
        stagedBlocks_.push_back(std::unique_ptr<uint32_t[]>(new uint32_t[words]));
        blockFree_ = stagedBlocks_.back().get();
        blockLeft_ = words;
        nextBlockWords_ = std::min(2 * nextBlockWords_, kLargestBlockWords);
    }
    std::copy(record.fingerprints.begin(), record.fingerprints.end(), blockFree_);
}

void DocumentIndex::addDocument(const DocumentRecord& record) {
    if (fingerprintCapacity_ != 0) {
        stageFingerprints(record);
    }
    addStagedDocument(record.documentNumber, record.contentSize, record.digest, record.fingerprintCount,
                      record.fingerprints.size());
}

void DocumentIndex::addStagedDocument(uint32_t documentNumber, uint32_t contentSize,
                                      const std::array<unsigned char, kDigestLength>& digest, uint8_t fingerprintCount,
                                      std::size_t n) {
    if (fingerprintCapacity_ != 0) {
        stagedRecords_.push_back(StagedRecord{documentNumber, static_cast<uint32_t>(n), blockFree_});
        blockFree_ += n;
        blockLeft_ -= n;
        fingerprintWords_ += n;
        const StagedRecord& staged = stagedRecords_.back();
        if (countingExactly_) {
            // A record with one distinct fingerprint too many fails the load
            // before anything after it is read.
            countFingerprints(staged.fingerprints, staged.count);
            countedRecords_ = stagedRecords_.size();
        } else {
            // Counted a batch of records at a time, still in file order of
            // records: a fault is raised within one batch of where it lies,
            // and the reader counts what is staged before reporting a record
            // cut short (countStaged), so the first fault still decides.
            pendingEntries_ += staged.count;
            const uint64_t batch = tuning_.countBatch != 0 ? tuning_.countBatch : sizedUpFront_ ? UINT64_MAX : 1u << 22;
            if (pendingEntries_ >= batch) {
                countPending();
            }
        }
    }
    ++recordsAdded_;
    // Entered in record order by the threads of the whole-content tables as
    // they are handed over, or in finalize().
    stagedDocuments_.push_back(StagedDocument{documentNumber, contentSize, digest, fingerprintCount});
    if (!wholeContentThreads_.empty() && stagedDocuments_.size() % kHandOverDocuments == 0) {
        {
            std::lock_guard<std::mutex> lock(wholeContentMutex_);
            handedOver_ = stagedDocuments_.size();
        }
        wholeContentArrived_.notify_all();
    }
}

bool DocumentIndex::wholeContentThreaded() const {
    return tuning_.threads != 0 ? tuning_.threads > 1 : documentCount_ >= kThreadedWholeContent;
}

void DocumentIndex::startWholeContentThreads() {
    // The list never moves from here on: it holds room for every record.
    stagedDocumentsData_ = stagedDocuments_.data();
    try {
        for (uint32_t table = fingerprintCapacity_ != 0 ? 0 : 1; table < 3; ++table) {
            wholeContentThreads_.push_back(std::make_unique<BesideWork>([this, table] { enterHandedOver(table); }));
        }
    } catch (...) {
        // Called from a constructor too, where no destructor would stop them.
        stopWholeContentThreads();
        throw;
    }
}

void DocumentIndex::stopWholeContentThreads() {
    {
        std::lock_guard<std::mutex> lock(wholeContentMutex_);
        allHandedOver_ = true;
    }
    wholeContentArrived_.notify_all();
    wholeContentThreads_.clear();
}

void DocumentIndex::handOverAll() {
    {
        std::lock_guard<std::mutex> lock(wholeContentMutex_);
        handedOver_ = stagedDocuments_.size();
        allHandedOver_ = true;
    }
    wholeContentArrived_.notify_all();
}

DocumentIndex::~DocumentIndex() {
    if (!wholeContentThreads_.empty()) {
        // A load that failed: the threads stop at what they were handed.
        stopWholeContentThreads();
    }
}

void DocumentIndex::enterHandedOver(uint32_t table) {
    std::size_t done = 0;
    for (;;) {
        std::size_t ready = 0;
        bool all = false;
        {
            std::unique_lock<std::mutex> lock(wholeContentMutex_);
            wholeContentArrived_.wait(lock, [&] { return handedOver_ > done || allHandedOver_; });
            ready = handedOver_;
            all = allHandedOver_;
        }
        enterWholeContent(table, stagedDocumentsData_ + done, ready - done);
        done = ready;
        if (all) {
            return;
        }
    }
}

void DocumentIndex::enterWholeContent(uint32_t table, const StagedDocument* documents, std::size_t n) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n; ++i) {
        const StagedDocument* ahead = i + kAhead < n ? &documents[i + kAhead] : nullptr;
        const StagedDocument& document = documents[i];
        switch (table) {
            case 0:
                if (ahead != nullptr) {
                    documentFingerprintCounts_.prefetch(ahead->documentNumber);
                }
                documentFingerprintCounts_.insert(document.documentNumber, document.fingerprintCount);
                break;
            case 1:
                if (ahead != nullptr) {
                    digestMap_.prefetch(Bytes16Key(ahead->digest));
                }
                digestMap_.insert(Bytes16Key(document.digest), document.documentNumber);
                break;
            default:
                if (ahead != nullptr) {
                    contentSizes_.prefetch(ahead->contentSize);
                }
                contentSizes_.insert(document.contentSize);
                emptyContents_ += document.contentSize == 0 ? 1 : 0;
                break;
        }
    }
}

void DocumentIndex::finalize() {
    const bool recount = !sizedUpFront_;
    if (!recount && !wholeContentThreads_.empty()) {
        handOverAll();
    }
    countStaged();
    if (recount) {
        // Every record is in: the tables are sized for exactly the bytes
        // that arrived and filled in record order, so they come out as those
        // of an input of known length holding just these records. The map
        // that counted on arrival goes first, so the two are never held at once.
        fingerprintMap_ = OpenMap<int, uint32_t>();
        const uint64_t recordBytes =
            static_cast<uint64_t>(recordsAdded_) * kMinimumRecordLength + fingerprintWords_ * kWordLength;
        sizeTables(recordBytes);
        sizedUpFront_ = true;
        if (wholeContentThreaded()) {
            startWholeContentThreads();
            handOverAll();
        }
        if (fingerprintCapacity_ != 0) {
            fingerprintTotal_ = 0;
            ensureFingerprintMap();
            if (countingExactly_) {
                countExactly();
            } else {
                countedRecords_ = 0;
                pendingEntries_ = fingerprintWords_;
                countPending();
            }
        }
    }
    // The whole-content tables are complete once their threads are done (or,
    // with none, once entered here). Either way they are filled in record
    // order, so they are the same tables.
    if (wholeContentThreads_.empty()) {
        for (uint32_t table = fingerprintCapacity_ != 0 ? 0 : 1; table < 3; ++table) {
            enterWholeContent(table, stagedDocuments_.data(), stagedDocuments_.size());
        }
    }
    for (const std::unique_ptr<BesideWork>& thread : wholeContentThreads_) {
        thread->join();
    }
    wholeContentThreads_.clear();
    stagedDocuments_ = std::vector<StagedDocument>();
    if (fingerprintCapacity_ == 0) {
        return;
    }
    ensureFingerprintMap();
    placeDocumentNumbers();
}

void DocumentIndex::placeDocumentNumbers() {
    const uint32_t slots = fingerprintMap_.slotCount();
    const uint32_t parts = threadsForTable();

    // Stretches follow slot order: each part sums its share of the slots'
    // counts (a free slot counts none), then turns them into where each
    // slot's stretch begins, from where the shares before it end.
    std::vector<uint64_t> totals(parts + 1, 0);
    runParts(parts, [&](uint32_t part) {
        uint64_t total = 0;
        for (uint32_t slot = shareStart(slots, part, parts); slot < shareStart(slots, part + 1, parts); ++slot) {
            total += fingerprintMap_.valueAt(slot);
        }
        totals[part + 1] = total;
    });
    for (uint32_t part = 0; part < parts; ++part) {
        totals[part + 1] += totals[part];
    }
    fingerprintTotal_ = static_cast<uint32_t>(totals[parts]);
    {
        std::vector<uint32_t> numbers;
        numbers.reserve(fingerprintTotal_);
        uint32_t* reserved = numbers.data();
        adviseHugePages(reserved, static_cast<std::size_t>(fingerprintTotal_) * sizeof(uint32_t));
        // The pages are faulted in by every thread at once (no element is
        // touched), then the list is filled.
        runParts(parts, [&](uint32_t part) {
            const uint32_t begin = shareStart(fingerprintTotal_, part, parts);
            const uint32_t end = shareStart(fingerprintTotal_, part + 1, parts);
            populatePages(reserved + begin, static_cast<std::size_t>(end - begin) * sizeof(uint32_t));
        });
        numbers.assign(fingerprintTotal_, 0);
        documentNumbers_ = std::move(numbers);
    }
    runParts(parts, [&](uint32_t part) {
        uint32_t offset = static_cast<uint32_t>(totals[part]);
        for (uint32_t slot = shareStart(slots, part, parts); slot < shareStart(slots, part + 1, parts); ++slot) {
            uint32_t& value = fingerprintMap_.valueAt(slot);
            const uint32_t count = value;
            value = offset;
            offset += count;
        }
    });

    // Each bucket places the entries of the fingerprints whose home slot lies
    // in it, in file order, so that a stretch lists its documents in file
    // order and no two buckets write one stretch. The last entry of each
    // stretch counts the entries placed so far, until the stretch's final
    // number overwrites it. 2^31 - 1 was never counted: it cannot be stored.
    uint32_t* numbers = documentNumbers_.data();
    const BucketLayout layout = bucketLayout(kPlaceWindowChunks);
    const auto& map = fingerprintMap_;
    bucketPass<PlacedEntry>(
        stagedRecords_, 0, stagedRecords_.size(), kFreeSlotKey, layout, std::min(parts, layout.buckets),
        [&](uint32_t key) { return map.homeSlot(static_cast<int>(key)) >> layout.shift; },
        [](uint32_t key, uint32_t holder) { return PlacedEntry{static_cast<int>(key), holder}; },
        [&](uint32_t, const PlacedEntry* first, const PlacedEntry* last) {
            // Two stages ahead of the write: an entry's slot is fetched
            // 2 * kLookAhead entries before it is written, its stretch is
            // found and fetched kLookAhead before. Every stretch found here
            // holds at least this entry, so an empty one is a key not found.
            DocumentStretch stretches[kLookAhead];
            const std::ptrdiff_t n = last - first;
            const auto findStretch = [&](std::ptrdiff_t i) {
                const uint32_t* value = map.findFrom(first[i].key, map.homeSlot(first[i].key));
                const DocumentStretch stretch = value != nullptr ? stretchAt(value) : DocumentStretch{0, 0};
                if (stretch.begin != stretch.end) {
                    prefetchForWrite(&numbers[stretch.begin]);
                    prefetchForWrite(&numbers[stretch.end - 1]);
                }
                stretches[i % kLookAhead] = stretch;
            };
            for (std::ptrdiff_t i = 0; i < std::min(n, 2 * kLookAhead); ++i) {
                map.prefetchKeyAndValue(map.homeSlot(first[i].key));
            }
            for (std::ptrdiff_t i = 0; i < std::min(n, kLookAhead); ++i) {
                findStretch(i);
            }
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                const DocumentStretch stretch = stretches[i % kLookAhead];
                if (i + 2 * kLookAhead < n) {
                    map.prefetchKeyAndValue(map.homeSlot(first[i + 2 * kLookAhead].key));
                }
                if (i + kLookAhead < n) {
                    findStretch(i + kLookAhead);
                }
                if (stretch.begin == stretch.end) {
                    continue;
                }
                const uint32_t cursor = stretch.end - 1;
                const uint32_t position = stretch.begin + numbers[cursor];
                numbers[position] = first[i].holder;
                if (position < cursor) {
                    ++numbers[cursor];
                }
            }
        });
    stagedRecords_ = std::vector<StagedRecord>();
    stagedBlocks_ = std::vector<std::unique_ptr<uint32_t[]>>();
    blockFree_ = nullptr;
    blockLeft_ = 0;
}

uint64_t DocumentIndex::memoryFootprint() const {
    const uint64_t fingerprintSlots = fingerprintMap_.slotCount();
    const uint64_t countSlots = documentFingerprintCounts_.slotCount();
    const uint64_t digestSlots = digestMap_.slotCount();
    return fingerprintSlots * OpenMap<int, uint32_t>::kSlotBytes +
           countSlots * OpenMap<unsigned int, unsigned char>::kSlotBytes +
           digestSlots * OpenMap<Bytes16Key, unsigned int>::kSlotBytes +
           static_cast<uint64_t>(contentSizes_.slotCount()) * sizeof(unsigned int) +
           static_cast<uint64_t>(documentNumbers_.size()) * sizeof(uint32_t);
}

}  // namespace docindex
