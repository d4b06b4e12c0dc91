#include "writer/IndexWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "index/IndexFormat.h"
#include "index/IndexHeader.h"
#include "base/RunParts.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"
#include "matching/WindowPass.h"
#include "base/OutputSteps.h"
#include "base/TemporaryFile.h"

namespace docindex {

namespace {

uint32_t checkedCount(std::size_t count) {
    if (count > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("document too long for the index format");
    }
    return static_cast<uint32_t>(count);
}

}  // namespace

IndexWriter::IndexWriter(IndexSettings settings) : settings_(std::move(settings)) {}

// The writer's own scratch space for a salted pass, so that writers on
// several threads share nothing.
class IndexWriter::Pass {
public:
    explicit Pass(const IndexSettings& settings)
        : pass_{settings.windowLength, rollingHashMultiplier(settings.windowLength), settings.selectionThreshold,
                nullptr, nullptr} {
        if (settings.salt) {
            const std::size_t windowBytes = 2 * static_cast<std::size_t>(settings.windowLength);
            saltedWindow_.assign(kSaltLength + windowBytes, 0);
            std::copy(settings.salt->begin(), settings.salt->end(), saltedWindow_.begin());
            window_.assign(windowBytes, 0);
            pass_.saltedWindowBuffer = saltedWindow_.data();
            pass_.windowBuffer = window_.data();
        }
    }
    const WindowPass& pass() const { return pass_; }

private:
    WindowPass pass_;
    std::vector<unsigned char> saltedWindow_;
    std::vector<unsigned char> window_;
};

std::vector<int32_t> IndexWriter::fingerprintsOf(const uint16_t* text, std::size_t count) const {
    const Pass pass(settings_);
    std::vector<int32_t> fingerprints;
    fingerprintWindows(pass.pass(), text, checkedCount(count),
                       [&](int fingerprint) { fingerprints.push_back(fingerprint); });
    return fingerprints;
}

void IndexWriter::selectedWindows(const uint16_t* text, std::size_t count, std::vector<SelectedWindow>& windows) const {
    const Pass pass(settings_);
    windows.clear();
    fingerprintWindowsAt(pass.pass(), text, checkedCount(count), [&](int fingerprint, uint32_t position) {
        // 2^31 - 1 marks a free slot of the loaded map and can never be found.
        if (fingerprint != kUnstorableFingerprint) {
            windows.push_back({fingerprint, position});
        }
    });
}

std::vector<int32_t> IndexWriter::hashesOf(const uint16_t* text, std::size_t count,
                                           const std::vector<int32_t>& fingerprints) const {
    if (!settings_.salt) {
        return fingerprints;
    }
    IndexSettings unsalted = settings_;
    unsalted.salt.reset();
    return IndexWriter(unsalted).fingerprintsOf(text, count);
}

void IndexWriter::rankWindows(const uint16_t* text, std::size_t count, RankedWindows& windows) const {
    const std::vector<int32_t> fingerprints = fingerprintsOf(text, count);
    const std::vector<int32_t> hashes = hashesOf(text, count, fingerprints);
    windows.fingerprints.insert(windows.fingerprints.end(), fingerprints.begin(), fingerprints.end());
    windows.hashes.insert(windows.hashes.end(), hashes.begin(), hashes.end());
}

void IndexWriter::keepLowest(RankedWindows& windows, std::size_t limit) {
    std::vector<int32_t>& fingerprints = windows.fingerprints;
    const std::vector<int32_t>& hashes = windows.hashes;
    if (fingerprints.size() <= limit) {
        return;
    }
    std::vector<std::size_t> order(fingerprints.size());
    std::iota(order.begin(), order.end(), 0);
    std::nth_element(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
        [&](std::size_t a, std::size_t b) { return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b; });
    order.resize(limit);
    std::sort(order.begin(), order.end());
    RankedWindows kept;
    kept.fingerprints.reserve(limit);
    kept.hashes.reserve(limit);
    for (const std::size_t i : order) {
        kept.fingerprints.push_back(fingerprints[i]);
        kept.hashes.push_back(hashes[i]);
    }
    windows = std::move(kept);
}

std::vector<int32_t> IndexWriter::recordFingerprints(RankedWindows windows) const {
    keepLowest(windows, settings_.maxFingerprintsPerDocument);
    std::vector<int32_t>& fingerprints = windows.fingerprints;
    // 2^31 - 1 marks a free slot of the loaded map and can never be found:
    // left in, it would only lower the document's score.
    fingerprints.erase(std::remove(fingerprints.begin(), fingerprints.end(), kUnstorableFingerprint),
                       fingerprints.end());
    return std::move(fingerprints);
}

const WrittenDocument& IndexWriter::addText(uint32_t documentNumber, uint32_t contentSize, const uint16_t* text,
                                            std::size_t count) {
    WrittenDocument document;
    document.documentNumber = documentNumber;
    document.contentSize = contentSize;
    const std::vector<unsigned char> digest = md5OfText(text, count);
    std::copy(digest.begin(), digest.end(), document.digest.begin());
    if (settings_.partialMatching) {
        RankedWindows windows;
        windows.fingerprints = fingerprintsOf(text, count);
        // The hashes only rank windows beyond the limit.
        if (windows.fingerprints.size() > settings_.maxFingerprintsPerDocument) {
            windows.hashes = hashesOf(text, count, windows.fingerprints);
        }
        document.fingerprints = recordFingerprints(std::move(windows));
    }
    return addDocument(std::move(document));
}

const WrittenDocument& IndexWriter::addBinary(uint32_t documentNumber, const unsigned char* content,
                                              std::size_t length) {
    WrittenDocument document;
    document.documentNumber = documentNumber;
    document.contentSize = checkedCount(length);
    Md5Context context;
    md5Init(context);
    md5Update(context, content, length);
    md5Final(context, document.digest.data());
    return addDocument(std::move(document));
}

const WrittenDocument& IndexWriter::addDocument(WrittenDocument document) {
    if (!settings_.partialMatching) {
        document.fingerprints.clear();
    }
    documents_.push_back(std::move(document));
    return documents_.back();
}

std::vector<WrittenDocument> IndexWriter::takeDocuments() {
    const std::lock_guard<std::mutex> lock(capacity_.mutex);
    capacity_.counted.reset();
    std::vector<WrittenDocument> taken;
    taken.swap(documents_);
    return taken;
}

namespace {

// Fingerprints as unsigned values that sort as the signed ones do.
inline uint32_t sortable(int32_t fingerprint) { return static_cast<uint32_t>(fingerprint) ^ 0x80000000u; }

constexpr std::size_t kTops = std::size_t{1} << 16;

// Every fingerprint's low 16 bits, grouped by its top 16 bits (a counting
// sort by the top: one pass to count, one to place): two values are equal
// when they share a top and their lows are equal, so the distinct values of
// each top are counted apart from the others'.
struct ByTop {
    // Where each top's lows start in `lows` (kTops + 1 entries).
    std::vector<std::size_t> start;
    std::unique_ptr<uint16_t[]> lows;
};

// The sort runs in ranges of consecutive values (taken over all documents in
// order, so a range may begin or end inside a document's list), each on a
// thread of its own: each range counts its tops in a histogram of its own
// (kTops entries, which bounds how many ranges are worth their memory), the
// histograms give every (top, range) the place its lows start, and each range
// places its lows there. A top's lows come range by range, each range's in
// document order: the very layout one pass over all documents gives.
constexpr std::size_t kMaxRanges = 64;
// Fewer values than this do not repay a histogram and a thread of their own.
constexpr std::size_t kValuesPerRange = std::size_t{1} << 12;

// Calls visit(fingerprint) for the values [first, last) of all documents in
// order; `before[d]` is how many values the documents before d hold.
template <typename Visit>
void forEachValue(const std::vector<WrittenDocument>& documents, const std::vector<std::size_t>& before,
                  std::size_t first, std::size_t last, const Visit& visit) {
    if (first >= last) {
        return;
    }
    // The last document that begins at or before `first` holds it (empty
    // documents begin where the next one does).
    std::size_t d =
        static_cast<std::size_t>(std::upper_bound(before.begin(), before.end(), first) - before.begin()) - 1;
    for (std::size_t at = first; at < last; ++d) {
        const std::vector<int32_t>& fingerprints = documents[d].fingerprints;
        const std::size_t end = std::min(fingerprints.size(), last - before[d]);
        for (std::size_t i = at - before[d]; i < end; ++i) {
            visit(fingerprints[i]);
        }
        at = before[d] + end;
    }
}

ByTop byTopOf(const std::vector<WrittenDocument>& documents, std::size_t threads) {
    std::vector<std::size_t> before(documents.size() + 1, 0);
    for (std::size_t d = 0; d < documents.size(); ++d) {
        before[d + 1] = before[d] + documents[d].fingerprints.size();
    }
    const std::size_t values = before.back();
    const std::size_t ranges = std::max<std::size_t>(1, std::min({threads, kMaxRanges, values / kValuesPerRange}));
    const auto firstOf = [&](std::size_t range) {
        return static_cast<std::size_t>(static_cast<uint64_t>(values) * range / ranges);
    };

    // Each range's count of every top, and then where its next low of that top goes.
    std::vector<std::vector<std::size_t>> next(ranges);
    runParts(ranges, [&](std::size_t range) {
        std::vector<std::size_t>& counts = next[range];
        counts.assign(kTops, 0);
        forEachValue(documents, before, firstOf(range), firstOf(range + 1),
                     [&](int32_t fingerprint) { ++counts[sortable(fingerprint) >> 16]; });
    });

    ByTop grouped;
    grouped.start.assign(kTops + 1, 0);
    std::size_t placed = 0;
    for (std::size_t top = 0; top < kTops; ++top) {
        grouped.start[top] = placed;
        for (std::vector<std::size_t>& counts : next) {
            const std::size_t count = counts[top];
            counts[top] = placed;
            placed += count;
        }
    }
    grouped.start[kTops] = placed;

    // Not zeroed: every entry is written below.
    grouped.lows.reset(new uint16_t[values]);
    uint16_t* const lows = grouped.lows.get();
    runParts(ranges, [&](std::size_t range) {
        std::size_t* const at = next[range].data();
        forEachValue(documents, before, firstOf(range), firstOf(range + 1), [&](int32_t fingerprint) {
            const uint32_t value = sortable(fingerprint);
            lows[at[value >> 16]++] = static_cast<uint16_t>(value);
        });
    });
    return grouped;
}

// The distinct values among the tops [first, last): each top's lows are
// marked in a bitmap of the 2^16 possible ones (8 KiB, which stays in the
// nearest cache), a low counting the first time it is marked, and the marks
// are cleared again by the same lows. Sequential passes over 2 bytes a
// value, where sorting them took four scattered passes over 4 bytes a value.
std::size_t distinctAmong(const ByTop& grouped, std::size_t first, std::size_t last) {
    std::vector<uint64_t> seen(kTops / 64, 0);
    const uint16_t* const lows = grouped.lows.get();
    std::size_t distinct = 0;
    for (std::size_t top = first; top < last; ++top) {
        const std::size_t begin = grouped.start[top];
        const std::size_t end = grouped.start[top + 1];
        for (std::size_t i = begin; i < end; ++i) {
            const uint16_t low = lows[i];
            const uint64_t bit = uint64_t{1} << (low & 63);
            uint64_t& word = seen[low >> 6];
            distinct += (word & bit) == 0 ? 1 : 0;
            word |= bit;
        }
        for (std::size_t i = begin; i < end; ++i) {
            seen[lows[i] >> 6] = 0;
        }
    }
    return distinct;
}

}  // namespace

uint32_t IndexWriter::fingerprintCapacity(std::size_t threads) const {
    if (!settings_.partialMatching) {
        return 0;
    }
    // Counted once for the documents as they are (a build asks for it for
    // its summary and again to write the header), and again only once
    // documents were added.
    const std::lock_guard<std::mutex> lock(capacity_.mutex);
    if (capacity_.counted && capacity_.counted->first == documents_.size()) {
        return capacity_.counted->second;
    }
    const ByTop grouped = byTopOf(documents_, threads);
    const std::size_t values = grouped.start[kTops];
    // Parts of consecutive tops that hold about as many values each (an
    // unsalted index's fingerprints all lie below its threshold, in a small
    // part of the range), each counted on a thread of its own.
    const std::size_t used = std::max<std::size_t>(1, std::min<std::size_t>(threads, 256));
    std::vector<std::size_t> firstTop(used + 1, kTops);
    firstTop[0] = 0;
    for (std::size_t top = 0, part = 1; top < kTops && part < used; ++top) {
        while (part < used && grouped.start[top] >= static_cast<uint64_t>(values) * part / used) {
            firstTop[part++] = top;
        }
    }
    std::vector<std::size_t> counts(used, 0);
    runParts(used,
             [&](std::size_t part) { counts[part] = distinctAmong(grouped, firstTop[part], firstTop[part + 1]); });
    std::size_t total = 0;
    for (const std::size_t part : counts) {
        total += part;
    }
    const uint32_t capacity = checkedCount(total);
    capacity_.counted.emplace(documents_.size(), capacity);
    return capacity;
}

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Where the index's blocks go, in order.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // Takes the first `length` bytes of `block` and returns the block to
    // fill next (the same one, or one that is free again).
    virtual unsigned char* take(unsigned char* block, std::size_t length) = 0;
};

