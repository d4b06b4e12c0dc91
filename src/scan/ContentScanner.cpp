#include "scan/ContentScanner.h"

#include <algorithm>

#include "matching/IndexedWindows.h"
#include "matching/TextDigest.h"
#include "base/InputFiles.h"
#include "content/InputWalk.h"

namespace docindex::pipeline {

namespace {

// Code units handed to the library per update: far above N - 1, which every
// chunk but the last must exceed for the result of one whole pass.
constexpr std::size_t kChunkUnits = 1 << 16;

struct StateRelease {
    void operator()(PartialMatchState* state) const { disposeState(state); }
};

Digest toDigest(const Md5Digest& bytes) {
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

void appendNew(std::vector<Match>& matches, const std::vector<Match>& more) {
    for (const Match& match : more) {
        if (std::find_if(matches.begin(), matches.end(),
                         [&](const Match& known) { return known.document == match.document; }) == matches.end()) {
            matches.push_back(match);
        }
    }
}

}  // namespace

// A text is digested as it is decoded, normalised, and fingerprinted; the raw
// bytes are digested too, since the content may still turn out to be binary.
// Once it has, the text side is dropped.
class ContentScanner::Impl {
public:
    Impl(const LoadedIndex& index, const ScanOptions& options, ContentForm form)
        : index_(index), options_(options), form_(form),
          decoder_(form == ContentForm::Extracted ? EncodingChoice::Utf8 : options.encoding),
          normalizer_(options.normalization),
          wholeDigest_(UINT64_MAX), prefixDigest_(static_cast<uint64_t>(options.binaryLimit.value_or(0))) {
        if (!index_.exactMatchOnly()) {
            state_.reset(initializePartialDocMatches(index_.handle(), options.minScore, kChunkUnits));
        }
    }

    void feed(const unsigned char* data, std::size_t length) {
        if (options_.binaryLimit) {
            prefixDigest_.update(data, length);
        }
        bytes_ += length;
        if (form_ == ContentForm::Extracted || decoder_.binary()) {
            wholeDigest_.update(data, length);
            return;
        }
        decode(data, length, data);
    }

    void feedText(const char* data, std::size_t length) {
        if (form_ != ContentForm::Extracted) {
            return;
        }
        textBytes_ += length;
        if (explaining()) {
            extractedText_.append(data, length);
        }
        decode(reinterpret_cast<const unsigned char*>(data), length);
    }

    // raw: the content's bytes when `data` is them (not extracted text); they
    // are digested in one pass with the units they decode into.
    void decode(const unsigned char* data, std::size_t length, const unsigned char* raw = nullptr) {
        decoder_.feed(data, length, units_, explaining() ? &offsets_ : nullptr);
        if (decoder_.binary()) {
            if (raw != nullptr) {
                wholeDigest_.update(raw, length);
            }
            dropText();
            return;
        }
        if (raw != nullptr) {
            updateTogether(textDigest_, units_.data() + digestedUnits_, units_.size() - digestedUnits_, wholeDigest_,
                           raw, length);
            digestedUnits_ = units_.size();
        }
        if (units_.size() >= kChunkUnits) {
            takeUnits();
        }
    }

    ScanResult finish() {
        ScanResult result;
        result.bytes = bytes_;
        result.encoding = decoder_.finish(units_, explaining() ? &offsets_ : nullptr);
        result.kind = result.binary() ? "binary" : "text";
        if (form_ == ContentForm::Extracted) {
            // A document is found exactly by its bytes, as a host holding
            // the file finds it; its text serves the partial match.
            result.encoding = Encoding::Undecided;
            result.exact = index_.matchDigest(toDigest(wholeDigest_.finish()));
            if (options_.binaryLimit) {
                appendNew(result.exact, index_.matchDigest(toDigest(prefixDigest_.finish())));
            }
            matchText(result);
            if (!result.windows.empty()) {
                result.extractedText = std::move(extractedText_);
            }
            return result;
        }
        if (result.binary()) {
            dropText();
            result.exact = index_.matchDigest(toDigest(wholeDigest_.finish()));
            if (options_.binaryLimit) {
                appendNew(result.exact, index_.matchDigest(toDigest(prefixDigest_.finish())));
            }
            return result;
        }
        result.exact = matchText(result);
        return result;
    }

private:
    bool explaining() const { return options_.explain; }

    // Ends the text: its partial matches (and where they lie) go into the
    // result; returns the exact matches of its digest.
    std::vector<Match> matchText(ScanResult& result) {
        takeUnits();
        normalizer_.finish(normalised_, explaining() ? &origins_ : nullptr);
        passNormalised();
        std::vector<Match> exact = index_.matchDigest(toDigest(textDigest_.finish()));
        if (state_) {
            result.partial = takeMatches(finalizePartialDocMatches(state_.get()));
        }
        if (explaining() && !result.partial.empty()) {
            explain(result);
        }
        return exact;
    }

    // Where the text ends, in the offsets that results give.
    uint64_t textEnd() const { return form_ == ContentForm::Extracted ? textBytes_ : bytes_; }

    void dropText() {
        units_.clear();
        digestedUnits_ = 0;
        offsets_.clear();
        normalised_.clear();
        origins_.clear();
        keptText_.clear();
        state_.reset();
    }

