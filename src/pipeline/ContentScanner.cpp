/*
 * Takes one input through matching in a single pass. Raw bytes are digested and decoded; the code
 * units are collected into chunks, digested, normalised, and handed to the partial matcher. Byte
 * digests and text work run side by side because any later byte can still turn the content binary,
 * and then only the byte digests count. finish flushes each stage in order before it looks
 * anything up. With explain, positions are kept along the way so that windows can be traced back
 * to input bytes.
 */
#include "pipeline/ContentScanner.h"

#include <algorithm>

#include "matching/IndexedWindows.h"
#include "matching/TextDigest.h"
#include "pipeline/InputFiles.h"

namespace docindex::pipeline {

namespace {

// Code units handed to the library per update: far above N - 1, which every
// chunk but the last must exceed for the result of one whole pass.
constexpr std::size_t kChunkUnits = 1 << 16;
constexpr std::size_t kReadBytes = 1 << 16;

// Lets unique_ptr release the matcher's state through the library; it is not called for a null
// pointer.
struct StateRelease {
    void operator()(PartialMatchState* state) const { disposeState(state); }
};

// The copy needs Digest to have room for all the bytes of an Md5Digest.
Digest toDigest(const Md5Digest& bytes) {
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

// Adds only documents not listed yet. An input shorter than the binary limit has the same whole
// and prefix digest, so both lookups find the same documents.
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
    // Index and options are held by reference and must outlive the scanner. An index for exact
    // matches only leaves state_ null, which is why later steps test it.
    Impl(const LoadedIndex& index, const ScanOptions& options)
        : index_(index), options_(options), decoder_(options.encoding), normalizer_(options.normalization),
          wholeDigest_(UINT64_MAX), prefixDigest_(static_cast<uint64_t>(options.binaryLimit.value_or(0))) {
        if (!index_.exactMatchOnly()) {
            state_.reset(initializePartialDocMatches(index_.handle(), options.minScore, kChunkUnits));
        }
    }

    void feed(const unsigned char* data, std::size_t length) {
        // Digested before the binary test below, so that the digests cover the bytes that follow
        // the verdict as well.
        wholeDigest_.update(data, length);
        if (options_.binaryLimit) {
            prefixDigest_.update(data, length);
        }
        bytes_ += length;
        if (decoder_.binary()) {
            return;
        }
        decoder_.feed(data, length, units_, explaining() ? &offsets_ : nullptr);
        // The decoder may have appended units before it met the offending byte; they are dropped
        // with the rest of the text.
        if (decoder_.binary()) {
            dropText();
        } else if (units_.size() >= kChunkUnits) {
            takeUnits();
        }
    }

    ScanResult finish() {
        ScanResult result;
        result.bytes = bytes_;
        // Ending the content can still make it binary, for example through a truncated sequence,
        // so the test comes after this call.
        result.encoding = decoder_.finish(units_, explaining() ? &offsets_ : nullptr);
        if (result.binary()) {
            dropText();
            result.exact = index_.matchDigest(toDigest(wholeDigest_.finish()));
            if (options_.binaryLimit) {
                appendNew(result.exact, index_.matchDigest(toDigest(prefixDigest_.finish())));
            }
            return result;
        }
        // The order matters: the normaliser has to receive the last units before it is finished,
        // and the matcher the last normalised text before it is finalised.
        takeUnits();
        normalizer_.finish(normalised_, explaining() ? &origins_ : nullptr);
        passNormalised();
        // This digest covers the units before normalisation, so an exact match depends on the text
        // as decoded.
        result.exact = index_.matchDigest(toDigest(textDigest_.finish()));
        if (state_) {
            result.partial = takeMatches(finalizePartialDocMatches(state_.get()));
        }
        if (explaining() && !result.partial.empty()) {
            explain(result);
        }
        return result;
    }

private:
    bool explaining() const { return options_.explain; }

    // Also frees the matcher's state; the binary branch of finish returns before it would be
    // needed.
    void dropText() {
        units_.clear();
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
        textDigest_.update(units_.data(), units_.size());
        if (explaining()) {
            for (std::size_t i = 0; i < units_.size(); ++i) {
                if (units_[i] == '\n') {
                    // offsets_ runs parallel to units_, so the same index gives the line feed's
                    // byte offset.
                    lineFeeds_.push_back(offsets_[i]);
                }
            }
            // Kept for the whole input, not per chunk, because origins count decoded units from
            // the start of the input.
            decodedOffsets_.insert(decodedOffsets_.end(), offsets_.begin(), offsets_.end());
            offsets_.clear();
        }
        normalizer_.feed(units_.data(), units_.size(), normalised_, explaining() ? &origins_ : nullptr);
        units_.clear();
        // Shorter text waits for more units, so only the last chunk, passed by finish, can be
        // small.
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
        // Goes back in two steps: normalised unit to decoded unit, then decoded unit to byte. If
        // unit 10 comes from decoded unit 12, and that one starts at byte 14, the result is 14.
        if (position >= keptOrigins_.size()) {
            return bytes_;
        }
        return decodedOffsets_[static_cast<std::size_t>(keptOrigins_[position])];
    }

    // Runs the window selection again over the kept text. A window at position 40 with n = 8
    // covers units 40 to 47, so its end is the offset of unit 48, or the input's size if the text
    // stops there.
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
    ContentDecoder decoder_;
    TextNormalizer normalizer_;
    BinaryDigest wholeDigest_;
    BinaryDigest prefixDigest_;
    TextDigest textDigest_;
    std::unique_ptr<PartialMatchState, StateRelease> state_;
    // Decoded units not yet taken, with their byte offsets beside them when explaining; the two
    // are filled and cleared together.
    std::vector<uint16_t> units_;
    std::vector<uint64_t> offsets_;
    // Normalised units not yet passed on, with their origins beside them when explaining.
    std::vector<uint16_t> normalised_;
    std::vector<uint64_t> origins_;
    uint64_t bytes_ = 0;
    // With explain only: the whole normalised text, where each unit comes
    // from, and the input's line feeds.
    std::vector<uint16_t> keptText_;
    std::vector<uint64_t> keptOrigins_;
    std::vector<uint64_t> decodedOffsets_;
    std::vector<uint64_t> lineFeeds_;
};

ContentScanner::ContentScanner(const LoadedIndex& index, const ScanOptions& options)
    : impl_(std::make_unique<Impl>(index, options)) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
ContentScanner::~ContentScanner() = default;

void ContentScanner::feed(const unsigned char* data, std::size_t length) { impl_->feed(data, length); }

ScanResult ContentScanner::finish() { return impl_->finish(); }

ScanResult scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input) {
    InputStream stream(input);
    // Builds a fresh result, so a read that fails midway reports the error and none of the
    // matches.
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
        // Zero means the end of the input; an empty input gets here without any feed.
        if (got == 0) {
            return scanner.finish();
        }
        scanner.feed(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Digests with the same TextDigest as a scan does, so a key made from a whole text equals the one
// a scan looks up.
Digest digestOfText(const std::vector<uint16_t>& text) {
    TextDigest digest;
    digest.update(text.data(), text.size());
    return toDigest(digest.finish());
}

}  // namespace docindex::pipeline
