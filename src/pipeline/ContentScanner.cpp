#include "pipeline/ContentScanner.h"

#include "matching/TextDigest.h"
#include "pipeline/InputFiles.h"

namespace docindex::pipeline {

namespace {

// Code units handed to the library per update: far above N - 1, which every
// chunk but the last must exceed for the result of one whole pass.
constexpr std::size_t kChunkUnits = 1 << 16;
constexpr std::size_t kReadBytes = 1 << 16;

struct StateRelease {
    void operator()(PartialMatchState* state) const { disposeState(state); }
};

Digest toDigest(const Md5Digest& bytes) {
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

}  // namespace

// A text is digested and fingerprinted as it is decoded; the raw bytes are
// digested too, up to the binary limit, since the content may still turn out
// to be binary. Once it has, the text side is dropped.
class ContentScanner::Impl {
public:
    Impl(const LoadedIndex& index, const ScanOptions& options)
        : index_(index), binaryDigest_(static_cast<uint64_t>(options.binaryLimit)) {
        if (!index_.exactMatchOnly()) {
            state_.reset(initializePartialDocMatches(index_.handle(), options.minScore, kChunkUnits));
        }
    }

    void feed(const unsigned char* data, std::size_t length) {
        binaryDigest_.update(data, length);
        bytes_ += length;
        if (decoder_.binary()) {
            return;
        }
        decoder_.feed(data, length, units_);
        if (decoder_.binary()) {
            units_.clear();
            state_.reset();
        } else if (units_.size() >= kChunkUnits) {
            flushUnits();
        }
    }

    ScanResult finish() {
        ScanResult result;
        result.bytes = bytes_;
        result.encoding = decoder_.finish(units_);
        if (result.binary()) {
            result.exact = index_.matchDigest(toDigest(binaryDigest_.finish()));
            return result;
        }
        flushUnits();
        result.exact = index_.matchDigest(toDigest(textDigest_.finish()));
        if (state_) {
            result.partial = takeMatches(finalizePartialDocMatches(state_.get()));
        }
        return result;
    }

private:
    void flushUnits() {
        if (units_.empty()) {
            return;
        }
        textDigest_.update(units_.data(), units_.size());
        if (state_) {
            updatePartialDocMatches(state_.get(), units_.data(), static_cast<uint32_t>(units_.size()));
        }
        units_.clear();
    }

    const LoadedIndex& index_;
    ContentDecoder decoder_;
    BinaryDigest binaryDigest_;
    TextDigest textDigest_;
    std::unique_ptr<PartialMatchState, StateRelease> state_;
    std::vector<uint16_t> units_;
    uint64_t bytes_ = 0;
};

ContentScanner::ContentScanner(const LoadedIndex& index, const ScanOptions& options)
    : impl_(std::make_unique<Impl>(index, options)) {}

ContentScanner::~ContentScanner() = default;

void ContentScanner::feed(const unsigned char* data, std::size_t length) { impl_->feed(data, length); }

ScanResult ContentScanner::finish() { return impl_->finish(); }

ScanResult scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input) {
    InputStream stream(input);
    const auto failed = [&stream] {
        ScanResult result;
        result.error = stream.error();
        return result;
    };
    if (!stream.error().empty()) {
        return failed();
    }
    ContentScanner scanner(index, options);
    std::vector<unsigned char> buffer(kReadBytes);
    for (;;) {
        const long got = stream.read(buffer.data(), buffer.size());
        if (got < 0) {
            return failed();
        }
        if (got == 0) {
            return scanner.finish();
        }
        scanner.feed(buffer.data(), static_cast<std::size_t>(got));
    }
}

Digest digestOfText(const std::vector<uint16_t>& text) {
    TextDigest digest;
    digest.update(text.data(), text.size());
    return toDigest(digest.finish());
}

}  // namespace docindex::pipeline
