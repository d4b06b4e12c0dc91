#include "content/ContentPass.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace docindex::pipeline {

namespace {

// The growing buffers a content passes through. A build passes thousands of
// small contents on each thread: taken from the thread's own pool and given
// back with their capacity, they are allocated (and their pages first
// touched) once per thread rather than grown afresh, doubling by doubling,
// for every content.
struct PassBuffers {
    // A content's bytes held until it is known to be text, and the units
    // they decoded into, not yet digested either.
    std::vector<unsigned char> held;
    std::vector<uint16_t> heldUnits;
    // Decoded units not yet normalised.
    std::vector<uint16_t> units;
    // Byte offsets of decoded units, from ContentPass::Impl::unitsBase_ on.
    std::vector<uint64_t> unitOffsets;
    // Normalised units not yet handed on (and those carried), with the
    // decoded unit each comes from.
    std::vector<uint16_t> text;
    std::vector<uint64_t> textOrigins;

    // Emptied for the next content; a buffer that a large content grew past
    // what small ones need is let go, so that what a thread keeps stays small.
    void reset() {
        resetOne(held);
        resetOne(heldUnits);
        resetOne(units);
        resetOne(unitOffsets);
        resetOne(text);
        resetOne(textOrigins);
    }

private:
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    template <class T>
    static void resetOne(std::vector<T>& buffer) {
        if (buffer.capacity() * sizeof(T) > kKeptBytes) {
            std::vector<T>().swap(buffer);
        } else {
            buffer.clear();
        }
    }
};

// A thread's PassBuffers, lent to one content at a time (an archive's members
// pass while the archive itself does, so several may be out at once).
class PooledBuffers {
public:
    PooledBuffers() {
        std::vector<std::unique_ptr<PassBuffers>>& free = pool();
        if (free.empty()) {
            buffers_ = std::make_unique<PassBuffers>();
        } else {
            buffers_ = std::move(free.back());
            free.pop_back();
        }
    }
    ~PooledBuffers() {
        buffers_->reset();
        try {
            pool().push_back(std::move(buffers_));
        } catch (const std::bad_alloc&) {
            // Not kept: freed here.
        }
    }
    PooledBuffers(const PooledBuffers&) = delete;
    PooledBuffers& operator=(const PooledBuffers&) = delete;

    PassBuffers* operator->() const { return buffers_.get(); }

private:
    static std::vector<std::unique_ptr<PassBuffers>>& pool() {
        thread_local std::vector<std::unique_ptr<PassBuffers>> free;
        return free;
    }
    std::unique_ptr<PassBuffers> buffers_;
};

}  // namespace

uint64_t TextPiece::byteOffset(std::size_t i) const {
    if (origins_ == nullptr || i >= count_) {
        throw std::logic_error("a byte offset asked of a piece that keeps none, or past its end");
    }
    const uint64_t origin = origins_[i];
    if (origin < offsetsBase_ || origin - offsetsBase_ >= offsets_->size()) {
        throw std::logic_error("the normaliser named a unit it was not given, or one it had passed");
    }
    return (*offsets_)[static_cast<std::size_t>(origin - offsetsBase_)];
}

// A decoded content's bytes are digested only if it turns out binary (a
// text's key is the digest of its code units): a small one's bytes and units
// are held until its end, and a larger one's digested as they come, the two
// MD5 chains side by side (which costs less than either after the other).
class ContentPass::Impl {
public:
    Impl(ContentForm form, const ContentPassOptions& options)
        : form_(form),
          options_(options),
          tracking_(options.offsets && options.consumer != nullptr),
          decoder_(form == ContentForm::Extracted ? EncodingChoice::Utf8 : options.encoding),
          bytesDigest_(UINT64_MAX),
          prefixDigest_(options.prefix.value_or(0)),
          holding_(form == ContentForm::Decoded),
          held_(buffers_->held),
          heldUnits_(buffers_->heldUnits),
          units_(buffers_->units),
          unitOffsets_(buffers_->unitOffsets),
          text_(buffers_->text),
          textOrigins_(buffers_->textOrigins) {
        if (options.consumer != nullptr) {
            normalizer_.emplace(options.normalization);
        }
    }

