#include "scan/ContentScanner.h"

#include <algorithm>
#include <optional>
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

// Bytes a window's excerpt may reach beyond it on either side, to end on
// whole words (even, so that a run of UTF-16 starts on a code unit).
constexpr uint64_t kKeptAround = 64;

// The content's bytes (or its extracted text) as they come, of which only
// runs around the matched windows are kept: the recent ones are held until
// the pass has found every window that may start in them.
class BytesAround {
public:
    void bytes(const char* data, std::size_t length) {
        recent_.append(data, length);
        fed_ += length;
    }

    // Keeps [from, to), which lies after what was released (to may lie
    // beyond what has come so far).
    void keep(uint64_t from, uint64_t to) { wanted_.emplace_back(std::max(from, recentBase_), to); }

    // No run to keep starts before `before` from now on: what is wanted
    // before it is kept, and the rest of the bytes before it let go.
    void release(uint64_t before) {
        before = std::min(before, fed_);
        settle(before);
        before &= ~uint64_t{3};
        if (before > recentBase_ + kReleasedBytes && before - recentBase_ >= recent_.size() / 2) {
            recent_.erase(0, static_cast<std::size_t>(before - recentBase_));
            recentBase_ = before;
        }
    }

    std::vector<KeptBytes> take() {
        settle(fed_);
        return std::move(runs_);
    }

private:
    static constexpr uint64_t kReleasedBytes = uint64_t{1} << 16;

    // The wanted bytes before `until` join the runs; what is wanted beyond
    // it stays wanted.
    void settle(uint64_t until) {
        std::sort(wanted_.begin(), wanted_.end());
        std::vector<std::pair<uint64_t, uint64_t>> later;
        for (const auto& [from, to] : wanted_) {
            const uint64_t stop = std::min(to, until);
            uint64_t at = runs_.empty() ? from : std::max(from, runs_.back().end());
            if (at < stop) {
                if (runs_.empty() || at > runs_.back().end()) {
                    runs_.push_back({at, std::string()});
                }
                runs_.back().bytes.append(recent_, static_cast<std::size_t>(at - recentBase_),
                                          static_cast<std::size_t>(stop - at));
            }
            if (to > until) {
                later.emplace_back(std::max(from, until), to);
            }
        }
        wanted_ = std::move(later);
    }

    std::string recent_;
    uint64_t recentBase_ = 0;
    uint64_t fed_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> wanted_;
    std::vector<KeptBytes> runs_;
};

// The matchers' consumer of a content's pass: the normalised text goes, as
// it comes, to the library's streamed partial match of every index that has
// fingerprints. With explain, the windows each index holds are found as the
// text passes too, over each piece and the units before it that a window
// still spans, and the bytes around them are kept; nothing is held whole.
class PartialMatchFeed : public TextConsumer {
public:
    PartialMatchFeed(const std::vector<const LoadedIndex*>& indexes, int minScore, bool explaining)
        : indexes_(indexes), explaining_(explaining) {
        states_.reserve(indexes.size());
        for (const LoadedIndex* index : indexes) {
            states_.emplace_back(
                index->exactMatchOnly()
                    ? nullptr
                    : initializePartialDocMatches(index->handle(), minScore, static_cast<uint32_t>(kPieceUnits)));
            if (!index->exactMatchOnly()) {
                spanned_ = std::max<std::size_t>(spanned_, index->statistics().windowLength);
            }
        }
        if (explaining_) {
            windows_.resize(indexes.size());
            nextWindow_.assign(indexes.size(), 0);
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
            recentText_.insert(recentText_.end(), fresh, fresh + count);
            for (std::size_t i = piece.fresh(); i < piece.count(); ++i) {
                recentOffsets_.push_back(piece.byteOffset(i));
            }
            findWindows(std::nullopt);
        }
    }

    void end(uint64_t end) override {
        if (explaining_) {
            findWindows(end);
        }
    }

    // The bytes the windows are kept around: the content's, or its
    // extracted text's.
    void bytes(const char* data, std::size_t length) {
        if (explaining_) {
            around_.bytes(data, length);
        }
    }

    // The partial matches of the index'th index; once each.
    std::vector<Match> matches(std::size_t index) {
        PartialMatchState* const state = states_[index].get();
        return state ? takeMatches(finalizePartialDocMatches(state)) : std::vector<Match>{};
    }

