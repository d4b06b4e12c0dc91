#include "build/Registration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "index/IndexFormat.h"
#include "base/RunParts.h"
#include "content/ContentDecoder.h"
#include "content/ContentPass.h"
#include "base/FolderWalk.h"
#include "base/InputFiles.h"
#include "content/InputWalk.h"
#include "base/JsonText.h"
#include "matching/TextDigest.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestWriter.h"
#include "catalog/OwnFiles.h"
#include "base/OrderedWork.h"
#include "catalog/ShardSet.h"
#include "base/OutputSteps.h"
#include "base/TemporaryFile.h"

namespace fs = std::filesystem;

namespace docindex::pipeline {

namespace {

using Salt = std::array<unsigned char, kSaltLength>;

Salt readSalt(const std::string& path) {
    std::vector<unsigned char> content;
    const std::string reason = readWholeFile(path, content);
    if (!reason.empty()) {
        throw std::runtime_error("cannot read the salt file " + path + ": " + reason);
    }
    if (content.size() != Salt().size()) {
        throw std::runtime_error("the salt file " + path + " holds " + std::to_string(content.size()) +
                                 " bytes; a salt is exactly " + std::to_string(kSaltLength) + " bytes");
    }
    Salt salt{};
    std::copy(content.begin(), content.end(), salt.begin());
    return salt;
}

Salt freshSalt() {
    std::random_device source;
    Salt salt{};
    for (std::size_t i = 0; i < salt.size(); i += 4) {
        const uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            salt[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    return salt;
}

IndexSettings settingsFor(const BuildOptions& options) {
    IndexSettings settings;
    settings.windowLength = static_cast<uint16_t>(options.windowLength);
    settings.selectionThreshold = options.threshold
                                      ? static_cast<int32_t>(*options.threshold)
                                      : thresholdForSampling(options.sampling.value_or(kDefaultSampling));
    settings.partialMatching = !options.exactOnly;
    if (!options.saltFile.empty()) {
        settings.salt = readSalt(options.saltFile);
    } else if (options.salted) {
        settings.salt = freshSalt();
    }
    return settings;
}

struct Inputs {
    std::vector<std::string> files;
    std::vector<SkippedInput> skipped;
    std::size_t unreadable = 0;
    std::size_t ownFiles = 0;
};

// Runs each(i) for every i below `count` on up to `threads` threads (the
// calling one among them), a thread for every `perThread` items at least;
// each(i) must touch only what belongs to i.
template <class Each>
void forEachOnThreads(std::size_t count, std::size_t threads, const Each& each, std::size_t perThread = 64) {
    const std::size_t parts = std::max<std::size_t>(1, std::min(threads, count / perThread + 1));
    runParts(parts, [&](std::size_t part) {
        for (std::size_t i = part; i < count; i += parts) {
            each(i);
        }
    });
}

// Collects the files to register in their order. Which of the files found
// in folders docindex wrote (which means opening each) is asked of all of
// them at the end, on several threads, and the results are put back in the
// order they were found.
class InputCollector {
public:
    InputCollector(Inputs& inputs, BuildObserver& observer, const OwnFiles& ownFiles)
        : inputs_(inputs), observer_(observer), ownFiles_(ownFiles) {}

    void unreadable(const std::string& path, const std::string& reason) {
        observer_.unreadable(path, reason);
        found_.push_back({path, false, true, reason});
    }

    // Decides the files found, in order, and hands them to the inputs.
    void finish(std::size_t threads) {
        forEachOnThreads(found_.size(), threads, [&](std::size_t i) {
            Found& entry = found_[i];
            if (!entry.unreadable && !entry.named) {
                entry.reason = ownFiles_.reasonToSkip(entry.path);
            }
        });
        for (Found& entry : found_) {
            if (entry.unreadable) {
                inputs_.skipped.push_back({std::move(entry.path), std::move(entry.reason)});
                ++inputs_.unreadable;
            } else if (entry.reason.empty()) {
                inputs_.files.push_back(std::move(entry.path));
            } else {
                inputs_.skipped.push_back({std::move(entry.path), std::move(entry.reason)});
                ++inputs_.ownFiles;
            }
        }
        found_.clear();
    }

    // A file named on its own is registered whatever it is (the user chose
    // it); one found in a folder is not when docindex wrote it.
    void collect(const std::string& path) {
        FolderWalk walk(path);
        WalkedPath found;
        while (walk.next(found)) {
            switch (found.kind) {
                case WalkedPath::Kind::File:
                    found_.push_back({std::move(found.path), found.named, false, {}});
                    break;
                case WalkedPath::Kind::Other:
                    unreadable(found.path, "not a regular file or directory");
                    break;
                case WalkedPath::Kind::Unreadable:
                    unreadable(found.path, found.reason);
                    break;
            }
        }
    }

private:
    // A file, or an input that cannot be read (with its reason), as found.
    struct Found {
        std::string path;
        bool named;
        bool unreadable;
        // Why it is not registered; empty for a file that is.
        std::string reason;
    };

    Inputs& inputs_;
    BuildObserver& observer_;
    const OwnFiles& ownFiles_;
    std::vector<Found> found_;
};

std::string canonicalOf(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// The same file reached twice (a link beside its target, or a folder named
// twice) is registered once, under the path that is not a link where there
// is one, so that GPL-3 rather than a GPL link to it shows. Maps every other
// path of such a file to the one registered.
//
// Paths with the same canonical path are one file, with one device and
// inode: only paths that share those (a link and its target, hard links, a
// path named twice) have their canonical paths resolved, and a path that
// cannot be looked up stands for itself, as its canonical path would.
std::map<std::string, std::string> representativesOf(const std::vector<std::string>& files, std::size_t threads) {
    std::vector<std::optional<FileKey>> keys(files.size());
    forEachOnThreads(files.size(), threads, [&](std::size_t i) { keys[i] = keyOf(files[i]); });
    std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> byKey;
    std::map<std::string, std::vector<std::size_t>> unknown;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (keys[i]) {
            byKey[{keys[i]->device, keys[i]->inode}].push_back(i);
        } else {
            unknown[files[i]].push_back(i);
        }
    }
    std::map<std::string, std::string> representativeOf;
    const auto group = [&](const std::vector<std::size_t>& members, bool resolve) {
        if (members.size() < 2) {
            return;
        }
        std::vector<std::string> canonical;
        canonical.reserve(members.size());
        std::map<std::string, std::string> chosen;
        for (const std::size_t i : members) {
            const std::string& path = files[i];
            canonical.push_back(resolve ? canonicalOf(path) : path);
            auto [where, fresh] = chosen.emplace(canonical.back(), path);
            std::error_code error;
            if (!fresh && fs::is_symlink(where->second, error) && !fs::is_symlink(path, error)) {
                where->second = path;
            }
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
            const std::string& representative = chosen[canonical[k]];
            if (representative != files[members[k]]) {
                representativeOf[files[members[k]]] = representative;
            }
        }
    };
    for (const auto& [key, members] : byKey) {
        group(members, true);
    }
    for (const auto& [path, members] : unknown) {
        group(members, true);
    }
    return representativeOf;
}

// The whole-content digest stays on the document's own record, once; a
// section's record has a digest of its own (sectionDigestOf).
WrittenDocument sectionRecord(const Md5Digest& documentDigest, uint32_t number, std::vector<int32_t> fingerprints) {
    WrittenDocument record;
    record.documentNumber = number;
    // Size 0: a section adds nothing to the content sizes a profile has.
    record.contentSize = 0;
    record.digest = sectionDigestOf(documentDigest, number);
    record.fingerprints = std::move(fingerprints);
    return record;
}

// A selected window of a text as a build keeps it: its fingerprint and the
// byte offsets (in the file, or in the extracted text of a document format)
// where it starts and where the character after it starts.
struct KeptWindow {
    int32_t fingerprint;
    uint64_t start;
    uint64_t end;
};

// The writer's consumer of a text's pass: selects its windows a piece at a
// time and keeps each with the bytes it covers, so that no text is held
// whole. A piece carries the last N - 1 units of the one before, where the
// windows that end in it start.
class WindowSelection : public TextConsumer {
public:
    explicit WindowSelection(const IndexWriter& selector)
        : selector_(selector), windowLength_(selector.settings().windowLength) {
        windows_.swap(spareWindows());
        windows_.clear();
    }
    // The kept windows' room goes back to the thread's spare: a build
    // selects the windows of thousands of small texts on each thread, and a
    // fresh list for each grew, doubling by doubling, into pages touched
    // for the first time (a tenth of a one-thread build went to that). A
    // list a large text grew past what small ones need is let go.
    ~WindowSelection() {
        std::vector<KeptWindow>& spare = spareWindows();
        if (windows_.capacity() > spare.capacity() && windows_.capacity() * sizeof(KeptWindow) <= kSpareBytes) {
            windows_.clear();
            windows_.swap(spare);
        }
    }
    WindowSelection(const WindowSelection&) = delete;
    WindowSelection& operator=(const WindowSelection&) = delete;

    // What the pass must carry from piece to piece.
    std::size_t carried() const { return windowLength_ > 0 ? windowLength_ - 1 : 0; }

    void piece(const TextPiece& piece) override {
        // A window left open ends where the unit after it starts, which is
        // in this piece unless the text ends first.
        const uint64_t after = piece.base() + piece.count();
        while (openFirst_ < open_.size() && openEnds_[openFirst_] < after) {
            windows_[open_[openFirst_]].end =
                piece.byteOffset(static_cast<std::size_t>(openEnds_[openFirst_] - piece.base()));
            ++openFirst_;
        }
        if (openFirst_ == open_.size()) {
            open_.clear();
            openEnds_.clear();
            openFirst_ = 0;
        }
        std::vector<SelectedWindow>& selected = scratch();
        selector_.selectedWindows(piece.units(), piece.count(), selected);
        for (const SelectedWindow& window : selected) {
            const std::size_t at = window.position;
            const std::size_t next = at + windowLength_;
            KeptWindow kept{window.fingerprint, piece.byteOffset(at), 0};
            if (next < piece.count()) {
                kept.end = piece.byteOffset(next);
            } else {
                open_.push_back(windows_.size());
                openEnds_.push_back(piece.base() + next);
            }
            windows_.push_back(kept);
        }
    }
    // A window that ends with the text ends where the text does.
    void end(uint64_t end) override {
        for (std::size_t k = openFirst_; k < open_.size(); ++k) {
            windows_[open_[k]].end = end;
        }
        open_.clear();
        openEnds_.clear();
        openFirst_ = 0;
    }

    // The text's selected windows, in text order.
    const std::vector<KeptWindow>& windows() const { return windows_; }

private:
    // The windows one piece selects: the thread's own buffer, used again
    // piece after piece and text after text.
    static std::vector<SelectedWindow>& scratch() {
        thread_local std::vector<SelectedWindow> selected;
        return selected;
    }
    static std::vector<KeptWindow>& spareWindows() {
        thread_local std::vector<KeptWindow> spare;
        return spare;
    }
    static constexpr std::size_t kSpareBytes = std::size_t{1} << 20;

    const IndexWriter& selector_;
    const std::size_t windowLength_;
    std::vector<KeptWindow> windows_;
    // Windows whose end is not known yet (it is the next unit's offset),
    // and the position of that unit, from openFirst_ on.
    std::vector<std::size_t> open_;
    std::vector<uint64_t> openEnds_;
    std::size_t openFirst_ = 0;
};

// The writer's consumer of a text's pass for a build without sections:
// gathers the selected windows with their rolling hashes, cut down to the
// record's limit as they come, so that a text of any length holds a few
// records' worth of windows.
class RecordSelection : public TextConsumer {
public:
    explicit RecordSelection(const IndexWriter& selector)
        : selector_(selector), limit_(selector.settings().maxFingerprintsPerDocument) {}

    std::size_t carried() const {
        const std::size_t windowLength = selector_.settings().windowLength;
        return windowLength > 0 ? windowLength - 1 : 0;
    }

    void piece(const TextPiece& piece) override {
        selector_.rankWindows(piece.units(), piece.count(), windows_);
        if (windows_.fingerprints.size() > 4 * limit_) {
            IndexWriter::keepLowest(windows_, limit_);
        }
    }

    // The text's one record, as IndexWriter::addText would make it.
    std::vector<int32_t> fingerprints() const { return selector_.recordFingerprints(windows_); }

private:
    const IndexWriter& selector_;
    const std::size_t limit_;
    RankedWindows windows_;
};

ContentForm formOf(const ContentOrigin& origin) {
    return origin.format == extraction::Format::Plain ? ContentForm::Decoded : ContentForm::Extracted;
}

// One content of a walk, taken through the content pass as it arrives (with
// a selector, its windows selected: with their byte offsets, or for one
// record only) and handed to `done` at its end.
class CollectingSink : public ContentSink {
public:
    using Done = std::function<void(CollectingSink&, const ContentEnd&)>;
    CollectingSink(const ContentOrigin& origin, EncodingChoice encoding, Normalization normalization,
                   const IndexWriter* selector, const Done& done, bool oneRecord = false)
        : origin_(origin),
          selection_(oneRecord ? nullptr : selectionFor(selector)),
          record_(oneRecord && selector != nullptr ? std::make_unique<RecordSelection>(*selector) : nullptr),
          pass_(formOf(origin), passOptions(encoding, normalization, selection_.get(), record_.get())),
          done_(done) {}

    void bytes(const unsigned char* data, std::size_t length) override { pass_.feed(data, length); }
    void text(const char* data, std::size_t length) override { pass_.feedText(data, length); }
    void end(const ContentEnd& end) override { done_(*this, end); }

    const ContentOrigin& origin() const { return origin_; }
    uint64_t size() const { return pass_.bytes(); }
    // Ends the content's pass.
    PassedContent finish() { return pass_.finish(); }
    // With a selector, after finish.
    const std::vector<KeptWindow>& windows() const {
        static const std::vector<KeptWindow> none;
        return selection_ ? selection_->windows() : none;
    }
    // With a selector for one record, after finish.
    std::vector<int32_t> recordFingerprints() const {
        return record_ ? record_->fingerprints() : std::vector<int32_t>();
    }

private:
    static std::unique_ptr<WindowSelection> selectionFor(const IndexWriter* selector) {
        return selector != nullptr ? std::make_unique<WindowSelection>(*selector) : nullptr;
    }
    static ContentPassOptions passOptions(EncodingChoice encoding, Normalization normalization,
                                          WindowSelection* selection, RecordSelection* record) {
        ContentPassOptions options;
        options.encoding = encoding;
        options.normalization = normalization;
        if (record != nullptr) {
            // One record has no byte offsets to tell.
            options.consumer = record;
            options.carried = record->carried();
            return options;
        }
        options.consumer = selection;
        options.carried = selection != nullptr ? selection->carried() : 0;
        options.offsets = selection != nullptr;
        return options;
    }

    ContentOrigin origin_;
    // Declared before the pass that feeds them.
    std::unique_ptr<WindowSelection> selection_;
    std::unique_ptr<RecordSelection> record_;
    ContentPass pass_;
    const Done& done_;
};

// Where a build's records go: one index, or shards that each take whole
// documents, in registration order, until the next one would take a shard
// past its limit of documents or of file bytes. A document's records (its
// own and its sections') all go into its shard, so that its best section is
// found where the document is. Without limits everything goes into the one
// index, exactly as a build without shards writes it.
class Shards {
public:
    Shards(const IndexSettings& settings, std::size_t maxDocuments, uint64_t maxBytes)
        : settings_(settings), maxDocuments_(maxDocuments), maxBytes_(maxBytes), selector_(settings) {
        open();
    }

    bool sharded() const { return maxDocuments_ != 0 || maxBytes_ != 0; }

    // The shard of the next document, whose records take `bytes` bytes of
    // an index file.
    std::size_t place(uint64_t bytes) {
        const Shard& current = shards_.back();
        const bool full = current.documents > 0 &&
                          ((maxDocuments_ != 0 && current.documents >= maxDocuments_) ||
                           (maxBytes_ != 0 && current.bytes + bytes > maxBytes_));
        if (full) {
            open();
        }
        ++shards_.back().documents;
        shards_.back().bytes += bytes;
        return shards_.size() - 1;
    }
    // Whether a document of `bytes` bytes of records takes a shard past the
    // byte limit on its own.
    bool tooLargeAlone(uint64_t bytes) const { return maxBytes_ != 0 && headerBytes() + bytes > maxBytes_; }
    uint64_t maxBytes() const { return maxBytes_; }

    std::size_t count() const { return shards_.size(); }
    IndexWriter& writer(std::size_t shard) { return shards_[shard].writer; }
    // Every shard has the same settings: one writer selects every text's
    // windows (and stays where it is while shards are added).
    const IndexWriter& selector() const { return selector_; }

private:
    struct Shard {
        IndexWriter writer;
        std::size_t documents;
        uint64_t bytes;
    };

    // The header's eight words, and the salt of a salted index.
    uint64_t headerBytes() const { return 8 * kWordLength + (settings_.salt ? kSaltLength : 0); }
    void open() { shards_.push_back(Shard{IndexWriter(settings_), 0, headerBytes()}); }

    const IndexSettings settings_;
    const std::size_t maxDocuments_;
    const uint64_t maxBytes_;
    const IndexWriter selector_;
    // A deque: a writer stays where it is while shards are added.
    std::deque<Shard> shards_;
};

// What a record takes in an index file: its fixed part, and a word per fingerprint.
uint64_t recordBytes(std::size_t records, std::size_t fingerprints) {
    return kMinimumRecordLength * static_cast<uint64_t>(records) + kWordLength * static_cast<uint64_t>(fingerprints);
}

// A content made ready to be registered: all that can be known of it
// without the contents registered before it, worked out on any thread. What
// depends on them (its number, its shard, whether its content was
// registered already, what the observer is told) is left to the Registrar,
// which takes prepared contents one at a time, in input order.
struct PreparedContent {
    ContentOrigin origin;
    ContentEnd end;
    uint64_t size = 0;
    Encoding encoding = Encoding::Undecided;
    Md5Digest digest{};
    // Registered by its bytes only.
    bool binary = false;
    std::size_t codeUnits = 0;
    // How many windows it has selected (without sections, how many its
    // record keeps).
    std::size_t windows = 0;
    // The fingerprints of its selected windows, in text order; empty when
    // they are cut into sections.
    std::vector<int32_t> fingerprints;
    // A text whose windows do not fit one record: its sections, each a run
    // of consecutive windows with the bytes they cover. Cut here, on the
    // preparing thread, so that registering a long text copies nothing.
    struct Section {
        uint64_t start;
        uint64_t end;
        std::vector<int32_t> fingerprints;
    };
    std::vector<Section> sections;
};

// Reads, decodes, digests and normalises contents and selects their
// windows: work that depends on each content alone, so that several threads
// may prepare different inputs at once. A text is kept decoded only while it
// is prepared; what is handed on holds its fingerprints, not its text.
class Preparer {
public:
    using Each = std::function<void(PreparedContent)>;

    // `selector` selects every text's windows (its selectedWindows may be
    // called from several threads at once: it keeps no state).
    Preparer(const BuildOptions& options, const IndexWriter& selector) : options_(options), selector_(selector) {}

    // Every content of a file, its members before itself; a file passes
    // through in pieces: a binary one is only digested, so a binary of any
    // size costs no memory.
    void prepareFile(const std::string& path, const Each& each) const {
        walkInput(path, options_.extraction, sinks(each));
    }
    void prepareContent(const std::string& name, const std::vector<unsigned char>& content, const Each& each) const {
        walkContent(name, content.data(), content.size(), options_.extraction, sinks(each));
    }

private:
    SinkFactory sinks(const Each& each) const {
        auto done = std::make_shared<CollectingSink::Done>(
            [this, &each](CollectingSink& content, const ContentEnd& end) { each(prepare(content, end)); });
        // An index without fingerprints needs no normalised text.
        const IndexWriter* selector = selector_.settings().partialMatching ? &selector_ : nullptr;
        return [this, done, selector](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
            return std::make_unique<CollectingSink>(origin, options_.encoding, options_.normalization, selector, *done,
                                                    options_.noSections);
        };
    }

    PreparedContent prepare(CollectingSink& content, const ContentEnd& end) const {
        const ContentOrigin& origin = content.origin();
        PreparedContent prepared;
        prepared.origin = origin;
        prepared.end = end;
        if (!end.error.empty()) {
            return prepared;
        }
        if (end.cutShort) {
            // A part of it is none of its content: it is not registered.
            prepared.end.error = end.note;
            prepared.end.note.clear();
            return prepared;
        }
        prepared.size = content.size();
        // Neither registered (Registrar::registerPrepared says why).
        if (prepared.size > std::numeric_limits<uint32_t>::max() || prepared.size == 0) {
            return prepared;
        }
        const PassedContent passed = content.finish();
        prepared.encoding = passed.encoding;
        prepared.digest = passed.digest;
        const bool plain = origin.format == extraction::Format::Plain;
        // An archive is matched by its bytes only; its members are documents
        // of their own.
        prepared.binary = prepared.encoding == Encoding::Binary || !(plain || extraction::hasText(origin.format));
        if (!prepared.binary) {
            prepared.codeUnits = passed.codeUnits;
            prepareText(content, prepared);
        }
        return prepared;
    }

    void prepareText(const CollectingSink& content, PreparedContent& prepared) const {
        const IndexSettings& settings = selector_.settings();
        if (!settings.partialMatching) {
            return;
        }
        if (options_.noSections) {
            // The manifest counts the fingerprints the record keeps.
            prepared.fingerprints = content.recordFingerprints();
            prepared.windows = prepared.fingerprints.size();
            return;
        }
        const std::vector<KeptWindow>& windows = content.windows();
        prepared.windows = windows.size();
        const std::size_t perRecord = settings.maxFingerprintsPerDocument;
        if (windows.size() <= perRecord) {
            prepared.fingerprints.reserve(windows.size());
            for (const KeptWindow& window : windows) {
                prepared.fingerprints.push_back(window.fingerprint);
            }
            return;
        }
        // Sections of equal size: cut every 255 windows, the last section
        // could hold a handful, and one common sentence would then score
        // that document 100. A section spans the bytes from its first
        // window's start to its last window's end.
        // In 64 bits: the products pass a 32-bit size_t from about a million
        // windows on (a text of a few MiB).
        const std::size_t count = (windows.size() + perRecord - 1) / perRecord;
        const uint64_t total = windows.size();
        for (std::size_t k = 0; k < count; ++k) {
            const auto first = static_cast<std::size_t>(total * k / count);
            const auto last = static_cast<std::size_t>(total * (k + 1) / count - 1);
            PreparedContent::Section section{windows[first].start, windows[last].end, {}};
            section.fingerprints.reserve(last + 1 - first);
            for (std::size_t w = first; w <= last; ++w) {
                section.fingerprints.push_back(windows[w].fingerprint);
            }
            prepared.sections.push_back(std::move(section));
        }
    }

    const BuildOptions& options_;
    const IndexWriter& selector_;
};

// Whether a name is UTF-8 throughout, as the manifest's JSON holds it.
bool isUtf8(const std::string& name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(
        std::min<std::size_t>(name.size(), static_cast<std::size_t>(std::numeric_limits<int32_t>::max())));
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

constexpr const char* kNameNotUtf8 =
    "its name is not UTF-8: the manifest names it with U+FFFD for each byte that is not";

// An MD5 digest's first eight bytes are as well spread as any hash of it.
struct DigestHash {
    std::size_t operator()(const Md5Digest& digest) const {
        uint64_t word;
        std::memcpy(&word, digest.data(), sizeof word);
        return static_cast<std::size_t>(word ^ (word >> 32));
    }
};

// Why a path was not registered as a file of its own, for the summary: it
// reached the file registered under `representative` through a symbolic
// link (itself one, or a folder on its way), or it names that file again (a
// folder named twice, "./a" beside "a"). Hard links are files of their own.
void countDuplicate(const std::string& path, const std::string& representative, BuildSummary& summary) {
    ++summary.duplicates;
    std::error_code error;
    const fs::path named = fs::absolute(path, error).lexically_normal();
    if (path != representative && named != fs::absolute(representative, error).lexically_normal()) {
        ++summary.linkedDuplicates;
    }
}

// How far the preparing threads run ahead of registration: a few files per
// thread, and a few contents of one file (an archive's members) while an
// earlier file is registered. Prepared contents hold fingerprints only, and
// a text being prepared is held a chunk at a time, so this bounds a build's
// memory by a constant times the threads, besides the fingerprints
// themselves, whatever the size of its files.
OrderedLimits preparedLimits(std::size_t threads) { return OrderedLimits{2 * threads, 16}; }

// Registers each file under the next record number, and lists it for the
// manifest. A text whose selected windows do not fit one record's
// fingerprint list becomes a document record (its digest and size)
// followed by section records of consecutive windows: a document's score is
// the share of one record's fingerprints, so a short excerpt of a long text
// can only score high against a section of about its own length.
class Registrar {
public:
    Registrar(Shards& shards, const BuildOptions& options, Inputs& inputs, BuildSummary& summary,
              BuildObserver& observer)
        : shards_(shards), options_(options), inputs_(inputs), summary_(summary), observer_(observer),
          preparer_(options, shards.selector()) {}

    // The files are prepared by options.threads threads and registered here
    // in their order, so that the index and manifest are the same for any
    // number of threads.
    void registerAll() {
        const std::vector<std::string>& files = inputs_.files;
        const std::size_t threads = threadsFor(options_.threads);
        const auto representativeOf = representativesOf(files, threads);
        observer_.registering(files.size());
        // Which paths are prepared: a path reached twice (in a folder, and
        // named itself) is one file.
        std::vector<std::size_t> prepared;
        {
            std::unordered_set<std::string_view> registered(2 * files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (representativeOf.count(files[i]) == 0 && registered.insert(files[i]).second) {
                    prepared.push_back(i);
                }
            }
        }
        // The next file to tell the observer of; the files before a prepared
        // one that are not prepared are skipped in their turn.
        std::size_t next = 0;
        std::unordered_set<std::string_view> registered(2 * files.size());
        const auto reach = [&](std::size_t file) {
            for (; next <= file && next < files.size(); ++next) {
                const std::string& path = files[next];
                observer_.progress(next, path);
                if (const auto other = representativeOf.find(path); other != representativeOf.end()) {
                    inputs_.skipped.push_back({path, "same file as " + other->second});
                    countDuplicate(path, other->second, summary_);
                } else if (!registered.insert(path).second) {
                    inputs_.skipped.push_back({path, "same file as " + path});
                    countDuplicate(path, path, summary_);
                }
            }
        };
        runInOrder<PreparedContent>(
            prepared.size(), threads, preparedLimits(threads),
            [&](std::size_t p, const std::function<void(PreparedContent)>& emit) {
                preparer_.prepareFile(files[prepared[p]], emit);
            },
            [&](std::size_t p, PreparedContent& content) {
                reach(prepared[p]);
                registerWhole(content);
            });
        reach(files.size());
        registerSections();
        observer_.registered();
    }

    const std::vector<ManifestEntry>& documents() const { return documents_; }
    // The entries, leaving none.
    std::vector<ManifestEntry> takeDocuments() {
        std::vector<ManifestEntry> taken;
        taken.swap(documents_);
        return taken;
    }

    // The manifest entries of each shard's documents, in number order; the
    // registrar's own list is left empty.
    std::vector<nlohmann::ordered_json> documentsByShard() {
        std::vector<nlohmann::ordered_json> byShard(shards_.count(), nlohmann::ordered_json::array());
        for (std::size_t d = 0; d < documents_.size(); ++d) {
            byShard[shardOf_[d]].push_back(manifestEntryJson(documents_[d]));
        }
        documents_.clear();
        return byShard;
    }

    // Registers a content held in memory under a name.
    void registerContent(const std::string& path, const std::vector<unsigned char>& content) {
        preparer_.prepareContent(path, content, [this](PreparedContent prepared) { registerWhole(prepared); });
    }

    void registerSections() {
        for (PendingSection& section : sections_) {
            const uint32_t number = nextNumber_++;
            documents_[section.document].sections.push_back(
                {number, section.start, section.end, section.fingerprints.size()});
            shards_.writer(section.shard).addDocument(sectionRecord(section.digest, number, std::move(section.fingerprints)));
            ++summary_.sections;
        }
        sections_.clear();
    }

private:
    void unreadable(const std::string& path, const std::string& reason) {
        observer_.unreadable(path, reason);
        inputs_.skipped.push_back({path, reason});
        ++inputs_.unreadable;
    }

    // An input's contents come members first and the input itself last:
    // its members wait for it, and are left out with it when it cannot be
    // registered (it changed while it was read, or was cut short), so that
    // an input is registered whole or not at all.
    void registerWhole(PreparedContent& prepared) {
        if (prepared.origin.depth > 0) {
            waiting_.push_back(std::move(prepared));
            return;
        }
        const std::string& error = prepared.end.error;
        for (PreparedContent& member : waiting_) {
            if (error.empty()) {
                registerPrepared(member);
            } else {
                inputs_.skipped.push_back({member.origin.name, "not registered, as its input was not: " + error});
            }
        }
        waiting_.clear();
        registerPrepared(prepared);
    }

    void registerPrepared(PreparedContent& prepared) {
        const ContentOrigin& origin = prepared.origin;
        const std::string& path = origin.name;
        if (!prepared.end.error.empty()) {
            unreadable(path, prepared.end.error);
            return;
        }
        const std::string& note = prepared.end.note;
        if (!note.empty()) {
            observer_.note(path, note);
            ++summary_.incomplete;
        }
        const uint64_t size = prepared.size;
        if (size > std::numeric_limits<uint32_t>::max()) {
            unreadable(path, "larger than 4 GiB, which the index format cannot record");
            return;
        }
        if (size == 0) {
            inputs_.skipped.push_back({path, "empty file"});
            ++summary_.empty;
            return;
        }
        const Md5Digest& digest = prepared.digest;
        const bool plain = origin.format == extraction::Format::Plain;
        const bool binary = prepared.binary;
        if (!isUtf8(path)) {
            observer_.note(path, kNameNotUtf8);
        }
        if (const auto same = byDigest_.find(digest); same != byDigest_.end()) {
            documents_[same->second].alsoAt.push_back(path);
            ++summary_.sameContent;
            return;
        }
        const uint32_t number = nextNumber_++;
        if (!origin.container.empty()) {
            ++summary_.members;
        }
        if (!plain && !binary) {
            ++summary_.extracted;
        }
        ManifestEntry entry;
        entry.number = number;
        entry.path = path;
        entry.kind = plain ? (binary ? "binary" : "text") : extraction::formatName(origin.format);
        if (plain) {
            entry.encoding = encodingName(prepared.encoding);
        }
        entry.size = size;
        entry.md5 = digest;
        entry.container = origin.container;
        entry.note = note;
        WrittenDocument document;
        document.documentNumber = number;
        document.contentSize = static_cast<uint32_t>(size);
        document.digest = digest;
        std::size_t shard = 0;
        if (binary) {
            shard = place(path, recordBytes(1, 0));
            shards_.writer(shard).addDocument(std::move(document));
            ++summary_.binaries;
        } else {
            shard = registerText(std::move(document), prepared, entry, path);
            ++summary_.texts;
        }
        shardOf_.push_back(shard);
        byDigest_.emplace(digest, documents_.size());
        documents_.push_back(std::move(entry));
    }

    // The shard that takes a document whose records take `bytes` bytes.
    std::size_t place(const std::string& path, uint64_t bytes) {
        if (shards_.tooLargeAlone(bytes)) {
            observer_.note(path, "its records take " + std::to_string(bytes) + " bytes, more than a shard of at most " +
                                     std::to_string(shards_.maxBytes()) + " bytes holds: it gets a shard of its own");
        }
        return shards_.place(bytes);
    }

    // Registers a text and returns its shard.
    std::size_t registerText(WrittenDocument document, PreparedContent& prepared, ManifestEntry& entry,
                             const std::string& path) {
        entry.text = true;
        entry.codeUnits = prepared.codeUnits;
        entry.fingerprints = prepared.windows;
        if (prepared.sections.empty()) {
            const std::size_t shard = place(path, recordBytes(1, prepared.fingerprints.size()));
            document.fingerprints = std::move(prepared.fingerprints);
            shards_.writer(shard).addDocument(std::move(document));
            return shard;
        }
        // The sections are numbered after every document, so that documents
        // keep the numbers 1, 2, 3, ... in registration order; they go into
        // their document's shard.
        const std::size_t shard = place(path, recordBytes(1 + prepared.sections.size(), prepared.windows));
        const Md5Digest digest = document.digest;
        shards_.writer(shard).addDocument(std::move(document));
        for (PreparedContent::Section& span : prepared.sections) {
            PendingSection section;
            section.document = documents_.size();
            section.shard = shard;
            section.digest = digest;
            section.start = span.start;
            section.end = span.end;
            section.fingerprints = std::move(span.fingerprints);
            sections_.push_back(std::move(section));
        }
        ++summary_.sectioned;
        return shard;
    }

    struct PendingSection {
        std::size_t document;  // its place in documents_
        std::size_t shard;     // its document's
        Md5Digest digest;      // its document's
        uint64_t start;
        uint64_t end;
        std::vector<int32_t> fingerprints;
    };

    Shards& shards_;
    const BuildOptions& options_;
    Inputs& inputs_;
    BuildSummary& summary_;
    BuildObserver& observer_;
    const Preparer preparer_;
    std::vector<ManifestEntry> documents_;
    // The shard of each entry of documents_.
    std::vector<std::size_t> shardOf_;
    // Whole-content digest -> its document's place in documents_.
    std::unordered_map<Md5Digest, std::size_t, DigestHash> byDigest_;
    std::vector<PendingSection> sections_;
    // The members of the input being registered, read before it ends.
    std::vector<PreparedContent> waiting_;
    uint32_t nextNumber_ = 1;
};

// The settings as a manifest records them (and a shard set, for all its shards).
nlohmann::ordered_json settingsRecord(const BuildOptions& options, const BuildSummary& summary) {
    ManifestSettings settings;
    settings.index = summary.settings;
    settings.noSections = options.noSections;
    settings.sampling = summary.sampling;
    settings.normalization = options.normalization;
    settings.encoding = options.encoding;
    settings.extraction = options.extraction;
    return manifestSettingsJson(settings);
}

// Work beside the build when it may use more than one thread (Beside: on a
// thread of its own, or, when none can be started, on the thread that asks
// for it); with one thread, none: the caller does it when it is asked for.
std::optional<Beside> besideOrWhenAsked(std::size_t threads, std::function<void()> work) {
    std::optional<Beside> beside;
    if (threads > 1) {
        beside.emplace(std::move(work));
    }
    return beside;
}

// The manifest's documents, dumped beside the count of the fingerprints and
// the index's write and digest (the manifest waits for the index's
// identity, its documents do not), and then freed there; with one thread,
// dumped when the manifest asks for them. The manifest is the same text
// either way.
class DocumentsText {
public:
    DocumentsText(std::vector<ManifestEntry> documents, std::size_t threads)
        : documents_(std::move(documents)), threads_(threads), dump_(besideOrWhenAsked(threads, [this] { dump(); })) {}
    // The work holds this object's address.
    DocumentsText(DocumentsText&&) = delete;
    DocumentsText& operator=(DocumentsText&&) = delete;

    // The text, or what its dump threw.
    std::string take() {
        if (dump_) {
            dump_->join();
        } else {
            dump();
        }
        return std::move(text_);
    }

private:
    void dump() {
        text_ = manifestDocumentsText(documents_, threads_);
        std::vector<ManifestEntry>().swap(documents_);
    }

    std::vector<ManifestEntry> documents_;
    std::string text_;
    const std::size_t threads_;
    // Declared after what it dumps, so that it is waited for first.
    std::optional<Beside> dump_;
};

// Frees a build's records beside what the build does next, or, with one
// thread, when it goes.
class Disposal {
public:
    Disposal(std::vector<WrittenDocument> records, std::size_t threads)
        : records_(std::move(records)),
          freed_(besideOrWhenAsked(threads, [this] { std::vector<WrittenDocument>().swap(records_); })) {}
    Disposal(Disposal&&) = delete;
    Disposal& operator=(Disposal&&) = delete;

private:
    std::vector<WrittenDocument> records_;
    std::optional<Beside> freed_;
};

// Both files are written under temporary names and synced first (the
// manifest records the index's identity, so the index comes first); then
// the index goes into place and its manifest right after, and the folder is
// synced so that the renames last. A build that fails or is killed before the
// first rename leaves the previous index and manifest as they were; one
// killed between the two renames leaves a new index beside an old manifest,
// which matching refuses as another index's. A temporary file is removed by
// its destructor, by the tool's signal handler, or by the next build.
class Output {
public:
    Output(const IndexWriter& writer, const std::string& output, std::size_t threads)
        : output_(output), index_(output, "the index") {
        identity_ = identityOf(writer.writeTo(index_, threads));
        index_.sync();
    }

    const IndexFileIdentity& identity() const { return identity_; }

    // `manifest` gives the manifest's text (without the final line break).
    void commit(const std::function<std::string()>& manifest, const std::string& manifestPath) {
        std::optional<TemporaryFile> manifestFile;
        try {
            writeManifest(manifestFile, manifest, manifestPath);
            index_.moveIntoPlace();
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(error.what()) + "; no index was written");
        }
        try {
            manifestFile->moveIntoPlace();
        } catch (const std::exception& error) {
            throw std::runtime_error("the index " + output_ + " was written but its manifest could not be put in place: " +
                                     error.what());
        }
        syncFolder(*manifestFile);
    }

private:
    static void writeManifest(std::optional<TemporaryFile>& file, const std::function<std::string()>& manifest,
                              const std::string& manifestPath) {
        file.emplace(manifestPath, "the manifest");
        const std::string text = manifest() + "\n";
        file->write(text.data(), text.size());
        file->sync();
    }

    void syncFolder(const TemporaryFile& manifest) const {
        if (const int error = syncFoldersOf({&index_, &manifest})) {
            throw std::runtime_error("the index " + output_ + " and its manifest were written, but their folder "
                                     "could not be synced (a crash may still lose them): " +
                                     std::strerror(error));
        }
    }

    const std::string& output_;
    TemporaryFile index_;
    IndexFileIdentity identity_;
};

}  // namespace

namespace {

BuildSummary summaryFor(const BuildOptions& options) {
    BuildSummary summary;
    summary.settings = settingsFor(options);
    summary.normalization = options.normalization;
    if (summary.settings.partialMatching && !options.threshold) {
        summary.sampling = options.sampling.value_or(kDefaultSampling);
    }
    return summary;
}

}  // namespace

class ProfileBuilder::Impl {
public:
    explicit Impl(const BuildOptions& options)
        : options_(options), summary_(summaryFor(options_)), shards_(summary_.settings, 0, 0),
          registrar_(shards_, options_, inputs_, summary_, observer_) {}

    BuildOptions options_;
    BuildSummary summary_;
    Shards shards_;
    Inputs inputs_;
    BuildObserver observer_;
    Registrar registrar_;
    std::string bytes_;
    nlohmann::ordered_json manifest_;
    bool finished_ = false;
};

ProfileBuilder::ProfileBuilder(const BuildOptions& options) : impl_(std::make_unique<Impl>(options)) {}

ProfileBuilder::~ProfileBuilder() = default;

void ProfileBuilder::add(const std::string& name, const std::vector<unsigned char>& content) {
    if (impl_->finished_) {
        throw std::logic_error("ProfileBuilder::add after finish");
    }
    impl_->registrar_.registerContent(name, content);
}

void ProfileBuilder::finish() {
    if (impl_->finished_) {
        return;
    }
    impl_->registrar_.registerSections();
    impl_->summary_.documents = impl_->registrar_.documents().size();
    impl_->summary_.distinctFingerprints = impl_->shards_.writer(0).fingerprintCapacity();
    std::ostringstream bytes;
    impl_->shards_.writer(0).write(bytes);
    impl_->bytes_ = bytes.str();
    impl_->manifest_ = manifestJson(settingsRecord(impl_->options_, impl_->summary_), IndexFileIdentity{}, "",
                                    manifestEntriesJson(impl_->registrar_.documents()), impl_->inputs_.skipped);
    impl_->finished_ = true;
}

LoadedIndex ProfileBuilder::load() const {
    std::istringstream bytes(impl_->bytes_);
    return LoadedIndex::load(bytes);
}

DocumentNames ProfileBuilder::names() const { return DocumentNames::fromManifest(impl_->manifest_); }

std::size_t ProfileBuilder::indexBytes() const { return impl_->bytes_.size(); }

const BuildSummary& ProfileBuilder::summary() const { return impl_->summary_; }

namespace {

// Whether an input names a file (or folder) that the build writes: by the
// file itself where both exist, else by the path.
bool sameFile(const std::string& input, const std::string& written) {
    const auto inputKey = keyOf(input);
    const auto writtenKey = keyOf(written);
    if (inputKey && writtenKey) {
        return *inputKey == *writtenKey;
    }
    std::error_code inputError;
    std::error_code writtenError;
    const fs::path a = fs::weakly_canonical(input, inputError);
    const fs::path b = fs::weakly_canonical(written, writtenError);
    return !inputError && !writtenError && a == b;
}

// The build would replace an input that is its output or manifest: the
// registered content and the index would then disagree, and the user's
// file would be gone. Refused before anything is read or written.
void refuseOutputAsInput(const BuildOptions& options, const std::string& manifestPath) {
    for (const auto& input : options.paths) {
        if (sameFile(input, options.output)) {
            throw std::runtime_error("the input " + input + " is the output " + options.output +
                                     ", which the build would replace; nothing was written");
        }
        if (sameFile(input, manifestPath)) {
            throw std::runtime_error("the input " + input + " is the manifest " + manifestPath +
                                     " that the build writes; nothing was written");
        }
    }
}

// The files a build writes are looked at before its work (and again as each
// is written): one whose path leads to anything but a regular file is
// refused, and nothing is written.
void refuseOutputsThatAreNotFiles(const std::vector<std::pair<std::string, const char*>>& outputs) {
    for (const auto& [path, what] : outputs) {
        try {
            outputTargetOf(path, what);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(error.what()) + "; nothing was written");
        }
    }
}

// A named input that is one of the files a sharded build writes: the set
// file, or a shard of it (or its manifest) by its name, whatever number.
void refuseSetAsInput(const BuildOptions& options) {
    const fs::path output(options.output);
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::absolute(output, error).parent_path(), error);
    for (const auto& input : options.paths) {
        if (sameFile(input, options.output)) {
            throw std::runtime_error("the input " + input + " is the shard set " + options.output +
                                     ", which the build would replace; nothing was written");
        }
        const fs::path named(input);
        std::error_code inputError;
        const fs::path inputFolder = fs::weakly_canonical(fs::absolute(named, inputError).parent_path(), inputError);
        if (!error && !inputError && inputFolder == folder &&
            isShardFileName(named.filename().string(), output.filename().string())) {
            throw std::runtime_error("the input " + input + " is a shard of the set " + options.output +
                                     ", which the build would replace; nothing was written");
        }
    }
}

Inputs collectInputs(const BuildOptions& options, const OwnFiles& ownFiles, BuildObserver& observer) {
    Inputs inputs;
    InputCollector collector(inputs, observer, ownFiles);
    for (const auto& path : options.paths) {
        collector.collect(path);
    }
    collector.finish(threadsFor(options.threads));
    return inputs;
}

}  // namespace

namespace {

// The files of earlier builds of the set beside it that may have left
// temporary files: every shard (and manifest) of any number found there, and
// those this build writes.
std::vector<std::string> setFilesBeside(const std::string& output, std::size_t shards) {
    std::vector<std::string> paths = {output};
    for (std::size_t i = 1; i <= shards; ++i) {
        paths.push_back(shardPathFor(output, i));
        paths.push_back(manifestPathFor(paths.back()));
    }
    const fs::path set(output);
    const std::string setName = set.filename().string();
    const fs::path folder = set.parent_path().empty() ? fs::path(".") : set.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!isShardFileName(name, setName)) {
            continue;
        }
        if (isTemporaryFileName(name)) {
            name.erase(name.rfind(".tmp-"));
        }
        const std::string path = (set.parent_path() / name).string();
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    return paths;
}

// A sharded build's files before its work: the set file, and every file of
// a shard's name beside it (the count this build writes is known only once
// its inputs are registered).
void refuseSetOutputsThatAreNotFiles(const std::string& output) {
    std::vector<std::pair<std::string, const char*>> outputs;
    for (const std::string& path : setFilesBeside(output, 1)) {
        outputs.emplace_back(path, path == output ? "the shard set" : "the shard file");
    }
    refuseOutputsThatAreNotFiles(outputs);
}

// Once the new set file is in place, the shards above its count that an
// earlier, larger set left are named by nothing: they are removed with
// their manifests. Only files that are indexes (or their manifests) go.
std::size_t removeStaleShards(const std::string& output, std::size_t shards) {
    std::size_t removed = 0;
    for (std::size_t number = shards + 1;; ++number) {
        const std::string shard = shardPathFor(output, number);
        const std::string manifest = manifestPathFor(shard);
        std::error_code error;
        const fs::file_type shardIs = fs::status(shard, error).type();
        const fs::file_type manifestIs = fs::status(manifest, error).type();
        const bool shardThere = shardIs != fs::file_type::not_found;
        if (!shardThere && manifestIs == fs::file_type::not_found) {
            return removed;
        }
        // Only a regular file is opened to see whether it is an index: a
        // FIFO would block, a device is no shard.
        if (shardThere && (shardIs != fs::file_type::regular || !startsAsAnIndex(shard))) {
            return removed;
        }
        if (shardThere && fs::remove(shard, error)) {
            ++removed;
        }
        if (manifestIs == fs::file_type::regular) {
            fs::remove(manifest, error);
        }
    }
}

// The shards and their manifests are written under temporary names and
// synced, then the set file; then all go into place, the set file last, and
// the folder is synced. A build that fails before the renames leaves the
// previous set as it was; one killed during them leaves new shards beside
// the previous set file, which refuses each shard it no longer recorded.
// (Temporary files beyond the few a signal handler can track are removed
// by the next build of the set, as a killed build's are.)
void writeShardSet(const BuildOptions& options, BuildSummary& summary, Shards& shards,
                   std::vector<nlohmann::ordered_json> documents, const std::vector<SkippedInput>& skipped,
                   BuildObserver& observer) {
    const std::string& output = options.output;
    const std::size_t count = shards.count();
    std::vector<std::pair<std::string, const char*>> outputs;
    for (std::size_t number = 1; number <= count; ++number) {
        outputs.emplace_back(shardPathFor(output, number), "the shard");
        outputs.emplace_back(manifestPathFor(outputs.back().first), "the manifest");
    }
    outputs.emplace_back(output, "the shard set");
    refuseOutputsThatAreNotFiles(outputs);
    if (const std::size_t removed = removeLeftoversBeside(setFilesBeside(output, count))) {
        observer.leftoversRemoved(output, removed);
    }
    ShardSetFile set;
    set.path = output;
    set.settings = settingsRecord(options, summary);
    set.documents = summary.documents;
    set.skipped = skippedJson(skipped);
    summary.distinctFingerprints = 0;
    std::vector<std::unique_ptr<TemporaryFile>> files;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const IndexWriter& writer = shards.writer(i);
            // Counted on every thread; writing the shard's header takes the count.
            writer.fingerprintCapacity(threadsFor(options.threads));
            ShardEntry shard;
            shard.path = shardPathFor(output, i + 1);
            shard.name = fs::path(shard.path).filename().string();
            files.push_back(std::make_unique<TemporaryFile>(shard.path, "the shard"));
            shard.identity = identityOf(writer.writeTo(*files.back(), threadsFor(options.threads)));
            files.back()->sync();
            shard.documents = documents[i].size();
            shard.records = writer.documents().size();
            shard.firstDocument = documents[i].front().at("number").get<uint32_t>();
            shard.lastDocument = documents[i].back().at("number").get<uint32_t>();

            const nlohmann::ordered_json manifest =
                manifestJson(set.settings, shard.identity, buildFolderOfProcess(), std::move(documents[i]),
                             std::vector<SkippedInput>());
            files.push_back(std::make_unique<TemporaryFile>(manifestPathFor(shard.path), "the manifest"));
            const std::string text = manifestDump(manifest) + "\n";
            files.back()->write(text.data(), text.size());
            files.back()->sync();

            ShardSummary shown;
            shown.index = shard.path;
            shown.documents = shard.documents;
            shown.records = shard.records;
            shown.firstDocument = shard.firstDocument;
            shown.lastDocument = shard.lastDocument;
            shown.distinctFingerprints = writer.fingerprintCapacity();
            shown.bytes = shard.identity.bytes;
            summary.shards.push_back(shown);
            summary.distinctFingerprints += shown.distinctFingerprints;
            set.records += shard.records;
            set.shards.push_back(std::move(shard));
        }
        files.push_back(std::make_unique<TemporaryFile>(output, "the shard set"));
        const std::string text = shardSetText(set);
        files.back()->write(text.data(), text.size());
        files.back()->sync();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + "; no shard was written");
    }
    std::size_t placed = 0;
    try {
        for (; placed + 1 < files.size(); ++placed) {
            files[placed]->moveIntoPlace();
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) +
                                 (placed == 0 ? "; no shard was written"
                                              : "; some shards were replaced, which the previous set file " + output +
                                                    " refuses: build the set again"));
    }
    try {
        files.back()->moveIntoPlace();
    } catch (const std::exception& error) {
        throw std::runtime_error("the shards of " + output + " were written but the set file could not be put in "
                                 "place: " + error.what());
    }
    std::vector<const TemporaryFile*> placedFiles;
    for (const auto& file : files) {
        placedFiles.push_back(file.get());
    }
    if (const int error = syncFoldersOf(placedFiles)) {
        throw std::runtime_error("the shard set " + output + " and its shards were written, but their folder could "
                                 "not be synced (a crash may still lose them): " + std::strerror(error));
    }
    if (const std::size_t removed = removeStaleShards(output, count)) {
        observer.staleShardsRemoved(output, removed);
    }
}

}  // namespace

