#include "scan/IndexSet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/InputFiles.h"
#include "base/OrderedWork.h"
#include "base/OutputSteps.h"
#include "base/RunParts.h"
#include "catalog/Manifest.h"
#include "catalog/ShardSet.h"
#include "content/InputWalk.h"
#include "matching/TextDigest.h"
#include "scan/IndexSource.h"
#include "scan/LoadedIndex.h"
#include "scan/LoadedRecords.h"
#include "scan/ShardMerge.h"

namespace docindex::pipeline {

namespace {

// What a loaded index takes per byte of its file, as the library's own count
// of its tables (docindex info, "memory when loaded") gives it, measured on
// whole indexes and on their shards: 2.5 to 4.6 (3.4 over all) for the
// Debian documentation of a workstation (25 MB of index, many shared
// passages), 3.9 for the common licences, 5.06 for 110 MB of random prose
// where nearly every fingerprint is distinct. Taken above the largest, so
// that a limit is kept rather than exceeded; the process holds a little more
// while a shard loads (its records are read before the tables are filled).
constexpr double kLoadedBytesPerFileByte = 5.5;

uint64_t loadedEstimate(uint64_t fileBytes) {
    return static_cast<uint64_t>(static_cast<double>(fileBytes) * kLoadedBytesPerFileByte);
}

std::string sizeShown(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

struct Shard {
    std::string path;
    uint64_t fileBytes = 0;
    // Loaded when the set opens, unless it is matched one shard at a time.
    std::optional<LoadedIndex> index;
    // The shard's own names, until they are checked against it where it is
    // first loaded.
    std::optional<DocumentNames> unchecked;
};

// Checks a shard's names against it once it is loaded.
void checkNames(Shard& shard, const LoadedIndex& index) {
    if (shard.unchecked) {
        shard.unchecked->checkAgainst(recordsOf(index));
        static_cast<void>(shard.unchecked->documentCount());
        shard.unchecked.reset();
    }
}

// Standard input kept in an unnamed temporary file, so that it can be read
// once per shard; it is walked under the name of that file, which results
// then take back.
class StandardInputCopy {
public:
    StandardInputCopy() {
        std::error_code ignored;
        std::string pattern = (std::filesystem::temp_directory_path(ignored) / "docindex-input-XXXXXX").string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            error_ = "cannot keep standard input to read it once per shard" + reasonFor(errno);
            return;
        }
        ::unlink(pattern.c_str());
        path_ = "/dev/fd/" + std::to_string(fd_);
        InputStream in(kStandardInput);
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const long got = in.read(buffer.data(), buffer.size());
            if (got < 0) {
                error_ = in.error();
                return;
            }
            if (got == 0) {
                return;
            }
            for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
                std::size_t written = 0;
                if (const int error =
                        writeSome(fd_, buffer.data() + done, static_cast<std::size_t>(got) - done, written)) {
                    error_ = "cannot keep standard input to read it once per shard" + reasonFor(error);
                    return;
                }
                done += written;
            }
        }
    }
    ~StandardInputCopy() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    void walk(const ExtractionSettings& settings, const SinkFactory& open) const {
        if (!error_.empty()) {
            open(ContentOrigin{kStandardInput, extraction::Format::Plain, std::string(), 0})
                ->end({error_, std::string()});
            return;
        }
        // Each content is named as a walk of standard input itself names it.
        walkInput(path_, settings, [&](const ContentOrigin& origin) {
            ContentOrigin renamed = origin;
            renamed.name = kStandardInput + origin.name.substr(path_.size());
            return open(renamed);
        });
    }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// How to walk one input (a path, or a content in memory) into sinks.
using Walk = std::function<void(std::size_t input, const SinkFactory& open)>;

// One content's result and its report, on their way from the thread that
// scanned it to the caller.
struct Scanned {
    // The input's name, held by the scan until its results are handed over.
    const std::string* input;
    ScanResult result;
    MatchReport report;
};

// A few inputs ahead per thread keep every thread busy when inputs differ
// in size; an input's results wait in memory until it is its turn.
OrderedLimits scanLimits(std::size_t threads) { return OrderedLimits{4 * threads, 64}; }

// Standard input named more than once is read in the order named, whichever
// threads scan it: the first gets what it holds, the others what is left.
class StandardInputTurns {
public:
    // The turn of the next input, asked in input order: 0 for one that does
    // not read standard input.
    std::size_t turnOf(const ScanInput& input) {
        return input.name == kStandardInput && input.error.empty() ? ++named_ : 0;
    }

