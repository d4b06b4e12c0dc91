#include "scan/ContentScanner.h"

#include <algorithm>
#include <utility>

#include "base/InputFiles.h"
#include "content/ContentPass.h"
#include "content/InputWalk.h"
#include "matching/IndexedWindows.h"
#include "matching/TextDigest.h"

namespace docindex::pipeline {

namespace {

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

// The matchers' consumer of a content's pass: the normalised text goes, as
// it comes, to the library's streamed partial match of every index that has
// fingerprints, and with explain it is kept whole once, with where each unit
// comes from, to name the windows each index holds.
class PartialMatchFeed : public TextConsumer {
public:
    PartialMatchFeed(const std::vector<const LoadedIndex*>& indexes, int minScore, bool explaining)
        : explaining_(explaining) {
        states_.reserve(indexes.size());
        for (const LoadedIndex* index : indexes) {
            states_.emplace_back(
                index->exactMatchOnly()
                    ? nullptr
                    : initializePartialDocMatches(index->handle(), minScore, static_cast<uint32_t>(kPieceUnits)));
        }
    }

    void piece(const TextPiece& piece) override {
        const uint16_t* fresh = piece.units() + piece.fresh();
        const std::size_t count = piece.count() - piece.fresh();
        for (const auto& state : states_) {
            if (state) {
                updatePartialDocMatches(state.get(), fresh, static_cast<uint32_t>(count));
            }
        }
        if (explaining_) {
            keptText_.insert(keptText_.end(), fresh, fresh + count);
            for (std::size_t i = piece.fresh(); i < piece.count(); ++i) {
                keptOffsets_.push_back(piece.byteOffset(i));
            }
        }
    }

    // The partial matches of the index'th index; once each.
    std::vector<Match> matches(std::size_t index) {
        PartialMatchState* const state = states_[index].get();
        return state ? takeMatches(finalizePartialDocMatches(state)) : std::vector<Match>{};
    }

    // The windows of the text that the index holds, in text order; a window
    // that ends with the text ends at `end`.
    void explain(const LoadedIndex& index, uint64_t end, std::vector<IndexedWindow>& windows) const {
        const uint32_t n = index.statistics().windowLength;
        const auto offsetOf = [&](std::size_t position) {
            return position < keptOffsets_.size() ? keptOffsets_[position] : end;
        };
        forEachIndexedWindow(
            *index.handle(), keptText_.data(), static_cast<uint32_t>(keptText_.size()),
            [&](uint32_t position, uint32_t record) {
                windows.push_back({record, offsetOf(position), offsetOf(static_cast<std::size_t>(position) + n)});
            });
    }

private:
    // One per index; none for an index without fingerprints.
    std::vector<std::unique_ptr<PartialMatchState, StateRelease>> states_;
    const bool explaining_;
    // With explain only: the whole normalised text and the byte offset each
    // unit comes from.
    std::vector<uint16_t> keptText_;
    std::vector<uint64_t> keptOffsets_;
};

ContentPassOptions passOptions(const ScanOptions& options, TextConsumer* consumer) {
    ContentPassOptions pass;
    pass.encoding = options.encoding;
    pass.normalization = options.normalization;
    pass.consumer = consumer;
    pass.offsets = options.explain;
    pass.lineFeeds = options.explain;
    if (options.binaryLimit) {
        pass.prefix = static_cast<uint64_t>(*options.binaryLimit);
    }
    return pass;
}

}  // namespace

// A content's pass feeds the partial match of every index (an index
// without fingerprints needs no normalised text); its digests find the
// exact matches in each.
class ContentScanner::Impl {
public:
    Impl(std::vector<const LoadedIndex*> indexes, const ScanOptions& options, ContentForm form)
        : indexes_(std::move(indexes)), options_(options), form_(form) {
        if (std::any_of(indexes_.begin(), indexes_.end(),
                        [](const LoadedIndex* index) { return !index->exactMatchOnly(); })) {
            feed_.emplace(indexes_, options.minScore, options.explain);
        }
        pass_.emplace(form, passOptions(options, feed_ ? &*feed_ : nullptr));
    }

    void feed(const unsigned char* data, std::size_t length) { pass_->feed(data, length); }

    void feedText(const char* data, std::size_t length) {
        if (form_ != ContentForm::Extracted) {
            return;
        }
        if (options_.explain) {
            extractedText_.append(data, length);
        }
        pass_->feedText(data, length);
    }

    std::vector<ScanResult> finish() {
        PassedContent passed = pass_->finish();
        std::vector<ScanResult> results(indexes_.size());
        for (std::size_t i = 0; i < indexes_.size(); ++i) {
            const bool last = i + 1 == indexes_.size();
            resultOf(i, passed, results[i], last);
        }
        return results;
    }

private:
    // The last index's result takes what is kept for explaining; the
    // others' copy it.
    void resultOf(std::size_t i, PassedContent& passed, ScanResult& result, bool last) {
        const LoadedIndex& index = *indexes_[i];
        result.bytes = passed.bytes;
        result.encoding = passed.encoding;
        result.kind = result.binary() ? "binary" : "text";
        result.exact = index.matchDigest(toDigest(passed.digest));
        if (passed.prefixDigest && (form_ == ContentForm::Extracted || result.binary())) {
            appendNew(result.exact, index.matchDigest(toDigest(*passed.prefixDigest)));
        }
        if (result.binary()) {
            return;
        }
        if (form_ == ContentForm::Extracted) {
            // A document is found exactly by its bytes, as a host holding
            // the file finds it; its text serves the partial match.
            result.encoding = Encoding::Undecided;
        }
        if (feed_) {
            result.partial = feed_->matches(i);
            if (options_.explain && !result.partial.empty()) {
                const uint64_t end = form_ == ContentForm::Extracted ? extractedText_.size() : passed.bytes;
                feed_->explain(index, end, result.windows);
                result.lineFeeds = last ? std::move(passed.lineFeeds) : passed.lineFeeds;
            }
        }
        if (form_ == ContentForm::Extracted && !result.windows.empty()) {
            result.extractedText = last ? std::move(extractedText_) : extractedText_;
        }
    }

    const std::vector<const LoadedIndex*> indexes_;
    const ScanOptions& options_;
    const ContentForm form_;
    std::optional<PartialMatchFeed> feed_;
    std::optional<ContentPass> pass_;
    std::string extractedText_;
};

ContentScanner::ContentScanner(const LoadedIndex& index, const ScanOptions& options, ContentForm form)
    : impl_(std::make_unique<Impl>(std::vector<const LoadedIndex*>{&index}, options, form)) {}

ContentScanner::ContentScanner(const std::vector<const LoadedIndex*>& indexes, const ScanOptions& options,
                               ContentForm form)
    : impl_(std::make_unique<Impl>(indexes, options, form)) {}

ContentScanner::~ContentScanner() = default;

void ContentScanner::feed(const unsigned char* data, std::size_t length) { impl_->feed(data, length); }

void ContentScanner::feedText(const char* data, std::size_t length) { impl_->feedText(data, length); }

ScanResult ContentScanner::finish() { return std::move(impl_->finish().front()); }

std::vector<ScanResult> ContentScanner::finishEach() { return impl_->finish(); }

void labelResult(ScanResult& result, const ContentOrigin& origin, const ContentEnd& end) {
    result.error = end.error;
    result.note = end.note;
    if (end.cutShort) {
        // Its digest is of the part read, which may well be a registered
        // document's: the whole input is not that document.
        result.exact.clear();
    }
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