    void feed(const unsigned char* data, std::size_t length) {
        bytes_ += length;
        if (options_.prefix) {
            prefixDigest_.update(data, length);
        }
        if (form_ == ContentForm::Extracted) {
            bytesDigest_.update(data, length);
            return;
        }
        if (!decoder_.binary()) {
            decoder_.feed(data, length, units_, offsetsOut());
            if (decoder_.binary()) {
                dropText();
            }
        }
        if (decoder_.binary()) {
            digestBytes(data, length);
            return;
        }
        const uint16_t* fresh = units_.data() + digestedUnits_;
        const std::size_t count = units_.size() - digestedUnits_;
        if (holding_ && held_.size() + length <= kHeldBytes) {
            held_.insert(held_.end(), data, data + length);
            heldUnits_.insert(heldUnits_.end(), fresh, fresh + count);
        } else {
            if (holding_) {
                updateTogether(textDigest_, heldUnits_.data(), heldUnits_.size(), bytesDigest_, held_.data(),
                               held_.size());
                stopHolding();
            }
            updateTogether(textDigest_, fresh, count, bytesDigest_, data, length);
        }
        digestedUnits_ = units_.size();
        if (units_.size() >= kPieceUnits) {
            takeUnits();
        }
    }

    void feedText(const char* data, std::size_t length) {
        if (form_ != ContentForm::Extracted || decoder_.binary()) {
            return;
        }
        textBytes_ += length;
        decoder_.feed(reinterpret_cast<const unsigned char*>(data), length, units_, offsetsOut());
        if (decoder_.binary()) {
            dropText();
            return;
        }
        if (units_.size() >= kPieceUnits) {
            takeUnits();
        }
    }

    PassedContent finish() {
        PassedContent passed;
        passed.bytes = bytes_;
        passed.encoding = decoder_.finish(units_, offsetsOut());
        if (passed.binary()) {
            dropText();
            passed.digest = bytesDigest();
        } else {
            if (holding_) {
                textDigest_.update(heldUnits_.data(), heldUnits_.size());
                stopHolding();
            }
            takeUnits();
            if (normalizer_) {
                normalizer_->finish(text_, tracking_ ? &textOrigins_ : nullptr);
                normalised(true);
                options_.consumer->end(form_ == ContentForm::Extracted ? textBytes_ : bytes_);
            }
            passed.digest = form_ == ContentForm::Extracted ? bytesDigest() : textDigest_.finish();
            passed.codeUnits = codeUnits_;
            passed.windows1252From = decoder_.windows1252From();
            passed.lineFeeds = std::move(lineFeeds_);
        }
        if (options_.prefix) {
            passed.prefixDigest = prefixDigest_.finish();
        }
        return passed;
    }

    uint64_t bytes() const { return bytes_; }
    bool binary() const { return decoder_.binary(); }

private:
    static constexpr std::size_t kHeldBytes = std::size_t{1} << 18;

    std::vector<uint64_t>* offsetsOut() { return tracking_ ? &unitOffsets_ : nullptr; }

    void stopHolding() {
        held_.clear();
        heldUnits_.clear();
        holding_ = false;
    }
    // Once the content is binary (its units dropped).
    void releaseHeld() {
        if (holding_) {
            bytesDigest_.update(held_.data(), held_.size());
            stopHolding();
        }
    }
    void digestBytes(const unsigned char* data, std::size_t length) {
        if (holding_ && held_.size() + length <= kHeldBytes) {
            held_.insert(held_.end(), data, data + length);
            return;
        }
        releaseHeld();
        bytesDigest_.update(data, length);
    }
    Md5Digest bytesDigest() {
        releaseHeld();
        return bytesDigest_.finish();
    }

    void dropText() {
        heldUnits_.clear();
        units_.clear();
        digestedUnits_ = 0;
        unitOffsets_.clear();
        text_.clear();
        textOrigins_.clear();
        lineFeeds_.clear();
        normalizer_.reset();
    }