// Collects the index in blocks and hands each block on in one piece, rather
// than four bytes at a time.
class BlockWriter {
public:
    BlockWriter(BlockSink& sink, unsigned char* block) : sink_(sink), block_(block) {}

    void word(uint32_t value) {
        if (used_ + kWordLength > kBlockBytes) {
            flush();
        }
        storeBigEndian32(value, block_ + used_);
        used_ += kWordLength;
    }
    void raw(const unsigned char* bytes, std::size_t length) {
        while (length > 0) {
            if (used_ == kBlockBytes) {
                flush();
            }
            const std::size_t n = std::min(length, kBlockBytes - used_);
            std::memcpy(block_ + used_, bytes, n);
            used_ += n;
            bytes += n;
            length -= n;
        }
    }
    void flush() {
        if (used_ > 0) {
            block_ = sink_.take(block_, used_);
            used_ = 0;
        }
    }

private:
    BlockSink& sink_;
    unsigned char* block_;
    std::size_t used_ = 0;
};

void writeRecords(const IndexWriter& index, BlockSink& sink, unsigned char* block) {
    const IndexSettings& settings = index.settings();
    BlockWriter writer(sink, block);
    writer.word(settings.salt ? kSaltedVersion : kUnsaltedVersion);
    writer.word(settings.windowLength);
    writer.word(0);  // header words 2 to 4 carry nothing
    writer.word(0);
    writer.word(0);
    writer.word(checkedCount(index.documents().size()));
    writer.word(index.fingerprintCapacity());
    writer.word(static_cast<uint32_t>(settings.selectionThreshold));
    if (settings.salt) {
        writer.raw(settings.salt->data(), kSaltLength);
    }
    for (const auto& document : index.documents()) {
        writer.word(document.documentNumber);
        writer.word(document.contentSize);
        writer.word(0);  // record words 3 and 4 carry nothing
        writer.word(0);
        writer.word(0);  // fallback size: only read where the content size is 0
        writer.raw(document.digest.data(), kDigestLength);
        writer.word(checkedCount(document.fingerprints.size()));
        for (const int32_t fingerprint : document.fingerprints) {
            writer.word(static_cast<uint32_t>(fingerprint));
        }
    }
    writer.flush();
}

