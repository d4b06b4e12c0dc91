/*
 * Scans a content against the shards of one index and joins what the shards found into the result
 * a scan of a single index would give. A walk feeds each content to a sink, which hands on one
 * part per shard. Parts can cross to another process as bytes through encodeShardPart and
 * decodeShardPart. The merging side loads the shards' manifests, checks that each part came from
 * the shard it is given for, then joins the parts content by content and reports them. The parts
 * must keep the shard order of the set and, within a shard, the order of the walk.
 */
#include "scan/ShardMerge.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "content/InputWalk.h"
#include "scan/LoadedIndex.h"
#include "scan/LoadedRecords.h"
#include "matching/TextDigest.h"

namespace docindex::pipeline {

namespace {

constexpr char kPartMagic[4] = {'V', 'B', 'S', 'P'};
// The highest encoding value decodeShardPart accepts. An enumerator added after this one would be
// refused until this bound moves with it.
constexpr uint8_t kLastEncoding = static_cast<uint8_t>(Encoding::Windows1252);

// Builds a part's bytes in memory. Integers have a fixed width and go lowest byte first, and every
// list or text is preceded by its count as 64 bits, so the bytes do not depend on the machine that
// wrote them. PartReader mirrors each method.
class PartWriter {
public:
    void raw(const void* data, std::size_t length) { out_.append(static_cast<const char*>(data), length); }
    void u8(uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
            u8(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void u64(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            u8(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void text(const std::string& value) {
        u64(value.size());
        raw(value.data(), value.size());
    }
    void matches(const std::vector<Match>& matches) {
        u64(matches.size());
        for (const Match& match : matches) {
            u32(match.document);
            // The cast keeps the bits of a negative score, and the reader casts them back: -1
            // travels as FF FF FF FF.
            u32(static_cast<uint32_t>(match.score));
        }
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads a part from bytes of unknown origin: every length is checked against
// what is left before anything is allocated for it.
class PartReader {
public:
    PartReader(const unsigned char* data, std::size_t length) : at_(data), end_(data + length) {}

    // Static, so that decodeShardPart can refuse bytes by checks of its own with the same error
    // type and wording.
    [[noreturn]] static void fail(const std::string& why) {
        throw ShardPartError("a shard's part cannot be read: " + why);
    }
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
    // The one place where the position moves, so this check bounds every read. The pointer
    // returned leads into the caller's buffer: nothing is copied, and it holds only as long as
    // that buffer does.
    const unsigned char* take(std::size_t length, const char* what) {
        if (length > left()) {
            fail(std::string("it ends in its ") + what);
        }
        const unsigned char* taken = at_;
        at_ += length;
        return taken;
    }
    uint8_t u8(const char* what) { return *take(1, what); }
    uint32_t u32(const char* what) {
        const unsigned char* bytes = take(4, what);
        uint32_t value = 0;
        // Starts at the highest byte, which was written last, and shifts it up as the lower ones
        // follow.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    uint64_t u64(const char* what) {
        const unsigned char* bytes = take(8, what);
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    // A count of items of `size` bytes each, which must all be there.
    std::size_t count(std::size_t size, const char* what) {
        const uint64_t n = u64(what);
        // Dividing what is left, rather than multiplying the count, keeps a huge count from
        // wrapping round and passing. With 50 bytes left and items of 20, 50 / 20 is 2, so a claim
        // of 3 items is refused. What callers allocate thus stays in proportion to the bytes
        // really received.
        if (n > left() / size) {
            fail(std::string("its ") + what + " claim " + std::to_string(n) + " items in " + std::to_string(left()) +
                 " bytes");
        }
        return static_cast<std::size_t>(n);
    }
    std::string text(const char* what) {
        const std::size_t n = count(1, what);
        const unsigned char* bytes = take(n, what);
        return std::string(reinterpret_cast<const char*>(bytes), n);
    }
    std::vector<Match> matches(const char* what) {
        std::vector<Match> matches(count(8, what));
        for (Match& match : matches) {
            match.document = u32(what);
            match.score = static_cast<int32_t>(u32(what));
        }
        return matches;
    }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

bool holds(const std::vector<Match>& matches, uint32_t document) {
    return std::any_of(matches.begin(), matches.end(), [&](const Match& m) { return m.document == document; });
}

// The path plays no part: a shard scanned from a copy elsewhere is still the same shard if its
// size and MD5 agree.
bool sameIdentity(const IndexFileIdentity& a, const IndexFileIdentity& b) {
    return a.bytes == b.bytes && a.md5 == b.md5;
}

// One content of a walk, read once and passed once through one scanner of
// every given shard at once; at its end, each shard's result is handed on,
// labelled as a scan of one index labels it.
class ShardedSink : public ContentSink {
public:
    // The indexes and the callback are kept by reference, so both must outlive the sink. The
    // origin is copied.
    ShardedSink(const std::vector<const LoadedIndex*>& indexes, const ScanOptions& options, const ContentOrigin& origin,
                bool digestBytes, const PartsDone& done)
        : indexes_(indexes),
          scanner_(indexes, options,
                   origin.format == extraction::Format::Plain ? ContentForm::Decoded : ContentForm::Extracted),
          origin_(origin),
          wholeDigest_(UINT64_MAX),
          digestBytes_(digestBytes),
          done_(done) {}

    void bytes(const unsigned char* data, std::size_t length) override {
        // Runs over the content's bytes as they arrive, beside the scanner's own work. Text that
        // comes through text() does not enter this digest.
        if (digestBytes_) {
            wholeDigest_.update(data, length);
        }
        scanner_.feed(data, length);
    }
    void text(const char* data, std::size_t length) override { scanner_.feedText(data, length); }
    void end(const ContentEnd& end) override {
        // One part per index even when the content failed: the parts then hold no matches but are
        // labelled and handed on all the same. The merging side needs this, since it pairs the
        // shards' parts by position.
        std::vector<ShardPart> parts(indexes_.size());
        if (end.error.empty()) {
            std::vector<ScanResult> results = scanner_.finishEach();
            Digest whole{};
            if (digestBytes_) {
                const Md5Digest digest = wholeDigest_.finish();
                std::copy(digest.begin(), digest.end(), whole.begin());
            }
            for (std::size_t i = 0; i < indexes_.size(); ++i) {
                parts[i].result = std::move(results[i]);
                if (digestBytes_) {
                    // Each index is asked about the same digest, and its answer stays beside the
                    // result rather than in it: mergedResult needs it to order exact matches
                    // across shards.
                    parts[i].whole = indexes_[i]->matchDigest(whole);
                }
            }
        }
        for (ShardPart& part : parts) {
            labelResult(part.result, origin_, end);
        }
        done_(parts);
    }

private:
    const std::vector<const LoadedIndex*>& indexes_;
    ContentScanner scanner_;
    ContentOrigin origin_;
    BinaryDigest wholeDigest_;
    const bool digestBytes_;
    const PartsDone& done_;
};

}  // namespace

std::unique_ptr<ContentSink> shardedSink(const std::vector<const LoadedIndex*>& indexes, const ScanOptions& options,
                                         const ContentOrigin& origin, bool digestBytes, const PartsDone& done) {
    return std::make_unique<ShardedSink>(indexes, options, origin, digestBytes, done);
}

// The order of the writes is the format: decodeShardPart reads the same fields in the same order,
// with no tags between them. A field added, moved or widened here needs the same change there and
// a new kShardPartLayout, or an older reader would misread the bytes instead of refusing them.
std::string encodeShardPart(const ShardPart& part) {
    const ScanResult& result = part.result;
    PartWriter out;
    out.raw(kPartMagic, sizeof kPartMagic);
    out.u32(kShardPartLayout);
    out.u64(part.shard.bytes);
    out.raw(part.shard.md5.data(), part.shard.md5.size());
    out.text(result.name);
    out.text(result.kind);
    out.text(result.container);
    out.text(result.error);
    out.text(result.note);
    out.u8(static_cast<uint8_t>(result.encoding));
    out.u64(result.bytes);
    out.matches(result.exact);
    out.matches(result.partial);
    out.matches(part.whole);
    out.u64(result.windows.size());
    for (const IndexedWindow& window : result.windows) {
        out.u32(window.record);
        out.u64(window.start);
        out.u64(window.end);
    }
    out.u64(result.lineFeeds.size());
    for (const uint64_t offset : result.lineFeeds) {
        out.u64(offset);
    }
    out.u64(result.kept.size());
    for (const KeptBytes& run : result.kept) {
        out.u64(run.start);
        out.text(run.bytes);
    }
    out.u64(result.windows1252From);
    return out.take();
}

ShardPart decodeShardPart(const unsigned char* data, std::size_t length) {
    PartReader in(data, length);
    // The length is tested first, so that the comparison does not read past a shorter input.
    if (length < sizeof kPartMagic || std::memcmp(data, kPartMagic, sizeof kPartMagic) != 0) {
        PartReader::fail("it is not one");
    }
    in.take(sizeof kPartMagic, "magic");
    // Read before anything else, because the meaning of all that follows depends on it.
    const uint32_t layout = in.u32("layout");
    if (layout != kShardPartLayout) {
        PartReader::fail("it is of layout " + std::to_string(layout) + ", and this build reads layout " +
                         std::to_string(kShardPartLayout) + " (a scanner of another version sent it)");
    }
    ShardPart part;
    ScanResult& result = part.result;
    part.shard.bytes = in.u64("shard");
    std::memcpy(part.shard.md5.data(), in.take(part.shard.md5.size(), "shard"), part.shard.md5.size());
    result.name = in.text("name");
    result.kind = in.text("kind");
    result.container = in.text("container");
    result.error = in.text("error");
    result.note = in.text("note");
    const uint8_t encoding = in.u8("encoding");
    // Checked before the cast, which would otherwise yield a value that is no enumerator.
    if (encoding > kLastEncoding) {
        PartReader::fail("its encoding " + std::to_string(encoding) + " is unknown");
    }
    result.encoding = static_cast<Encoding>(encoding);
    result.bytes = in.u64("size");
    result.exact = in.matches("exact matches");
    result.partial = in.matches("partial matches");
    part.whole = in.matches("whole-content matches");
    // 20 bytes a window: 4 for the record and 8 each for start and end.
    result.windows.resize(in.count(20, "windows"));
    for (IndexedWindow& window : result.windows) {
        window.record = in.u32("windows");
        window.start = in.u64("windows");
        window.end = in.u64("windows");
    }
    result.lineFeeds.resize(in.count(8, "line feeds"));
    for (uint64_t& offset : result.lineFeeds) {
        offset = in.u64("line feeds");
    }
    // Line numbers are found by binary search.
    if (!std::is_sorted(result.lineFeeds.begin(), result.lineFeeds.end())) {
        PartReader::fail("its line feeds are not in order");
    }
    // 16 bytes is the least a run takes, 8 for its start and 8 for its text's length. The text
    // itself is checked against what is left when it is read.
    result.kept.resize(in.count(16, "kept text"));
    for (std::size_t i = 0; i < result.kept.size(); ++i) {
        // The first test below catches a start so high that the run's end wraps round to a smaller
        // number. The second demands a gap between runs: after a run whose end() is 120, a start
        // of 120 is refused and 121 is accepted.
        result.kept[i].start = in.u64("kept text");
        result.kept[i].bytes = in.text("kept text");
        // Excerpts are found by binary search.
        if (result.kept[i].end() < result.kept[i].start ||
            (i > 0 && result.kept[i].start <= result.kept[i - 1].end())) {
            PartReader::fail("its kept text is not in order");
        }
    }
    result.windows1252From = in.u64("encoding");
    // Bytes left over mean that writer and reader disagree on the format or that something was
    // appended, so the whole part is refused.
    if (in.left() != 0) {
        PartReader::fail(std::to_string(in.left()) + " bytes follow its end");
    }
    return part;
}

// Joins one content's parts, one per shard, and empties them in doing so. There must be at least
// one. Name, encoding, size and the other facts about the content itself come from the first part,
// as every shard read the same content. A single part is returned as its scanner ordered it.
ScanResult mergedResult(std::vector<ShardPart>& parts) {
    ScanResult result = std::move(parts[0].result);
    if (parts.size() == 1) {
        return result;
    }
    std::vector<Match> whole = std::move(parts[0].whole);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        ScanResult& more = parts[i].result;
        result.exact.insert(result.exact.end(), more.exact.begin(), more.exact.end());
        result.partial.insert(result.partial.end(), more.partial.begin(), more.partial.end());
        result.windows.insert(result.windows.end(), more.windows.begin(), more.windows.end());
        whole.insert(whole.end(), parts[i].whole.begin(), parts[i].whole.end());
        // Kept only by a scanner whose shard matched something.
        if (result.lineFeeds.empty()) {
            // One list is enough, as each describes the same content, and appending them would
            // count its lines several times over. If the content has no line feeds, every list is
            // empty and so is the result.
            result.lineFeeds = std::move(more.lineFeeds);
        }
        // Each scanner kept the bytes around its own shard's windows.
        result.kept = unitedRuns(std::move(result.kept), more.kept);
    }
    // Documents that matched by the digest of the whole content come first, and the others keep
    // their order behind them. With exact matches 7 from the first shard and 12 from the second,
    // and 12 alone in the whole-content matches, the result is 12, 7.
    std::stable_partition(result.exact.begin(), result.exact.end(),
                          [&](const Match& match) { return holds(whole, match.document); });
    std::sort(result.partial.begin(), result.partial.end(),
              [](const Match& a, const Match& b) { return a.document < b.document; });
    std::sort(result.partial.begin(), result.partial.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
    // Each shard's windows were appended as a block, so they are put back in the order of the
    // input. Windows with the same start stay in shard order.
    std::stable_sort(result.windows.begin(), result.windows.end(),
                     [](const IndexedWindow& a, const IndexedWindow& b) { return a.start < b.start; });
    return result;
}

// What an open shard keeps between scans. The index is optional only because it is loaded after
// this object is made: open fills it before a ShardScanner exists, and scan relies on that.
class ShardScanner::Impl {
public:
    std::string path;
    IndexFileIdentity identity;
    std::optional<LoadedIndex> index;
    Normalization normalization = Normalization::None;
    std::size_t documents = 0;

    // The part common to scanning an input and scanning bytes in memory. The walk is given the
    // extraction settings and a factory that makes one sink per content. Sinks and factory refer
    // to locals of this call, so the walk must be finished with them when it returns.
    template <class Walk>
    void scan(const ScanOptions& given, const std::function<void(ShardPart&)>& each, Walk walk) const {
        ScanOptions options = given;
        // The shard's own normalisation replaces whatever the caller asked for, since the input's
        // text has to be treated as the indexed texts were to match them.
        options.normalization = normalization;
        const std::vector<const LoadedIndex*> indexes{&*index};
        const PartsDone done = [&](std::vector<ShardPart>& parts) {
            // There is one index, hence one part. It is stamped with the shard's identity, which
            // ShardSetNames::merge checks before it accepts the part.
            parts.front().shard = identity;
            each(parts.front());
        };
        // Only a binary limit gives a content two exact digests, whose order
        // over the shards the whole content's digest decides.
        walk(options.extraction, [&](const ContentOrigin& origin) {
            return shardedSink(indexes, options, origin, options.binaryLimit.has_value(), done);
        });
    }
};

// The number counts from 0, while the message counts from 1: for a set of 3 shards, number 3 is
// refused as shard 4. The file is compared with what the set records before its manifest and index
// are loaded, so a replaced shard is reported as such.
ShardScanner ShardScanner::open(const std::string& setPath, std::size_t number, int32_t binaryLimit) {
    const ShardSetFile set = readShardSet(setPath);
    if (number >= set.shards.size()) {
        throw std::runtime_error("the shard set " + setPath + " has " + std::to_string(set.shards.size()) +
                                 " shards, and shard " + std::to_string(number + 1) + " was asked for");
    }
    const ShardEntry& entry = set.shards[number];
    auto impl = std::make_unique<Impl>();
    impl->path = entry.path;
    try {
        impl->identity = identityOfFile(entry.path);
    } catch (const std::exception& error) {
        throw std::runtime_error("the shard set " + set.path + " names the shard " + entry.path +
                                 ", which cannot be read: " + error.what());
    }
    const std::string mismatch = shardMismatch(set, entry, impl->identity);
    if (!mismatch.empty()) {
        throw std::runtime_error(mismatch);
    }
    // Its manifest says how its texts were normalised; the names themselves
    // are the merging side's.
    DocumentNames names = DocumentNames::load(entry.manifestPath, entry.path, static_cast<uint32_t>(entry.records),
                                              true, &impl->identity);
    impl->normalization = names.normalization();
    impl->index.emplace(LoadedIndex::open(entry.path, binaryLimit));
    // Every part it gives is named by its manifest on the merging side.
    names.checkAgainst(recordsOf(*impl->index));
    impl->documents = names.documentCount();
    return ShardScanner(std::move(impl));
}

ShardScanner::ShardScanner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because Impl is complete only here, which its
// unique_ptr needs to delete it. A scanner that was moved from has no Impl, so its other methods
// must not be called.
ShardScanner::ShardScanner(ShardScanner&&) noexcept = default;
ShardScanner& ShardScanner::operator=(ShardScanner&&) noexcept = default;
ShardScanner::~ShardScanner() = default;

const std::string& ShardScanner::path() const { return impl_->path; }
const IndexFileIdentity& ShardScanner::identity() const { return impl_->identity; }
Normalization ShardScanner::normalization() const { return impl_->normalization; }
std::size_t ShardScanner::documentCount() const { return impl_->documents; }

// The callback gets one part per content, in the order of the walk, and may move from it. The
// parts gathered from one call form one shard's entry in what ShardSetNames::merge takes.
void ShardScanner::scan(const std::string& input, const ScanOptions& options,
                        const std::function<void(ShardPart& part)>& each) const {
    impl_->scan(options, each, [&](const ExtractionSettings& settings, const SinkFactory& open) {
        walkInput(input, settings, open);
    });
}

void ShardScanner::scanContent(const std::string& name, const unsigned char* data, std::size_t length,
                               const ScanOptions& options, const std::function<void(ShardPart& part)>& each) const {
    impl_->scan(options, each, [&](const ExtractionSettings& settings, const SinkFactory& open) {
        walkContent(name, data, length, settings, open);
    });
}

// Prepares the merging side: the names of all shards are gathered into one set, against which
// merge reports. Any manifest that fails to load or to join the others makes the whole set fail to
// open.
ShardSetNames ShardSetNames::open(const std::string& setPath) {
    ShardSetNames opened;
    opened.set_ = readShardSet(setPath);
    const ShardSetFile& set = opened.set_;
    for (const ShardEntry& entry : set.shards) {
        // The manifest must describe the shard the set records; that the
        // shard on disk is that one is checked where it is loaded.
        DocumentNames names = DocumentNames::load(entry.manifestPath, entry.path, static_cast<uint32_t>(entry.records),
                                                  true, &entry.identity);
        try {
            opened.names_.merge(std::move(names));
        } catch (const std::exception& error) {
            throw std::runtime_error("the shard " + entry.path + " does not belong with the other shards of " +
                                     set.path + ": " + error.what());
        }
    }
    // A last check on the total, which would show a set file and manifests that fit one by one but
    // do not add up.
    if (opened.names_.documentCount() != set.documents) {
        throw std::runtime_error("the shard set " + set.path + " records " + std::to_string(set.documents) +
                                 " documents, and its shards' manifests name " +
                                 std::to_string(opened.names_.documentCount()));
    }
    return opened;
}

// Takes parts[s][c], the part of shard s for content c, and moves them out. Every check comes
// before the first call of the handler, so when this throws, nothing has been reported for the
// input.
void ShardSetNames::merge(const std::string& input, std::vector<std::vector<ShardPart>>& parts, std::size_t top,
                          const ReportHandler& each) const {
    if (parts.size() != set_.shards.size()) {
        throw ShardPartError("the parts of " + std::to_string(parts.size()) + " shards were given for the shard set " +
                             set_.path + " of " + std::to_string(set_.shards.size()));
    }
    // A difference is only noted here and acted on after the loop, so that a part from the wrong
    // shard or a missing one in a later entry still throws instead of passing for a changed input.
    bool same = true;
    for (std::size_t s = 0; s < parts.size(); ++s) {
        const ShardEntry& entry = set_.shards[s];
        for (const ShardPart& part : parts[s]) {
            if (!sameIdentity(part.shard, entry.identity)) {
                throw ShardPartError("a part given as one of the shard " + entry.path + " of " + set_.path +
                                     " was found by an index of " + std::to_string(part.shard.bytes) +
                                     " bytes with MD5 " + hexOf(part.shard) + ", not by that shard");
            }
        }
        if (parts[s].empty()) {
            throw ShardPartError("the shard " + entry.path + " gave no part for " + input);
        }
        // Without the same count, comparing names would run past the shorter list: with 2 parts
        // from the first shard and 3 from this one, parts[0][2] does not exist.
        if (parts[s].size() != parts[0].size()) {
            same = false;
            continue;
        }
        for (std::size_t c = 0; c < parts[s].size(); ++c) {
            same = same && parts[s][c].result.name == parts[0][c].result.name;
        }
    }
    if (!same) {
        // Each shard read the input itself, and did not find the same
        // contents in it.
        ScanResult result;
        // One failed result stands for the whole input, as the parts cannot be paired content by
        // content.
        result.name = input;
        result.error = "it changed while it was read once per shard";
        each(input, result, reportOf(result, names_, top));
        return;
    }
    // Reused for every content: each slot is assigned anew before mergedResult empties it again.
    std::vector<ShardPart> column(parts.size());
    for (std::size_t c = 0; c < parts[0].size(); ++c) {
        for (std::size_t s = 0; s < parts.size(); ++s) {
            column[s] = std::move(parts[s][c]);
        }
        const ScanResult result = mergedResult(column);
        // The report is made after the merge, so the limit holds over all shards together: a top
        // of 5 with 3 shards gives at most 5 documents, not 15.
        each(input, result, reportOf(result, names_, top));
    }
}

}  // namespace docindex::pipeline