    // Decoded units: digested as they are, then normalised for the window pass.
    void takeUnits() {
        if (units_.empty()) {
            return;
        }
        textDigest_.update(units_.data() + digestedUnits_, units_.size() - digestedUnits_);
        if (explaining()) {
            for (std::size_t i = 0; i < units_.size(); ++i) {
                if (units_[i] == '\n') {
                    lineFeeds_.push_back(offsets_[i]);
                }
            }
            decodedOffsets_.insert(decodedOffsets_.end(), offsets_.begin(), offsets_.end());
            offsets_.clear();
        }
        normalizer_.feed(units_.data(), units_.size(), normalised_, explaining() ? &origins_ : nullptr);
        units_.clear();
        digestedUnits_ = 0;
        if (normalised_.size() >= kChunkUnits) {
            passNormalised();
        }
    }

    void passNormalised() {
        if (normalised_.empty()) {
            return;
        }
        if (state_) {
            updatePartialDocMatches(state_.get(), normalised_.data(), static_cast<uint32_t>(normalised_.size()));
        }
        if (explaining()) {
            keptText_.insert(keptText_.end(), normalised_.begin(), normalised_.end());
            keptOrigins_.insert(keptOrigins_.end(), origins_.begin(), origins_.end());
            origins_.clear();
        }
        normalised_.clear();
    }

    // The byte offset in the input of the normalised unit at `position`; the
    // input's end for the position just past the text.
    uint64_t byteOffsetOf(std::size_t position) const {
        if (position >= keptOrigins_.size()) {
            return textEnd();
        }
        return decodedOffsets_[static_cast<std::size_t>(keptOrigins_[position])];
    }

    void explain(ScanResult& result) {
        const uint32_t n = index_.statistics().windowLength;
        forEachIndexedWindow(*index_.handle(), keptText_.data(), static_cast<uint32_t>(keptText_.size()),
                             [&](uint32_t position, uint32_t record) {
                                 result.windows.push_back({record, byteOffsetOf(position),
                                                           byteOffsetOf(static_cast<std::size_t>(position) + n)});
                             });
        result.lineFeeds = std::move(lineFeeds_);
    }

    const LoadedIndex& index_;
    const ScanOptions& options_;
    const ContentForm form_;
    ContentDecoder decoder_;
    TextNormalizer normalizer_;
    BinaryDigest wholeDigest_;
    BinaryDigest prefixDigest_;
    TextDigest textDigest_;
    std::unique_ptr<PartialMatchState, StateRelease> state_;
    std::vector<uint16_t> units_;
    // How many of units_ the text digest has taken already.
    std::size_t digestedUnits_ = 0;
    std::vector<uint64_t> offsets_;
    std::vector<uint16_t> normalised_;
    std::vector<uint64_t> origins_;
    uint64_t bytes_ = 0;
    uint64_t textBytes_ = 0;
    std::string extractedText_;
    // With explain only: the whole normalised text, where each unit comes
    // from, and the input's line feeds.
    std::vector<uint16_t> keptText_;
    std::vector<uint64_t> keptOrigins_;
    std::vector<uint64_t> decodedOffsets_;
    std::vector<uint64_t> lineFeeds_;
};

ContentScanner::ContentScanner(const LoadedIndex& index, const ScanOptions& options, ContentForm form)
    : impl_(std::make_unique<Impl>(index, options, form)) {}

ContentScanner::~ContentScanner() = default;

void ContentScanner::feed(const unsigned char* data, std::size_t length) { impl_->feed(data, length); }

void ContentScanner::feedText(const char* data, std::size_t length) { impl_->feedText(data, length); }

ScanResult ContentScanner::finish() { return impl_->finish(); }

void labelResult(ScanResult& result, const ContentOrigin& origin, const ContentEnd& end) {
    result.error = end.error;
    result.note = end.note;
    result.name = origin.name;
    result.container = origin.container;
    if (origin.format != extraction::Format::Plain) {
        result.kind = extraction::formatName(origin.format);
    } else if (!result.error.empty()) {
        result.kind.clear();
    }
}

namespace {

// One content of a walk, scanned as it arrives.
class ScanningSink : public ContentSink {
public:
    ScanningSink(const LoadedIndex& index, const ScanOptions& options, const ContentOrigin& origin,
                 const std::function<void(const ScanResult&)>& each)
        : scanner_(index, options,
                   origin.format == extraction::Format::Plain ? ContentForm::Decoded : ContentForm::Extracted),
          origin_(origin), each_(each) {}

    void bytes(const unsigned char* data, std::size_t length) override { scanner_.feed(data, length); }
    void text(const char* data, std::size_t length) override { scanner_.feedText(data, length); }
    void end(const ContentEnd& end) override {
        ScanResult result;
        if (end.error.empty()) {
            result = scanner_.finish();
        }
        labelResult(result, origin_, end);
        each_(result);
    }

private:
    ContentScanner scanner_;
    ContentOrigin origin_;
    const std::function<void(const ScanResult&)>& each_;
};

}  // namespace

void scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input,
               const std::function<void(const ScanResult&)>& each) {
    walkInput(input, options.extraction, [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
        return std::make_unique<ScanningSink>(index, options, origin, each);
    });
}

void scanContentOf(const LoadedIndex& index, const ScanOptions& options, const std::string& name,
                   const unsigned char* data, std::size_t length, const std::function<void(const ScanResult&)>& each) {
    walkContent(name, data, length, options.extraction,
                [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                    return std::make_unique<ScanningSink>(index, options, origin, each);
                });
}

ScanResult scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input) {
    ScanResult own;
    scanInput(index, options, input, [&own](const ScanResult& result) {
        if (result.container.empty()) {
            own = result;
        }
    });
    return own;
}

Digest digestOfText(const std::vector<uint16_t>& text) {
    TextDigest digest;
    digest.update(text.data(), text.size());
    return toDigest(digest.finish());
}

}  // namespace docindex::pipeline