// Blocks into a stream, one write each.
class StreamSink : public BlockSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out), block_(new unsigned char[kBlockBytes]) {}
    unsigned char* block() { return block_.get(); }
    unsigned char* take(unsigned char* block, std::size_t length) override {
        out_.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(length));
        return block;
    }

private:
    std::ostream& out_;
    std::unique_ptr<unsigned char[]> block_;
};

// Thrown through writeRecords once the file has failed: nothing more need be
// made. The file's own error is the one reported.
struct WritingStopped {};

// Blocks into a temporary file, digested as they go: the identity of the file
// as it is written, without reading it back. Digesting (MD5 is one chain
// through every byte) and the file's writes take longer than making the
// blocks, so with threads each block is digested on one thread and written
// on another while the calling thread makes the next ones, in a ring of a
// few blocks that both readers must be done with before it is refilled.
// Without them (one thread asked for, or a thread cannot be started) each
// block is written and digested on the calling thread in turn. The file's first error is kept and
// thrown by finish(): with the same text as when the file threw it.
class FileSink : public BlockSink {
public:
    explicit FileSink(TemporaryFile& file) : file_(file) {
        md5Init(context_);
        blocks_[0].reset(new unsigned char[kBlockBytes]);
    }
    ~FileSink() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        join();
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Starts the digesting and the writing threads; false (all on the
    // calling thread then) when either cannot be started.
    bool start() {
        try {
            for (std::size_t slot = 1; slot < kSlots; ++slot) {
                blocks_[slot].reset(new unsigned char[kBlockBytes]);
            }
            // Both must run at once, beside the calling thread: one that
            // cannot be started is refused rather than run when joined.
            digesting_.emplace(
                [this] {
                    follow(digested_,
                           [this](const unsigned char* block, std::size_t length) { digest(block, length); });
                },
                Beside::Fallback::Refuse);
            writing_.emplace(
                [this] {
                    follow(written_,
                           [this](const unsigned char* block, std::size_t length) { fileWrite(block, length); });
                },
                Beside::Fallback::Refuse);
            threaded_ = true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        if (!threaded_) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
            }
            changed_.notify_all();
            join();
            stopped_ = false;
        }
        return threaded_;
    }