    // The windows of the text that the index'th index holds, in text order.
    std::vector<IndexedWindow> windows(std::size_t index) { return std::move(windows_[index]); }
    std::vector<KeptBytes> kept() { return around_.take(); }

private:
    // The windows each index holds among the recent units whose end is
    // known: every one but those that reach the last unit, until the text's
    // `end` says where that one ends.
    void findWindows(std::optional<uint64_t> end) {
        const std::size_t size = recentText_.size();
        for (std::size_t i = 0; i < indexes_.size(); ++i) {
            if (!states_[i]) {
                continue;
            }
            const LoadedIndex& index = *indexes_[i];
            const std::size_t n = index.statistics().windowLength;
            std::vector<IndexedWindow>& found = windows_[i];
            forEachIndexedWindow(*index.handle(), recentText_.data(), static_cast<uint32_t>(size),
                                 [&](uint32_t position, uint32_t record) {
                                     if (recentBase_ + position < nextWindow_[i] || (!end && position + n >= size)) {
                                         return;
                                     }
                                     const uint64_t start = recentOffsets_[position];
                                     const uint64_t stop = position + n < size ? recentOffsets_[position + n] : *end;
                                     found.push_back({record, start, stop});
                                     around_.keep(start > kKeptAround ? start - kKeptAround : 0, stop + kKeptAround);
                                 });
            nextWindow_[i] = std::max<uint64_t>(nextWindow_[i], recentBase_ + (size > n ? size - n : 0));
        }
        const std::size_t keep = std::min(size, spanned_);
        recentText_.erase(recentText_.begin(), recentText_.end() - static_cast<std::ptrdiff_t>(keep));
        recentOffsets_.erase(recentOffsets_.begin(), recentOffsets_.end() - static_cast<std::ptrdiff_t>(keep));
        recentBase_ += size - keep;
        if (!recentOffsets_.empty()) {
            const uint64_t first = recentOffsets_.front();
            around_.release(first > kKeptAround ? first - kKeptAround : 0);
        }
    }

    const std::vector<const LoadedIndex*>& indexes_;
    // One per index; none for an index without fingerprints.
    std::vector<std::unique_ptr<PartialMatchState, StateRelease>> states_;
    const bool explaining_;
    // With explain only: the latest normalised units (as many as the
    // longest window spans, between pieces), the byte offset each comes
    // from, and the position of the first in the whole text.
    std::size_t spanned_ = 0;
    std::vector<uint16_t> recentText_;
    std::vector<uint64_t> recentOffsets_;
    uint64_t recentBase_ = 0;
    // Per index: the windows found, and the position of the next window
    // not yet looked at.
    std::vector<std::vector<IndexedWindow>> windows_;
    std::vector<uint64_t> nextWindow_;
    BytesAround around_;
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

    void feed(const unsigned char* data, std::size_t length) {
        if (feed_ && form_ == ContentForm::Decoded) {
            feed_->bytes(reinterpret_cast<const char*>(data), length);
        }
        pass_->feed(data, length);
    }

    void feedText(const char* data, std::size_t length) {
        if (form_ != ContentForm::Extracted) {
            return;
        }
        if (feed_) {
            feed_->bytes(data, length);
        }
        pass_->feedText(data, length);
    }

    std::vector<ScanResult> finish() {
        PassedContent passed = pass_->finish();
        std::vector<ScanResult> results(indexes_.size());
        std::vector<KeptBytes> kept;
        if (feed_) {
            kept = feed_->kept();
        }
        for (std::size_t i = 0; i < indexes_.size(); ++i) {
            const bool last = i + 1 == indexes_.size();
            resultOf(i, passed, results[i], last);
            if (!results[i].windows.empty()) {
                results[i].kept = last ? std::move(kept) : kept;
            }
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
        result.windows1252From = passed.windows1252From;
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
                result.windows = feed_->windows(i);
                result.lineFeeds = last ? std::move(passed.lineFeeds) : passed.lineFeeds;
            }
        }
    }

    const std::vector<const LoadedIndex*> indexes_;
    const ScanOptions& options_;
    const ContentForm form_;
    std::optional<PartialMatchFeed> feed_;
    std::optional<ContentPass> pass_;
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
          origin_(origin),
          each_(each) {}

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

std::vector<KeptBytes> unitedRuns(std::vector<KeptBytes> runs, const std::vector<KeptBytes>& more) {
    runs.insert(runs.end(), more.begin(), more.end());
    std::sort(runs.begin(), runs.end(), [](const KeptBytes& a, const KeptBytes& b) { return a.start < b.start; });
    std::vector<KeptBytes> united;
    for (KeptBytes& run : runs) {
        if (united.empty() || run.start > united.back().end()) {
            united.push_back(std::move(run));
        } else if (run.end() > united.back().end()) {
            united.back().bytes.append(run.bytes, static_cast<std::size_t>(united.back().end() - run.start),
                                       std::string::npos);
        }
    }
    return united;
}

Digest digestOfText(const std::vector<uint16_t>& text) {
    TextDigest digest;
    digest.update(text.data(), text.size());
    return toDigest(digest.finish());
}

}  // namespace docindex::pipeline
