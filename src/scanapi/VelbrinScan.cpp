// The C face of the engine: each call opens, scans or builds through the
// same code docindex runs, and turns what comes back into objects a C host
// holds. Nothing thrown inside may cross into the host: every entry point
// catches at its edge and hands the message over through errptr.
#include "VelbrinScan.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "build/Registration.h"
#include "engine/Options.h"
#include "scan/IndexSet.h"

using docindex::pipeline::BuildObserver;
using docindex::pipeline::BuildSummary;
using docindex::pipeline::IndexSet;
using docindex::pipeline::MatchReport;
using docindex::pipeline::MatchSettings;
using docindex::pipeline::ReportedDocument;
using docindex::pipeline::ScanOptions;
using docindex::pipeline::ScanResult;

// Both commands' settings: an option either takes is set where it applies
// (the extraction limits and the encoding in both).
struct velbrin_options {
    // Its parts serve at different times: match.open when an index is opened, match.scan and
    // match.top at each scan.
    MatchSettings match;
    // output and paths are velbrin_build's own arguments.
    docindex::pipeline::BuildOptions build;
};

// Owned by the host from velbrin_index_open until velbrin_index_close; the scans borrow it.
struct velbrin_index {
    IndexSet set;
    // Read at open: every scan of this index digests binary prefixes as the
    // loaded index was created for.
    std::optional<int64_t> binaryLimit;
};

// One matched document, copied out of the report, so it stays readable after the scan ends and
// after the index is closed. The defaults agree with what the accessors below answer for a NULL
// match.
struct velbrin_match {
    uint32_t document = 0;
    std::vector<std::string> paths;
    int32_t score = 0;
    bool exact = false;
    // 0 when the report names no section for the document.
    int32_t section = 0;
    int32_t share = 0;
};

namespace {

// One content's result, owning its strings and matches so that the accessors can hand out pointers
// into it. json is the full report line; the other fields repeat parts of the same result for
// hosts that do not parse it.
struct Content {
    std::string json;
    std::string name;
    std::string kind;
    std::string container;
    std::string error;
    std::string note;
    uint64_t bytes = 0;
    std::vector<velbrin_match> matches;
};

}  // namespace

// Filled while a scan runs and left unchanged once the host has it. Growing contents or matches
// after that could move their elements and leave the host's pointers dangling.
struct velbrin_result {
    std::vector<Content> contents;
};

// messages gathers what ProgressRelay is told during the build, in the order it arrives; a build
// that throws takes them down with it.
struct velbrin_build_summary {
    BuildSummary summary;
    std::vector<std::string> messages;
};

namespace {

// The message, in a copy the host frees with velbrin_free. It allocates
// nothing that can throw (it runs in exception handlers); when even the copy
// cannot be made, the host sees a failure without a message.
void setError(char** errptr, const char* message) noexcept {
    // A host that passes no errptr learns of a failure from the return value alone.
    if (errptr == nullptr) {
        return;
    }
    // Frees the message of an earlier call, so one variable can serve many calls without leaking.
    // It must therefore start as NULL or hold a pointer from malloc: free on anything else is
    // undefined.
    std::free(*errptr);
    // Counts the terminator too: "no path" has 7 characters and takes 8 bytes.
    const std::size_t size = std::strlen(message) + 1;
    *errptr = static_cast<char*>(std::malloc(size));
    if (*errptr != nullptr) {
        std::memcpy(*errptr, message, size);
    }
}

// Runs one entry point's body; whatever it throws becomes the message.
template <class Result, class Body>
Result guarded(char** errptr, Result failed, Body body) {
    try {
        // A body that succeeds leaves *errptr as it was, perhaps still holding an older message,
        // so hosts must judge by the return value and not by the message.
        return body();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stand before the
        // general one to give its fixed text.
        setError(errptr, "out of memory");
    } catch (const std::exception& error) {
        setError(errptr, error.what());
    } catch (...) {
        setError(errptr, "unexpected failure");
    }
    return failed;
}

// Keeps the pointer, not a copy, so the text must outlive the exception; the callers pass string
// literals. It derives from std::exception so that guarded passes its text on.
struct Refused : std::exception {
    explicit Refused(const char* what) : what_(what) {}
    const char* what() const noexcept override { return what_; }
    const char* what_;
};

// Reports a bad argument by throwing, so it belongs inside a guarded body, ahead of the first use
// of that argument.
void require(const void* argument, const char* what) {
    if (argument == nullptr) {
        throw Refused(what);
    }
}

// The caller says whether the match is exact, because that follows from which list of the report
// the document was in. A partial match with share 40 keeps 40, while an exact one gets 100
// whatever its share field holds.
velbrin_match matchOf(const ReportedDocument& document, bool exact) {
    velbrin_match match;
    match.document = document.document;
    match.paths = document.paths;
    match.score = document.score;
    match.exact = exact;
    match.section = document.section ? static_cast<int32_t>(document.section->number) : 0;
    // An exact match is the whole document.
    match.share = exact ? 100 : document.share;
    return match;
}

// Gathers each content's result as the engine hands it over.
class Gathered {
public:
    // The result stays in a unique_ptr until release, so a scan that throws halfway frees the
    // contents gathered so far and the host gets none of them.
    Gathered() : result_(new velbrin_result) {}