    unsigned char* block() { return blocks_[0].get(); }

    unsigned char* take(unsigned char* block, std::size_t length) override {
        if (!threaded_) {
            if (failed_) {
                throw WritingStopped{};
            }
            fileWrite(block, length);
            if (failed_) {
                throw WritingStopped{};
            }
            digest(block, length);
            return block;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        lengths_[filled_ % kSlots] = length;
        ++filled_;
        changed_.notify_all();
        // The next slot is free once both readers are done with the block
        // it held.
        changed_.wait(lock, [this] { return failed_ || filled_ - std::min(digested_, written_) < kSlots; });
        if (failed_) {
            throw WritingStopped{};
        }
        return blocks_[filled_ % kSlots].get();
    }

    // Once every block is taken: waits for them to be digested and written,
    // and returns what was written, or throws the file's error.
    WrittenFile finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        join();
        rethrow();
        WrittenFile written;
        written.bytes = bytes_;
        md5Final(context_, written.md5.data());
        return written;
    }

    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    static constexpr std::size_t kSlots = 4;

    void digest(const unsigned char* block, std::size_t length) {
        md5Update(context_, block, length);
        bytes_ += length;
    }
    // Called on one thread at a time; failed_ is read under the mutex by
    // the others once it is set there.
    void fileWrite(const unsigned char* block, std::size_t length) {
        try {
            file_.write(block, length);
        } catch (...) {
            fail(std::current_exception());
        }
    }
    // The first failure is the one told; every thread then stops rather
    // than wait for blocks that will not be read.
    void fail(std::exception_ptr failure) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::move(failure);
            }
            failed_ = true;
        }
        changed_.notify_all();
    }

    // A reader's thread: each block in turn as it is filled, until all are
    // done, the file failed, or the blocks are given up (the records could
    // not all be made, or the other thread could not be started).
    template <typename Read>
    void follow(uint64_t& done, const Read& read) {
        try {
            followBlocks(done, read);
        } catch (...) {
            fail(std::current_exception());
        }
    }
    template <typename Read>
    void followBlocks(uint64_t& done, const Read& read) {
        for (uint64_t sequence = 0;; ++sequence) {
            std::size_t length = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || failed_ || finished_ || filled_ > sequence; });
                if (stopped_ || failed_ || filled_ <= sequence) {
                    break;
                }
                length = lengths_[sequence % kSlots];
            }
            read(blocks_[sequence % kSlots].get(), length);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done = sequence + 1;
            }
            changed_.notify_all();
        }
    }

    void join() {
        digesting_.reset();
        writing_.reset();
    }

    TemporaryFile& file_;
    Md5Context context_;
    uint64_t bytes_ = 0;
    std::exception_ptr failure_;
    std::unique_ptr<unsigned char[]> blocks_[kSlots];
    std::size_t lengths_[kSlots] = {};
    bool threaded_ = false;

    // Under mutex_ while the threads run.
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t filled_ = 0;
    uint64_t digested_ = 0;
    uint64_t written_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    std::optional<Beside> digesting_;
    std::optional<Beside> writing_;
};

}  // namespace

