#include "writer/IndexWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <thread>

#include "index/IndexFormat.h"
#include "index/IndexHeader.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"
#include "matching/WindowPass.h"
#include "writer/OutputSteps.h"
#include "writer/TemporaryFile.h"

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

std::vector<SelectedWindow> IndexWriter::selectedWindows(const uint16_t* text, std::size_t count) const {
    const Pass pass(settings_);
    std::vector<SelectedWindow> windows;
    fingerprintWindowsAt(pass.pass(), text, checkedCount(count), [&](int fingerprint, uint32_t position) {
        // 2^31 - 1 marks a free slot of the loaded map and can never be found.
        if (fingerprint != kUnstorableFingerprint) {
            windows.push_back({fingerprint, position});
        }
    });
    return windows;
}

std::vector<int32_t> IndexWriter::keepLowest(const uint16_t* text, std::size_t count) const {
    std::vector<int32_t> fingerprints = fingerprintsOf(text, count);
    const std::size_t limit = settings_.maxFingerprintsPerDocument;
    if (fingerprints.size() > limit) {
        // The rolling hash of each selected window, in the same window order:
        // for an unsalted index it is the fingerprint itself.
        std::vector<int32_t> hashes;
        if (settings_.salt) {
            IndexSettings unsalted = settings_;
            unsalted.salt.reset();
            hashes = IndexWriter(unsalted).fingerprintsOf(text, count);
        } else {
            hashes = fingerprints;
        }
        std::vector<std::size_t> order(fingerprints.size());
        std::iota(order.begin(), order.end(), 0);
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                         [&](std::size_t a, std::size_t b) {
                             return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
                         });
        order.resize(limit);
        std::sort(order.begin(), order.end());
        std::vector<int32_t> kept;
        kept.reserve(limit);
        for (const std::size_t i : order) {
            kept.push_back(fingerprints[i]);
        }
        fingerprints.swap(kept);
    }
    // 2^31 - 1 marks a free slot of the loaded map and can never be found:
    // left in, it would only lower the document's score.
    fingerprints.erase(std::remove(fingerprints.begin(), fingerprints.end(), kUnstorableFingerprint), fingerprints.end());
    return fingerprints;
}