    // Exact matches go in before partial ones, and the host's match index follows that order: with
    // 2 exact and 3 partial, indexes 0 and 1 are exact and 2 to 4 partial. An error recorded in
    // the result is kept with its content and does not fail the call; only an exception does that.
    void add(const ScanResult& result, const MatchReport& report) {
        Content content;
        content.json = docindex::pipeline::reportLine(result, report);
        content.name = result.name;
        content.kind = result.kind;
        content.container = result.container;
        content.error = result.error;
        content.note = result.note;
        content.bytes = result.bytes;
        content.matches.reserve(report.exact.size() + report.partial.size());
        for (const ReportedDocument& document : report.exact) {
            content.matches.push_back(matchOf(document, true));
        }
        for (const ReportedDocument& document : report.partial) {
            content.matches.push_back(matchOf(document, false));
        }
        result_->contents.push_back(std::move(content));
    }

    velbrin_result* release() { return result_.release(); }

private:
    std::unique_ptr<velbrin_result> result_;
};

// NULL options mean the defaults, built once on first use and shared as const. The reference may
// point into the host's own object, which must stay alive and unchanged during the call.
const velbrin_options& settingsOf(const velbrin_options* options) {
    static const velbrin_options defaults;
    return options != nullptr ? *options : defaults;
}

// Reads the index without checking it, so callers must have refused NULL already. The index's
// binary limit replaces the one in the options: an index opened with 4096 is scanned with 4096,
// even if the options of this scan say 1024.
ScanOptions scanOptionsFor(const velbrin_index* index, const velbrin_options* options) {
    ScanOptions scan = settingsOf(options).match.scan;
    scan.binaryLimit = index->binaryLimit;
    return scan;
}

// Common frame of the scans: it checks the index before the body runs, so the body may use it
// freely, then collects what the engine hands over. The handler drops the input's name, as each
// result carries its own.
template <class Scan>
velbrin_result* scanned(const velbrin_index* index, char** errptr, Scan scan) {
    return guarded<velbrin_result*>(errptr, nullptr, [&] {
        require(index, "no index");
        Gathered gathered;
        scan([&](const std::string&, const ScanResult& result, const MatchReport& report) {
            gathered.add(result, report);
        });
        return gathered.release();
    });
}

// When given is set it replaces the scan options as a whole, including the index's binary limit,
// so its maker must have started from scanOptionsFor. The limit on documents still comes from
// options.
velbrin_result* scanContent(velbrin_index* index, const void* data, size_t size, const char* name,
                            const ScanOptions* given, const velbrin_options* options, char** errptr) {
    return scanned(index, errptr, [&](const docindex::pipeline::ReportHandler& each) {
        require(name, "no name");
        // An empty content may come with NULL data; a NULL pointer with a size above 0 is refused
        // before anything reads it.
        if (size > 0) {
            require(data, "no data");
        }
        const ScanOptions scan = given != nullptr ? *given : scanOptionsFor(index, options);
        index->set.scanContent(name, static_cast<const unsigned char*>(data), size, scan, settingsOf(options).match.top,
                               each);
    });
}

// The one bounds check behind the content accessors. With 2 contents, i = 2 gives nullptr, as a
// NULL result does for any i.
const Content* contentAt(const velbrin_result* result, size_t i) {
    if (result == nullptr || i >= result->contents.size()) {
        return nullptr;
    }
    return &result->contents[i];
}

// An accessor's string, "" for a content that is not there.
template <class Field>
const char* textOf(const velbrin_result* result, size_t i, Field field) {
    // The returned text belongs to the result and is valid until velbrin_result_free; the host
    // must not free it by itself.
    const Content* content = contentAt(result, i);
    return content != nullptr ? (content->*field).c_str() : "";
}

// Turns the build's events into the host's callback and messages. The total arrives once, in
// registering, and is kept because progress is not told it: after registering(3), progress(1,
// path) reaches the host as 1 of 3 with that path.
class ProgressRelay : public BuildObserver {
public:
    ProgressRelay(velbrin_progress_fn progress, void* context, std::vector<std::string>& messages)
        : progress_(progress), context_(context), messages_(messages) {}