    // Runs read(), after every earlier reading of standard input for an
    // input whose turn it is. The earlier ones are begun first (inputs are
    // begun in order), so the wait ends.
    template <class Read>
    void take(std::size_t turn, const Read& read) {
        if (turn == 0) {
            read();
            return;
        }
        {
            // The reader before may have to fork first.
            const ForkGate::Outside waiting;
            std::unique_lock<std::mutex> lock(mutex_);
            ended_.wait(lock, [&] { return done_ + 1 == turn; });
        }
        struct Ended {
            StandardInputTurns& turns;
            ~Ended() {
                {
                    const std::lock_guard<std::mutex> lock(turns.mutex_);
                    ++turns.done_;
                }
                turns.ended_.notify_all();
            }
        } ended{*this};
        read();
    }

private:
    std::size_t named_ = 0;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t done_ = 0;
};

// The one content of an input that is known not to be readable.
ContentOrigin unreadableOrigin(const ScanInput& input) {
    return ContentOrigin{input.name, extraction::Format::Plain, std::string(), 0};
}

// The inputs of a list, in its order.
class ListedInputs : public InputSource {
public:
    explicit ListedInputs(const std::vector<std::string>& inputs) : inputs_(inputs) {}
    bool next(ScanInput& input) override {
        if (next_ == inputs_.size()) {
            return false;
        }
        input.name = inputs_[next_++];
        return true;
    }

private:
    const std::vector<std::string>& inputs_;
    std::size_t next_ = 0;
};

}  // namespace

class IndexSet::Impl {
public:
    // One index file and the names of its documents.
    Impl(IndexSource& source, const IndexOpenOptions& options) : binaryLimit_(options.binaryLimit) {
        const std::string& path = source.path();
        auto shard = std::make_unique<Shard>();
        shard->path = path;
        // The manifest is checked against the index file's MD5: the file is
        // digested on another thread while the library loads it, and the
        // manifest is then opened, checked and its documents read there too,
        // so that the first name is there when the index is. What goes wrong
        // there is told only once the index has loaded, as when the
        // manifest is opened after it. (Should the index file not be
        // readable there, the manifest is opened after the index, and its
        // check reads the file again and says why, as it would have.) An
        // index that is not a regular file (a pipe) can be read only once:
        // it is digested as it loads, and its manifest opened after.
        const std::string manifestPath = options.manifest.empty() ? manifestPathFor(path) : options.manifest;
        const bool required = !options.manifest.empty();
        std::optional<IndexFileIdentity> identity;
        std::optional<DocumentNames> names;
        std::exception_ptr namesFailure;
        if (options.withoutManifest && !options.manifest.empty()) {
            throw std::runtime_error("a manifest cannot be named for matching without one");
        }
        {
            // Waited for as this block ends, however the load ends.
            std::optional<Beside> beside;
            try {
                if (!options.withoutManifest && source.regular()) {
                    beside.emplace(
                        [&] {
                            // The file's MD5 and the manifest's reading take
                            // about as long as each other on a large index:
                            // apart, neither waits for the other.
                            std::optional<IndexFileIdentity> digested;
                            Beside digest([&] { digested = source.identity(); });
                            try {
                                names = DocumentNames::load(manifestPath, path, std::nullopt, required, nullptr,
                                                            DocumentNames::IdentityCheck::Later);
                                names->readAhead();
                            } catch (...) {
                                names.reset();
                                namesFailure = std::current_exception();
                            }
                            try {
                                digest.join();
                            } catch (const std::exception&) {
                                identity.reset();
                                names.reset();
                                namesFailure = nullptr;
                                return;
                            }
                            identity = digested;
                            try {
                                if (names) {
                                    names->checkIdentity(*identity);
                                }
                            } catch (...) {
                                names.reset();
                                namesFailure = std::current_exception();
                            }
                        },
                        Beside::Fallback::Refuse);
                }
            } catch (const std::system_error&) {
                // No thread to spare: the manifest is opened after the index.
            }
            if (!options.withoutManifest && !source.regular()) {
                source.digestAsRead();
            }
            shard->index.emplace(LoadedIndex::load(source, options.binaryLimit));
        }
        if (!options.withoutManifest && !source.regular()) {
            // What follows the last record is part of the file a manifest
            // describes; it is read only when there is a manifest to check.
            identity = source.identityAsRead(required || ::access(manifestPath.c_str(), F_OK) == 0);
        }
        const uint32_t records = shard->index->statistics().documents;
        if (namesFailure) {
            std::rethrow_exception(namesFailure);
        }
        if (options.withoutManifest) {
            names_ = DocumentNames();
        } else if (names) {
            names->checkRecords(records);
            names_ = std::move(*names);
        } else {
            names_ = DocumentNames::load(manifestPath, path, records, required, identity ? &*identity : nullptr);
        }
        if (!options.withoutManifest) {
            // Checked when a name is first asked for.
            names_.checkAgainst(recordsOf(*shard->index));
        }
        // A section's record number is not its document's: without the
        // manifest, its matches would be told as those of another document.
        if (names_.missing() && shard->index->holdsSections()) {
            throw std::runtime_error("the index " + path + " holds sections of long documents, and its manifest " +
                                     manifestPath +
                                     " is missing: without it, matches would be shown by record "
                                     "numbers, and a section's is not its document's; " +
                                     (source.regular() ? "put the manifest beside the index"
                                                       : "name its manifest (docindex match --manifest FILE, or "
                                                         "manifest=FILE in Python)") +
                                     ", or match by record numbers on purpose (docindex match --no-manifest, "
                                     "or manifest=False in Python)");
        }
        if (names_.missing() && !source.regular()) {
            warnings_.push_back("no manifest at " + manifestPath + " (the index " + path +
                                " is not a regular file, and has none beside it unless one is named: docindex "
                                "match --manifest FILE, or manifest=FILE in Python); documents are shown by number");
        } else if (!names_.warning().empty()) {
            warnings_.push_back(names_.warning());
        }
        if (options.maxMemory != 0) {
            const uint64_t loaded = shard->index->statistics().memoryBytes;
            if (loaded > options.maxMemory) {
                warnings_.push_back("the index " + path + " takes " + sizeShown(loaded) +
                                    " loaded, more than the memory limit of " + sizeShown(options.maxMemory) +
                                    ": it is matched all the same (a shard set can be matched in parts)");
            }
        }
        shards_.push_back(std::move(shard));
    }