void IndexWriter::write(std::ostream& out) const {
    StreamSink sink(out);
    writeRecords(*this, sink, sink.block());
    out.flush();
    if (!out) {
        throw std::runtime_error("writing the index failed");
    }
}

WrittenFile IndexWriter::writeTo(TemporaryFile& file, std::size_t threads) const {
    FileSink sink(file);
    if (threads > 1) {
        sink.start();
    }
    try {
        writeRecords(*this, sink, sink.block());
    } catch (const WritingStopped&) {
        sink.rethrow();
        throw std::runtime_error("writing the index " + file.finalPath() + " failed");
    }
    return sink.finish();
}

WrittenFile IndexWriter::writeFile(const std::string& path) const {
    TemporaryFile file(path, "the index");
    const WrittenFile written = writeTo(file);
    file.sync();
    file.moveIntoPlace();
    if (const int error = syncFoldersOf({&file})) {
        throw std::runtime_error("the index " + path + " was written, but its folder could not be synced" +
                                 reasonFor(error));
    }
    return written;
}

namespace {
// Rolling hashes are spread over the 2^32 values of the signed 32-bit range.
constexpr double kHashValues = 4294967296.0;
constexpr double kLowestHash = -2147483648.0;
}  // namespace

int32_t thresholdForSampling(double sampling) {
    if (!(sampling >= 1.0)) {
        throw std::invalid_argument("sampling must be at least 1");
    }
    const double selected = kHashValues / sampling;
    const double threshold = kLowestHash + selected - 1.0;
    if (threshold >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(threshold);
}

double samplingForThreshold(int32_t threshold) {
    // The share of hash values at most T.
    const double selected = (static_cast<double>(threshold) - kLowestHash + 1.0) / kHashValues;
    return selected > 0 ? 1.0 / selected : 0.0;
}

}  // namespace docindex