    // Decoded units: digested (the last ones, decoded at the end, are not
    // yet), counted, and normalised.
    void takeUnits() {
        if (units_.empty()) {
            return;
        }
        if (form_ == ContentForm::Decoded) {
            textDigest_.update(units_.data() + digestedUnits_, units_.size() - digestedUnits_);
        }
        codeUnits_ += units_.size();
        if (options_.lineFeeds && tracking_) {
            const std::size_t first = unitOffsets_.size() - units_.size();
            for (std::size_t i = 0; i < units_.size(); ++i) {
                if (units_[i] == '\n') {
                    lineFeeds_.push_back(unitOffsets_[first + i]);
                }
            }
        }
        if (normalizer_) {
            normalizer_->feed(units_.data(), units_.size(), text_, tracking_ ? &textOrigins_ : nullptr);
            normalised(false);
        }
        units_.clear();
        digestedUnits_ = 0;
    }

    // What the normaliser gave goes on a piece at a time, and at the end
    // whatever is left.
    void normalised(bool last) {
        if (tracking_) {
            forgetPassedOffsets();
        }
        const std::size_t fresh = text_.size() - carried_;
        if (fresh >= kPieceUnits || (last && fresh > 0)) {
            handOn();
        }
    }

    // Origins only grow: the offsets of units before the first one the
    // held text names (or, with none held, the last one named) are needed
    // no more.
    void forgetPassedOffsets() {
        if (!textOrigins_.empty()) {
            lastOrigin_ = textOrigins_.back();
        }
        const uint64_t needed = textOrigins_.empty() ? lastOrigin_ : textOrigins_.front();
        const std::size_t passed = needed > unitsBase_ ? static_cast<std::size_t>(needed - unitsBase_) : 0;
        if (passed > 0 && passed <= unitOffsets_.size() && passed >= unitOffsets_.size() / 2) {
            unitOffsets_.erase(unitOffsets_.begin(), unitOffsets_.begin() + static_cast<std::ptrdiff_t>(passed));
            unitsBase_ = needed;
        }
    }

    void handOn() {
        const TextPiece piece(text_.data(), text_.size(), carried_, textBase_,
                              tracking_ ? textOrigins_.data() : nullptr, &unitOffsets_, unitsBase_);
        options_.consumer->piece(piece);
        const std::size_t keep = std::min(text_.size(), options_.carried);
        const std::size_t drop = text_.size() - keep;
        text_.erase(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(drop));
        if (tracking_) {
            textOrigins_.erase(textOrigins_.begin(), textOrigins_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        textBase_ += drop;
        carried_ = keep;
    }

    const ContentForm form_;
    const ContentPassOptions options_;
    const bool tracking_;
    // Declared before what refers to its buffers.
    PooledBuffers buffers_;
    ContentDecoder decoder_;
    std::optional<TextNormalizer> normalizer_;
    BinaryDigest bytesDigest_;
    BinaryDigest prefixDigest_;
    TextDigest textDigest_;
    // Bytes and units not yet digested, and whether they are still held.
    bool holding_;
    std::vector<unsigned char>& held_;
    std::vector<uint16_t>& heldUnits_;
    std::vector<uint16_t>& units_;
    // How many of units_ the text digest has taken already.
    std::size_t digestedUnits_ = 0;
    std::vector<uint64_t>& unitOffsets_;
    uint64_t unitsBase_ = 0;
    uint64_t lastOrigin_ = 0;
    std::vector<uint16_t>& text_;
    std::vector<uint64_t>& textOrigins_;
    // The position of text_[0] in the whole normalised text, and how many
    // units at its head the consumer has had already.
    uint64_t textBase_ = 0;
    std::size_t carried_ = 0;
    std::vector<uint64_t> lineFeeds_;
    std::size_t codeUnits_ = 0;
    uint64_t bytes_ = 0;
    uint64_t textBytes_ = 0;
};

ContentPass::ContentPass(ContentForm form, const ContentPassOptions& options)
    : impl_(std::make_unique<Impl>(form, options)) {}

ContentPass::~ContentPass() = default;

void ContentPass::feed(const unsigned char* data, std::size_t length) { impl_->feed(data, length); }

void ContentPass::feedText(const char* data, std::size_t length) { impl_->feedText(data, length); }

PassedContent ContentPass::finish() { return impl_->finish(); }

uint64_t ContentPass::bytes() const { return impl_->bytes(); }

bool ContentPass::binary() const { return impl_->binary(); }

}  // namespace docindex::pipeline