    // A shard set: every shard checked against the set file, the names of
    // all their documents put together, and the shards loaded unless they
    // do not fit the memory limit together.
    Impl(const ShardSetFile& set, const IndexOpenOptions& options) : binaryLimit_(options.binaryLimit) {
        if (!options.manifest.empty()) {
            throw std::runtime_error(set.path +
                                     " is a shard set, whose shards have their manifests beside them; a "
                                     "manifest can only be named for one index file");
        }
        if (options.withoutManifest) {
            throw std::runtime_error(set.path +
                                     " is a shard set, whose shards are matched with their manifests; "
                                     "only one index file can be matched without its manifest");
        }
        uint64_t estimate = 0;
        for (const ShardEntry& entry : set.shards) {
            auto shard = std::make_unique<Shard>();
            shard->path = entry.path;
            IndexFileIdentity identity;
            try {
                identity = identityOfFile(entry.path);
            } catch (const std::exception& error) {
                throw std::runtime_error("the shard set " + set.path + " names the shard " + entry.path +
                                         ", which cannot be read: " + error.what());
            }
            const std::string mismatch = shardMismatch(set, entry, identity);
            if (!mismatch.empty()) {
                throw std::runtime_error(mismatch);
            }
            DocumentNames names = DocumentNames::load(entry.manifestPath, entry.path,
                                                      static_cast<uint32_t>(entry.records), true, &identity);
            // Read whole now, so that a manifest whose documents cannot be
            // read is refused as such, not as a shard that does not belong.
            static_cast<void>(names.documentCount());
            shard->unchecked = names;
            try {
                names_.merge(std::move(names));
            } catch (const std::exception& error) {
                throw std::runtime_error("the shard " + entry.path + " does not belong with the other shards of " +
                                         set.path + ": " + error.what());
            }
            shard->fileBytes = identity.bytes;
            estimate += loadedEstimate(identity.bytes);
            shards_.push_back(std::move(shard));
        }
        if (names_.documentCount() != set.documents) {
            throw std::runtime_error("the shard set " + set.path + " records " + std::to_string(set.documents) +
                                     " documents, and its shards' manifests name " +
                                     std::to_string(names_.documentCount()));
        }
        oneAtATime_ = options.maxMemory != 0 && estimate > options.maxMemory && shards_.size() > 1;
        if (!oneAtATime_) {
            for (const auto& shard : shards_) {
                shard->index.emplace(LoadedIndex::open(shard->path, options.binaryLimit));
                checkNames(*shard, *shard->index);
            }
            return;
        }
        warnings_.push_back("the shard set " + set.path + " takes about " + sizeShown(estimate) +
                            " loaded, more than the memory limit of " + sizeShown(options.maxMemory) + ": its " +
                            std::to_string(shards_.size()) +
                            " shards are loaded one at a time, and every input is read once per shard");
        for (const auto& shard : shards_) {
            if (loadedEstimate(shard->fileBytes) > options.maxMemory) {
                warnings_.push_back("the shard " + shard->path + " takes about " +
                                    sizeShown(loadedEstimate(shard->fileBytes)) +
                                    " loaded, more than the memory limit on its own: it is loaded all the same");
            }
        }
    }