void registeredContentsOf(const std::string& path, EncodingChoice encoding, const ExtractionSettings& extraction,
                          const std::function<void(const std::string& name, const std::string& error,
                                                   const RegisteredContent& content)>& each) {
    const CollectingSink::Done done = [&each](CollectingSink& collected, const ContentEnd& end) {
        RegisteredContent content;
        // A content cut short is not what a build would register.
        const std::string& error = end.error.empty() && end.cutShort ? end.note : end.error;
        if (error.empty()) {
            content.size = collected.size();
            const PassedContent passed = collected.finish();
            content.encoding = passed.encoding;
            content.digest = passed.digest;
        }
        each(collected.origin().name, error, content);
    };
    walkInput(path, extraction, [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
        return std::make_unique<CollectingSink>(origin, encoding, Normalization::None, nullptr, done);
    });
}

std::string registeredContentOf(const std::string& path, EncodingChoice encoding, RegisteredContent& content) {
    std::string reason;
    ExtractionSettings plain;
    plain.enabled = false;
    registeredContentsOf(path, encoding, plain,
                         [&](const std::string&, const std::string& error, const RegisteredContent& found) {
                             reason = error;
                             content = found;
                         });
    return reason;
}

BuildSummary buildIndex(const BuildOptions& options, BuildObserver& observer) {
    BuildSummary summary = summaryFor(options);
    Shards shards(summary.settings, options.shardDocuments, options.shardBytes);
    Inputs inputs;
    if (shards.sharded()) {
        summary.manifestPath = options.output;
        refuseSetAsInput(options);
        refuseSetOutputsThatAreNotFiles(options.output);
        inputs = collectInputs(options, OwnFiles(options.output, std::string(), "the shard set this build writes"),
                               observer);
    } else {
        summary.manifestPath = manifestPathFor(options.output);
        refuseOutputAsInput(options, summary.manifestPath);
        refuseOutputsThatAreNotFiles({{options.output, "the index"}, {summary.manifestPath, "the manifest"}});
        inputs = collectInputs(options, OwnFiles(options.output, summary.manifestPath), observer);
    }

    Registrar registrar(shards, options, inputs, summary, observer);
    registrar.registerAll();
    summary.documents = registrar.documents().size();
    summary.unreadable = inputs.unreadable;
    summary.ownFiles = inputs.ownFiles;
    if (summary.documents == 0) {
        throw std::runtime_error("no document could be registered; " + options.output + " was not written");
    }
    if (shards.sharded()) {
        writeShardSet(options, summary, shards, registrar.documentsByShard(), inputs.skipped, observer);
        return summary;
    }
    IndexWriter& writer = shards.writer(0);
    DocumentsText documents(registrar.takeDocuments(), threadsFor(options.threads));
    // Counted once, on every thread: the header written next takes the same count.
    summary.distinctFingerprints = writer.fingerprintCapacity(threadsFor(options.threads));
    if (const std::size_t removed = removeLeftoversBeside({options.output, summary.manifestPath})) {
        observer.leftoversRemoved(options.output, removed);
    }
    std::unique_ptr<Output> output;
    try {
        output = std::make_unique<Output>(writer, options.output, threadsFor(options.threads));
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + "; no index was written");
    }
    // The records are in the file: freed on a thread of their own while the
    // manifest is written and synced (at 100k documents their million blocks
    // take the better part of a second to free).
    const Disposal records(writer.takeDocuments(), threadsFor(options.threads));
    output->commit(
        [&] {
            return manifestText(settingsRecord(options, summary), output->identity(), buildFolderOfProcess(),
                                [&] { return documents.take(); }, inputs.skipped);
        },
                   summary.manifestPath);
    return summary;
}

}  // namespace docindex::pipeline