    void registering(std::size_t total) override { total_ = total; }
    void progress(std::size_t done, const std::string& path) override {
        if (progress_ != nullptr) {
            progress_(context_, done, total_, path.c_str());
        }
    }
    void registered() override {
        // A NULL path marks the end, with done equal to the total, so the host's callback must not
        // read the path unchecked.
        if (progress_ != nullptr) {
            progress_(context_, total_, total_, nullptr);
        }
    }
    void unreadable(const std::string& path, const std::string& reason) override {
        messages_.push_back("cannot read " + path + ": " + reason);
    }
    void note(const std::string& path, const std::string& note) override { messages_.push_back(path + ": " + note); }

private:
    velbrin_progress_fn progress_;
    void* context_;
    // Refers to the summary's own list, so the summary must outlive the relay.
    std::vector<std::string>& messages_;
    std::size_t total_ = 0;
};

}  // namespace

extern "C" {

const char* velbrin_scan_version(void) { return VELBRIN_VERSION_STRING; }

// For error messages, which come from malloc. The objects made with new have their own destroy,
// close and free calls, and mixing the two is undefined.
void velbrin_free(void* p) { std::free(p); }

// There is no errptr here, so NULL is the whole report of a failure.
velbrin_options* velbrin_options_create(void) {
    try {
        return new velbrin_options;
    } catch (...) {
        return nullptr;
    }
}

void velbrin_options_destroy(velbrin_options* options) { delete options; }

int velbrin_options_set(velbrin_options* options, const char* name, const char* value, char** errptr) {
    return guarded<int>(errptr, -1, [&] {
        require(options, "no options");
        require(name, "no option name");
        require(value, "no option value");
        namespace pipeline = docindex::pipeline;
        // The two option tables decide which settings the name reaches; a name found in both is
        // set in both.
        const bool scans = pipeline::findOption(pipeline::matchOptionSpecs(), name) != nullptr;
        const bool builds = pipeline::findOption(pipeline::buildOptionSpecs(), name) != nullptr;
        // Set on a copy, so that a refused value leaves the options as they
        // were; a name neither command has is refused by the setter itself.
        velbrin_options changed = *options;
        // A name in the build table alone skips this step, since the match setter would refuse it.
        // A name in neither table enters, to get that setter's error.
        if (scans || !builds) {
            pipeline::setMatchOption(changed.match, name, value);
        }
        // If this setter refuses a value the match setter took, the copy is dropped and neither
        // half changes.
        if (builds) {
            pipeline::setBuildOption(changed.build, name, value);
        }
        *options = std::move(changed);
        return 0;
    });
}

velbrin_index* velbrin_index_open(const char* path, char** errptr) {
    return velbrin_index_open_with(path, nullptr, errptr);
}

velbrin_index* velbrin_index_open_with(const char* path, const velbrin_options* options, char** errptr) {
    return guarded<velbrin_index*>(errptr, nullptr, [&] {
        require(path, "no index path");
        const MatchSettings& settings = settingsOf(options).match;
        // The unique_ptr owns the index until release, so a failure while reading the names below
        // closes it again.
        auto index = std::make_unique<velbrin_index>(
            velbrin_index{IndexSet::open(path, settings.open), settings.scan.binaryLimit});
        // The names are read, and checked against the index, here, where a
        // failure can be told: velbrin_index_documents has no way to.
        static_cast<void>(index->set.documentCount());
        return index.release();
    });
}

void velbrin_index_close(velbrin_index* index) { delete index; }

// Runs outside guarded and has no errptr, so it relies on the names having been read at open.
size_t velbrin_index_documents(const velbrin_index* index) { return index != nullptr ? index->set.documentCount() : 0; }

size_t velbrin_index_shards(const velbrin_index* index) { return index != nullptr ? index->set.shardCount() : 0; }

size_t velbrin_index_warning_count(const velbrin_index* index) {
    return index != nullptr ? index->set.warnings().size() : 0;
}

const char* velbrin_index_warning(const velbrin_index* index, size_t i) {
    if (index == nullptr || i >= index->set.warnings().size()) {
        return "";
    }
    return index->set.warnings()[i].c_str();
}

velbrin_result* velbrin_scan_file(velbrin_index* index, const char* path, char** errptr) {
    return velbrin_scan_file_with(index, path, nullptr, errptr);
}

velbrin_result* velbrin_scan_file_with(velbrin_index* index, const char* path, const velbrin_options* options,
                                       char** errptr) {
    return scanned(index, errptr, [&](const docindex::pipeline::ReportHandler& each) {
        require(path, "no path");
        // The single path goes in as a list of one. It can still yield several contents, as a
        // container's members are reported too, so hosts should loop up to velbrin_result_count.
        index->set.scan({path}, scanOptionsFor(index, options), settingsOf(options).match.top, each);
    });
}

velbrin_result* velbrin_scan_bytes(velbrin_index* index, const void* data, size_t size, const char* name,
                                   char** errptr) {
    return velbrin_scan_bytes_with(index, data, size, name, nullptr, errptr);
}

velbrin_result* velbrin_scan_bytes_with(velbrin_index* index, const void* data, size_t size, const char* name,
                                        const velbrin_options* options, char** errptr) {
    return scanContent(index, data, size, name, nullptr, options, errptr);
}

velbrin_result* velbrin_scan_text(velbrin_index* index, const char* utf8, size_t size, const char* name,
                                  char** errptr) {
    return velbrin_scan_text_with(index, utf8, size, name, nullptr, errptr);
}

velbrin_result* velbrin_scan_text_with(velbrin_index* index, const char* utf8, size_t size, const char* name,
                                       const velbrin_options* options, char** errptr) {
    return guarded<velbrin_result*>(errptr, nullptr, [&] {
        // Needed although scanned checks again: scanOptionsFor reads the index before scanContent
        // is reached.
        require(index, "no index");
        ScanOptions text = scanOptionsFor(index, options);
        // The host's text is taken as UTF-8 and nothing is extracted from it, whatever the options
        // say; their other scan settings still apply.
        text.encoding = docindex::pipeline::EncodingChoice::Utf8;
        text.extraction.enabled = false;
        // This call has its own guard: a failure in it has already set errptr and comes back as
        // nullptr, which the outer guard passes on unchanged.
        return scanContent(index, utf8, size, name, &text, options, errptr);
    });
}

size_t velbrin_result_count(const velbrin_result* result) { return result != nullptr ? result->contents.size() : 0; }

const char* velbrin_result_json(const velbrin_result* result, size_t i) { return textOf(result, i, &Content::json); }

const char* velbrin_result_name(const velbrin_result* result, size_t i) { return textOf(result, i, &Content::name); }

const char* velbrin_result_kind(const velbrin_result* result, size_t i) { return textOf(result, i, &Content::kind); }

const char* velbrin_result_container(const velbrin_result* result, size_t i) {
    return textOf(result, i, &Content::container);
}

const char* velbrin_result_error(const velbrin_result* result, size_t i) { return textOf(result, i, &Content::error); }

const char* velbrin_result_note(const velbrin_result* result, size_t i) { return textOf(result, i, &Content::note); }

// 0 stands for an empty content as well as for an index out of range; compare i with
// velbrin_result_count to tell them apart.
uint64_t velbrin_result_bytes(const velbrin_result* result, size_t i) {
    const Content* content = contentAt(result, i);
    return content != nullptr ? content->bytes : 0;
}

size_t velbrin_result_match_count(const velbrin_result* result, size_t i) {
    const Content* content = contentAt(result, i);
    return content != nullptr ? content->matches.size() : 0;
}

// Points into the result, so it is valid until velbrin_result_free and has no free call of its
// own.
const velbrin_match* velbrin_result_match(const velbrin_result* result, size_t i, size_t j) {
    const Content* content = contentAt(result, i);
    if (content == nullptr || j >= content->matches.size()) {
        return nullptr;
    }
    return &content->matches[j];
}

void velbrin_result_free(velbrin_result* result) { delete result; }

uint32_t velbrin_match_document(const velbrin_match* match) { return match != nullptr ? match->document : 0; }

// Gives NULL, not "", when there is no path, unlike the text accessors of a content.
const char* velbrin_match_path(const velbrin_match* match) {
    return match != nullptr && !match->paths.empty() ? match->paths[0].c_str() : nullptr;
}

size_t velbrin_match_path_count(const velbrin_match* match) { return match != nullptr ? match->paths.size() : 0; }

const char* velbrin_match_path_at(const velbrin_match* match, size_t k) {
    return match != nullptr && k < match->paths.size() ? match->paths[k].c_str() : nullptr;
}

int32_t velbrin_match_score(const velbrin_match* match) { return match != nullptr ? match->score : 0; }

int velbrin_match_exact(const velbrin_match* match) { return match != nullptr && match->exact ? 1 : 0; }

int32_t velbrin_match_section(const velbrin_match* match) { return match != nullptr ? match->section : 0; }

int32_t velbrin_match_share(const velbrin_match* match) { return match != nullptr ? match->share : 0; }

velbrin_build_summary* velbrin_build(const char* output, const char* const* paths, size_t count,
                                     const velbrin_options* options, velbrin_progress_fn progress, void* context,
                                     char** errptr) {
    return guarded<velbrin_build_summary*>(errptr, nullptr, [&] {
        require(output, "no output path");
        if (count > 0) {
            require(paths, "no paths");
        }
        docindex::pipeline::BuildOptions build = settingsOf(options).build;
        // Checks the options before the output and paths are filled in, so a bad setting is
        // refused before the path list is read.
        docindex::pipeline::checkBuildOptions(build);
        build.output = output;
        // Starts from an empty list, so the build gets exactly the paths of this call, in their
        // order.
        build.paths.clear();
        for (size_t i = 0; i < count; ++i) {
            // Checked one by one, because making a std::string from NULL is undefined.
            require(paths[i], "a path is NULL");
            build.paths.emplace_back(paths[i]);
        }
        auto summary = std::make_unique<velbrin_build_summary>();
        // Declared after the summary, so it is destroyed first and its reference to the messages
        // stays good throughout the build.
        ProgressRelay relay(progress, context, summary->messages);
        summary->summary = docindex::pipeline::buildIndex(build, relay);
        return summary.release();
    });
}

void velbrin_build_summary_free(velbrin_build_summary* summary) { delete summary; }

size_t velbrin_build_documents(const velbrin_build_summary* summary) {
    return summary != nullptr ? summary->summary.documents : 0;
}

size_t velbrin_build_unreadable(const velbrin_build_summary* summary) {
    return summary != nullptr ? summary->summary.unreadable : 0;
}

const char* velbrin_build_manifest(const velbrin_build_summary* summary) {
    return summary != nullptr ? summary->summary.manifestPath.c_str() : "";
}

size_t velbrin_build_message_count(const velbrin_build_summary* summary) {
    return summary != nullptr ? summary->messages.size() : 0;
}

const char* velbrin_build_message(const velbrin_build_summary* summary, size_t i) {
    if (summary == nullptr || i >= summary->messages.size()) {
        return "";
    }
    return summary->messages[i].c_str();
}

}  // extern "C"