    void scan(const ScanOptions& given, std::size_t top, const ReportHandler& each,
              const std::vector<std::string>& inputs, const Walk& walk, std::size_t threads = 1) const {
        ScanOptions options = given;
        options.normalization = scanNormalization();
        if (oneAtATime_) {
            scanOneAtATime(options, top, each, inputs, walk, threads);
        } else {
            scanLoaded(options, top, each, inputs, walk);
        }
    }

    // One index file, loaded: scanned as the pipeline scans one index.
    const LoadedIndex* single() const { return shards_.size() == 1 && !oneAtATime_ ? &*shards_[0]->index : nullptr; }

    // Inputs scanned by `threads` threads, handed on in order. The library's
    // queries may all run on one handle from several threads at once,
    // partial matches on a salted index too (the header's contract), so the
    // threads share each loaded index and take no turns. Were a query ever
    // to need one caller at a time again, the turn would go around
    // scanOne's queries, here, for every front end. (Not for a set loaded
    // one shard at a time.)
    void scanInputs(InputSource& inputs, const ScanOptions& given, std::size_t top, std::size_t threads,
                    const ReportHandler& each) const {
        ScanOptions options = given;
        options.normalization = scanNormalization();
        StandardInputTurns turns;
        struct Taken {
            ScanInput input;
            std::size_t turn = 0;
        };
        runInOrderFrom<Taken, Scanned>(
            [&](std::size_t, Taken& taken) {
                if (!inputs.next(taken.input)) {
                    return false;
                }
                taken.turn = turns.turnOf(taken.input);
                return true;
            },
            threads, scanLimits(threads),
            [&](std::size_t, Taken& taken, const std::function<void(Scanned)>& emit) {
                const ScanInput& input = taken.input;
                if (!input.error.empty()) {
                    ScanResult result;
                    labelResult(result, unreadableOrigin(input), ContentEnd{input.error, std::string()});
                    emit(Scanned{&input.name, result, reportOf(result, names_, top)});
                    return;
                }
                turns.take(taken.turn, [&] {
                    if (inputs.passOver(input)) {
                        return;
                    }
                    scanOne(options, input.name, [&](const ScanResult& result) {
                        emit(Scanned{&input.name, result, reportOf(result, names_, top)});
                    });
                });
            },
            [&](std::size_t, Scanned& scanned) { each(*scanned.input, scanned.result, scanned.report); });
    }

    // Scans need no turns (see scanInputs).
    template <class Scan>
    void scanSingle(const ScanOptions& given, std::size_t top, const ReportHandler& each, Scan scan) const {
        ScanOptions options = given;
        options.normalization = scanNormalization();
        scan(options, [&](const std::string& input, const ScanResult& result) {
            each(input, result, reportOf(result, names_, top));
        });
    }