const WrittenDocument& IndexWriter::addText(uint32_t documentNumber, uint32_t contentSize, const uint16_t* text,
                                            std::size_t count) {
    WrittenDocument document;
    document.documentNumber = documentNumber;
    document.contentSize = contentSize;
    const std::vector<unsigned char> digest = md5OfText(text, count);
    std::copy(digest.begin(), digest.end(), document.digest.begin());
    if (settings_.partialMatching) {
        document.fingerprints = keepLowest(text, count);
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

ByTop byTopOf(const std::vector<WrittenDocument>& documents) {
    ByTop grouped;
    grouped.start.assign(kTops + 1, 0);
    for (const auto& document : documents) {
        for (const int32_t fingerprint : document.fingerprints) {
            ++grouped.start[(sortable(fingerprint) >> 16) + 1];
        }
    }
    for (std::size_t top = 0; top < kTops; ++top) {
        grouped.start[top + 1] += grouped.start[top];
    }
    // Not zeroed: every entry is written below.
    grouped.lows.reset(new uint16_t[grouped.start[kTops]]);
    std::vector<std::size_t> next(grouped.start.begin(), grouped.start.end() - 1);
    uint16_t* const lows = grouped.lows.get();
    for (const auto& document : documents) {
        for (const int32_t fingerprint : document.fingerprints) {
            const uint32_t value = sortable(fingerprint);
            lows[next[value >> 16]++] = static_cast<uint16_t>(value);
        }
    }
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
    const ByTop grouped = byTopOf(documents_);
    const std::size_t values = grouped.start[kTops];
    // Parts of consecutive tops that hold about as many values each (an
    // unsalted index's fingerprints all lie below its threshold, in a small
    // part of the range), each counted on a thread of its own.
    const std::size_t used = std::max<std::size_t>(1, std::min<std::size_t>(threads, 256));
    std::vector<std::size_t> firstTop(used + 1, kTops);
    firstTop[0] = 0;
    for (std::size_t top = 0, part = 1; top < kTops && part < used; ++top) {
        while (part < used && grouped.start[top] >= values * part / used) {
            firstTop[part++] = top;
        }
    }
    std::vector<std::size_t> counts(used, 0);
    const auto count = [&](std::size_t t) { counts[t] = distinctAmong(grouped, firstTop[t], firstTop[t + 1]); };
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> failures(used);
    for (std::size_t t = 1; t < used; ++t) {
        try {
            pool.emplace_back([&, t] {
                try {
                    count(t);
                } catch (...) {
                    failures[t] = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread for this part: counted here instead.
            count(t);
        }
    }
    count(0);
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::size_t total = 0;
    for (const std::size_t part : counts) {
        total += part;
    }
    const uint32_t capacity = checkedCount(total);
    capacity_.counted.emplace(documents_.size(), capacity);
    return capacity;
}

namespace {

// Collects the index in blocks and hands each block to the stream in one
// write, rather than four bytes at a time.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) : out_(out), block_(new unsigned char[kBlockBytes]) {}

    void word(uint32_t value) {
        if (used_ + kWordLength > kBlockBytes) {
            flush();
        }
        storeBigEndian32(value, block_.get() + used_);
        used_ += kWordLength;
    }
    void raw(const unsigned char* bytes, std::size_t length) {
        while (length > 0) {
            if (used_ == kBlockBytes) {
                flush();
            }
            const std::size_t n = std::min(length, kBlockBytes - used_);
            std::memcpy(block_.get() + used_, bytes, n);
            used_ += n;
            bytes += n;
            length -= n;
        }
    }
    void flush() {
        out_.write(reinterpret_cast<const char*>(block_.get()), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlockBytes = 1 << 20;
    std::ostream& out_;
    std::unique_ptr<unsigned char[]> block_;
    std::size_t used_ = 0;
};

// Passes everything written on to another stream buffer and digests it on
// the way: the identity of the file as it is written, without reading it back.
class DigestingBuffer : public std::streambuf {
public:
    explicit DigestingBuffer(std::streambuf* target) : target_(target) { md5Init(context_); }

    IndexFileIdentity identity() {
        IndexFileIdentity identity;
        identity.bytes = bytes_;
        md5Final(context_, identity.md5.data());
        return identity;
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::streamsize written = target_->sputn(data, count);
        if (written > 0) {
            md5Update(context_, reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(written));
            bytes_ += static_cast<uint64_t>(written);
        }
        return written;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    Md5Context context_;
    uint64_t bytes_ = 0;
};

// Hands what the stream writes to a temporary file. The file's error is kept
// and thrown once the stream is done: a stream buffer that throws only sets
// the stream's state, which would lose the reason.
class FileSink : public std::streambuf {
public:
    explicit FileSink(TemporaryFile& file) : file_(file) {}
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (failure_) {
            return 0;
        }
        try {
            file_.write(data, static_cast<std::size_t>(count));
            return count;
        } catch (...) {
            failure_ = std::current_exception();
            return 0;
        }
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    TemporaryFile& file_;
    std::exception_ptr failure_;
};


}  // namespace

void IndexWriter::write(std::ostream& out) const {
    writeRecords(out);
    if (!out) {
        throw std::runtime_error("writing the index failed");
    }
}

void IndexWriter::writeRecords(std::ostream& out) const {
    BlockWriter writer(out);
    writer.word(settings_.salt ? kSaltedVersion : kUnsaltedVersion);
    writer.word(settings_.windowLength);
    writer.word(0);  // header words 2 to 4 carry nothing
    writer.word(0);
    writer.word(0);
    writer.word(checkedCount(documents_.size()));
    writer.word(fingerprintCapacity());
    writer.word(static_cast<uint32_t>(settings_.selectionThreshold));
    if (settings_.salt) {
        writer.raw(settings_.salt->data(), kSaltLength);
    }
    for (const auto& document : documents_) {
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
    out.flush();
}

IndexFileIdentity IndexWriter::writeTo(TemporaryFile& file) const {
    FileSink sink(file);
    DigestingBuffer digesting(&sink);
    std::ostream out(&digesting);
    writeRecords(out);
    sink.rethrow();
    if (!out) {
        throw std::runtime_error("writing the index " + file.finalPath() + " failed");
    }
    return digesting.identity();
}

IndexFileIdentity IndexWriter::writeFile(const std::string& path) const {
    TemporaryFile file(path, "the index");
    const IndexFileIdentity identity = writeTo(file);
    file.sync();
    file.moveIntoPlace();
    if (const int error = syncFolderOf(path)) {
        throw std::runtime_error("the index " + path + " was written, but its folder could not be synced" +
                                 reasonFor(error));
    }
    return identity;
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