    // How scans normalise their texts: as the index's texts were, for the
    // partial match. Against indexes that match exactly only, the normalised
    // text would go nowhere (the digest is of the text as decoded), so it is
    // not made.
    Normalization scanNormalization() const {
        const bool exactOnly = !oneAtATime_ && std::all_of(shards_.begin(), shards_.end(), [](const auto& shard) {
            return shard->index && shard->index->exactMatchOnly();
        });
        return exactOnly ? Normalization::None : names_.normalization();
    }

    const std::vector<std::unique_ptr<Shard>>& shards() const { return shards_; }
    const DocumentNames& names() const { return names_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    bool oneAtATime() const { return oneAtATime_; }

private:
    // The whole content's digest is needed only to order the exact matches
    // of several shards, and only a binary limit gives a content two.
    bool digestBytes(const ScanOptions& options) const { return options.binaryLimit && shards_.size() > 1; }

    // One input against the loaded index, or every loaded shard.
    void scanOne(const ScanOptions& options, const std::string& input,
                 const std::function<void(const ScanResult&)>& report) const {
        if (const LoadedIndex* index = single()) {
            scanInput(*index, options, input, report);
            return;
        }
        std::vector<const LoadedIndex*> indexes;
        for (const auto& shard : shards_) {
            indexes.push_back(&*shard->index);
        }
        const PartsDone done = [&](std::vector<ShardPart>& parts) { report(mergedResult(parts)); };
        walkInput(input, options.extraction, [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
            return shardedSink(indexes, options, origin, digestBytes(options), done);
        });
    }

    // Every shard loaded: each input is read once, into a scanner per shard.
    void scanLoaded(const ScanOptions& options, std::size_t top, const ReportHandler& each,
                    const std::vector<std::string>& inputs, const Walk& walk) const {
        std::vector<const LoadedIndex*> indexes;
        for (const auto& shard : shards_) {
            indexes.push_back(&*shard->index);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const PartsDone done = [&](std::vector<ShardPart>& parts) {
                const ScanResult result = mergedResult(parts);
                each(inputs[i], result, reportOf(result, names_, top));
            };
            walk(i, [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                return shardedSink(indexes, options, origin, digestBytes(options), done);
            });
        }
    }

    // One shard in memory at a time (over every caller, so that the limit
    // holds for the process): each shard is loaded, scans every input, and
    // is released; the results are kept per content, and merged and handed
    // on in input order once every shard has seen them. A content that does
    // not come out the same on every read (a file that changed meanwhile) is
    // an error for its input. The inputs of one pass are scanned by
    // `threads` threads (each input's results are its own).
    void scanOneAtATime(const ScanOptions& options, std::size_t top, const ReportHandler& each,
                        const std::vector<std::string>& inputs, const Walk& walk, std::size_t threads = 1) const {
        const std::lock_guard<std::mutex> turn(oneAtATimeTurn_);
        // [input][content][shard]
        std::vector<std::vector<std::vector<ShardPart>>> found(inputs.size());
        // Not vector<bool>: threads write the flags of different inputs.
        std::vector<char> changed(inputs.size(), 0);
        for (std::size_t s = 0; s < shards_.size(); ++s) {
            const LoadedIndex index = LoadedIndex::open(shards_[s]->path, binaryLimit_);
            checkNames(*shards_[s], index);
            const std::vector<const LoadedIndex*> indexes = {&index};
            runInOrder<char>(
                inputs.size(), threads, scanLimits(threads),
                [&](std::size_t i, const std::function<void(char)>&) {
                    std::size_t content = 0;
                    const PartsDone done = [&](std::vector<ShardPart>& parts) {
                        std::vector<std::vector<ShardPart>>& contents = found[i];
                        if (s == 0) {
                            contents.emplace_back();
                        } else if (content >= contents.size() ||
                                   contents[content][0].result.name != parts[0].result.name) {
                            changed[i] = true;
                        }
                        if (!changed[i]) {
                            contents[content].push_back(std::move(parts[0]));
                        }
                        ++content;
                    };
                    walk(i, [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                        return shardedSink(indexes, options, origin, digestBytes(options), done);
                    });
                    if (content != found[i].size()) {
                        changed[i] = true;
                    }
                },
                [](std::size_t, char&) {});
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (changed[i]) {
                ScanResult result;
                result.name = inputs[i];
                result.error = "it changed while it was read once per shard";
                each(inputs[i], result, reportOf(result, names_, top));
                continue;
            }
            for (std::vector<ShardPart>& parts : found[i]) {
                const ScanResult result = mergedResult(parts);
                each(inputs[i], result, reportOf(result, names_, top));
            }
        }
    }

    std::vector<std::unique_ptr<Shard>> shards_;
    DocumentNames names_;
    std::vector<std::string> warnings_;
    int32_t binaryLimit_ = 0;
    bool oneAtATime_ = false;
    mutable std::mutex oneAtATimeTurn_;
};

IndexSet IndexSet::open(const std::string& path, const IndexOpenOptions& options) {
    IndexSource source(path);
    if (const std::optional<ShardSetFile> set = shardSetIn(source)) {
        return IndexSet(std::make_unique<Impl>(*set, options));
    }
    return IndexSet(std::make_unique<Impl>(source, options));
}

IndexSet::IndexSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IndexSet::IndexSet(IndexSet&&) noexcept = default;
IndexSet& IndexSet::operator=(IndexSet&&) noexcept = default;
IndexSet::~IndexSet() = default;

const std::vector<std::string>& IndexSet::warnings() const { return impl_->warnings(); }
Normalization IndexSet::normalization() const { return impl_->names().normalization(); }
std::size_t IndexSet::shardCount() const { return impl_->shards().size(); }
std::size_t IndexSet::documentCount() const { return impl_->names().documentCount(); }
bool IndexSet::oneShardAtATime() const { return impl_->oneAtATime(); }

void IndexSet::scan(const std::vector<std::string>& inputs, const ScanOptions& options, std::size_t top,
                    const ReportHandler& each) const {
    scan(inputs, options, top, 1, each);
}

void IndexSet::scan(const std::vector<std::string>& inputs, const ScanOptions& options, std::size_t top,
                    std::size_t threads, const ReportHandler& each) const {
    ListedInputs listed(inputs);
    // No more threads than inputs: one input is scanned on this thread.
    scan(listed, options, top, std::min(threadsFor(threads), std::max<std::size_t>(inputs.size(), 1)), each);
}

void IndexSet::scan(InputSource& inputs, const ScanOptions& options, std::size_t top, std::size_t threads,
                    const ReportHandler& each) const {
    if (!impl_->oneAtATime()) {
        impl_->scanInputs(inputs, options, top, threadsFor(threads), each);
        return;
    }
    // Every input is read once per shard: all are taken first, and standard
    // input is kept (each "-" in turn, as reading them one after the other
    // would).
    std::vector<ScanInput> taken;
    for (ScanInput input; inputs.next(input); input = ScanInput()) {
        taken.push_back(std::move(input));
    }
    std::vector<std::string> names;
    names.reserve(taken.size());
    std::vector<char> left(taken.size(), 0);
    std::vector<std::unique_ptr<StandardInputCopy>> copies(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        names.push_back(taken[i].name);
        left[i] = taken[i].error.empty() && inputs.passOver(taken[i]);
        if (!left[i] && taken[i].error.empty() && taken[i].name == kStandardInput) {
            copies[i] = std::make_unique<StandardInputCopy>();
        }
    }
    impl_->scan(
        options, top, each, names,
        [&](std::size_t i, const SinkFactory& open) {
            if (left[i]) {
                return;
            }
            if (!taken[i].error.empty()) {
                open(unreadableOrigin(taken[i]))->end({taken[i].error, std::string()});
            } else if (copies[i]) {
                copies[i]->walk(options.extraction, open);
            } else {
                walkInput(names[i], options.extraction, open);
            }
        },
        threadsFor(threads));
}

void IndexSet::scanContent(const std::string& name, const unsigned char* data, std::size_t length,
                           const ScanOptions& options, std::size_t top, const ReportHandler& each) const {
    if (const LoadedIndex* index = impl_->single()) {
        impl_->scanSingle(options, top, each, [&](const ScanOptions& scan, const auto& report) {
            scanContentOf(*index, scan, name, data, length, [&](const ScanResult& result) { report(name, result); });
        });
        return;
    }
    impl_->scan(options, top, each, {name}, [&](std::size_t, const SinkFactory& open) {
        walkContent(name, data, length, options.extraction, open);
    });
}

}  // namespace docindex::pipeline
