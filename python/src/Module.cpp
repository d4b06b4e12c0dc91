// The native half of the Python package velbrin: an index (or shard set)
// opened once and scanned from any Python thread, and builds. Everything an
// input goes through (reading, extraction, decoding, normalisation, digests,
// naming) is the scanning pipeline's, exactly as docindex calls it; this file
// only moves arguments in and results out.
//
// The GIL is released for every scan and build. While it is released no
// Python object is touched: a scan's results are gathered as C++ values and
// turned into Python objects once the GIL is back.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "VelbrinDynLib.h"
#include "content/ContentDecoder.h"
#include "content/Extractors.h"
#include "scan/IndexSet.h"
#include "scan/IndexSource.h"
#include "base/InputFiles.h"
#include "base/StopRequest.h"
#include "scan/MatchReport.h"
#include "build/Registration.h"
#include "catalog/ShardSet.h"
#include "engine/IndexInfo.h"
#include "scan/ShardMerge.h"
#include "scan/WalkedInputs.h"
#include "content/TextNormalizer.h"
#include "engine/Options.h"
#include "extraction/Formats.h"

namespace py = pybind11;
namespace pipeline = docindex::pipeline;
using namespace pybind11::literals;

namespace {

// velbrin.VelbrinError and velbrin.VelbrinFileNotFoundError, made when the
// module is imported; never freed, as the module is never unloaded.
PyObject* velbrinError = nullptr;
PyObject* fileNotFoundError = nullptr;

// Tells a missing path from one that merely cannot be used: just ENOENT counts as absent, so a
// refusal such as EACCES still answers true and the caller keeps the general error. lstat does not
// follow a final symbolic link, so a dangling link counts as present too. errno is read only after
// lstat has failed, when it has a fresh value.
bool pathExists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// A name the engine hands on (a file system's, an archive member's) or a
// message with names in it: bytes, as Python keeps a file name, those that
// are not UTF-8 as lone surrogates (os.fsdecode's form, which open() and
// os.fsencode take back). py::str would refuse such a name and fail the call.
py::str nameText(const std::string& name) {
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

py::list namesText(const std::vector<std::string>& names) {
    py::list list;
    for (const std::string& name : names) {
        list.append(nameText(name));
    }
    return list;
}

// A VelbrinError whose text may hold such names.
void setVelbrinError(const std::string& message) { PyErr_SetObject(velbrinError, nameText(message).ptr()); }

// Raises the error for a path that is not there: a VelbrinError that is
// also a FileNotFoundError (errno ENOENT), whose text is the pipeline's.
[[noreturn]] void raiseNotFound(const std::string& message) {
    py::object error = py::reinterpret_borrow<py::object>(fileNotFoundError)(nameText(message));
    error.attr("errno") = ENOENT;
    PyErr_SetObject(fileNotFoundError, error.ptr());
    throw py::error_already_set();
}

// A keyword's value as its option's text, what docindex would be given;
// "extract" is the flag "no-extract" turned round.
std::string optionText(const pipeline::OptionSpec& spec, const py::handle& value) {
    if (spec.kind == pipeline::OptionKind::Flag) {
        return PyObject_IsTrue(value.ptr()) == (spec.name == "no-extract" ? 0 : 1) ? "true" : "false";
    }
    if (spec.kind == pipeline::OptionKind::Real) {
        return py::repr(py::float_(py::reinterpret_borrow<py::object>(value)));
    }
    return py::str(value);
}

// Sets the options the Python layer passes by keyword (already checked
// against the tables' ranges; None leaves one unset), each read by the engine
// as docindex reads it. A value the engine refuses raises ValueError.
template <class Settings>
void setFromKeywords(Settings& settings, const std::vector<pipeline::OptionSpec>& specs, const py::dict& given,
                     void (*set)(Settings&, std::string_view, std::string_view)) {
    for (const auto& [key, value] : given) {
        if (value.is_none()) {
            continue;
        }
        const std::string keyword = py::str(key);
        const pipeline::OptionSpec* found = nullptr;
        for (const pipeline::OptionSpec& spec : specs) {
            found = spec.keyword == keyword ? &spec : found;
        }
        if (found == nullptr) {
            throw py::type_error("unknown option " + keyword);
        }
        try {
            set(settings, found->name, optionText(*found, value));
        } catch (const std::invalid_argument& error) {
            throw py::value_error(error.what());
        }
    }
}

pipeline::ScanOptions scanOptionsOf(const py::dict& given, int32_t binaryLimit) {
    pipeline::MatchSettings settings;
    setFromKeywords(settings, pipeline::matchOptionSpecs(), given, &pipeline::setMatchOption);
    if (binaryLimit > 0) {
        settings.scan.binaryLimit = binaryLimit;
    }
    return settings.scan;
}

// One matched document with, for an extracted content, the excerpt of each
// matched stretch.
struct Reported {
    // A copy, since the report is handed to a callback by reference and the results are read after
    // the scan has returned.
    pipeline::ReportedDocument document;
    // Either empty or parallel to document.stretches: excerpts[i] belongs to stretches[i].
    // documentDict relies on that pairing.
    std::vector<std::string> excerpts;
};

// One content's result, gathered while the GIL is released.
struct Content {
    // Kept for scanFiles, which checks whether this path exists when the input could not be read;
    // contentDict publishes name instead.
    std::string input;  // as the caller named it
    std::string name;
    std::string kind;
    std::string container;
    std::string error;
    std::string note;
    std::string encoding;  // empty for an extracted content, which has none
    uint64_t bytes = 0;
    std::vector<Reported> exact;
    std::vector<Reported> partial;
    std::string json;  // the line docindex match --json prints for it
};

std::vector<Reported> reportedOf(const std::vector<pipeline::ReportedDocument>& documents,
                                 const pipeline::ScanResult& result) {
    std::vector<Reported> reported;
    reported.reserve(documents.size());
    for (const pipeline::ReportedDocument& document : documents) {
        Reported one{document, {}};
        for (const pipeline::MatchedStretch& stretch : document.stretches) {
            one.excerpts.push_back(pipeline::excerptOf(result, stretch.start, stretch.end));
        }
        reported.push_back(std::move(one));
    }
    return reported;
}

// Runs inside the scan and merge callbacks, where the GIL is released, so it must build nothing
// but C++ values. Everything needed later is copied out of result and report.
Content contentOf(const std::string& input, const pipeline::ScanResult& result, const pipeline::MatchReport& report,
                  bool json) {
    Content content;
    content.input = input;
    content.name = result.name;
    content.kind = result.kind;
    content.container = result.container;
    content.error = result.error;
    content.note = result.note;
    // An encoding is reported only for a content that was read without error and was not
    // extracted. Otherwise the string stays empty and reaches Python as None.
    if (result.error.empty() && !result.extracted()) {
        content.encoding = pipeline::encodingName(result.encoding);
    }
    content.bytes = result.bytes;
    content.exact = reportedOf(report.exact, result);
    content.partial = reportedOf(report.partial, result);
    // The line is made only on request; left empty, it becomes None in the dict.
    if (json) {
        content.json = pipeline::reportLine(result, report);
    }
    return content;
}

py::object noneIfEmpty(const std::string& text) { return text.empty() ? py::none() : py::object(nameText(text)); }

py::dict documentDict(const Reported& reported, bool exact) {
    const pipeline::ReportedDocument& document = reported.document;
    py::object section = py::none();
    if (document.section) {
        section = py::make_tuple(document.section->number, document.section->start, document.section->end,
                                 document.sections);
    }
    py::list stretches;
    for (std::size_t i = 0; i < document.stretches.size(); ++i) {
        const pipeline::MatchedStretch& stretch = document.stretches[i];
        stretches.append(py::make_tuple(stretch.start, stretch.end, stretch.firstLine, stretch.lastLine,
                                        i < reported.excerpts.size() ? py::object(py::str(reported.excerpts[i]))
                                                                     : py::none()));
    }
    return py::dict("document"_a = document.document, "score"_a = document.score, "exact"_a = exact,
                    "share"_a = exact ? py::none() : py::object(py::int_(document.share)),
                    "paths"_a = namesText(document.paths), "section"_a = section, "stretches"_a = stretches);
}

py::dict contentDict(const Content& content) {
    py::list exact;
    for (const Reported& reported : content.exact) {
        exact.append(documentDict(reported, true));
    }
    py::list partial;
    for (const Reported& reported : content.partial) {
        partial.append(documentDict(reported, false));
    }
    return py::dict("input"_a = nameText(content.name), "kind"_a = noneIfEmpty(content.kind),
                    "container"_a = noneIfEmpty(content.container), "error"_a = noneIfEmpty(content.error),
                    "note"_a = noneIfEmpty(content.note), "encoding"_a = noneIfEmpty(content.encoding),
                    "bytes"_a = content.bytes, "exact"_a = exact, "partial"_a = partial,
                    "json"_a = noneIfEmpty(content.json));
}

// Keeps the order in which the callbacks delivered the contents.
py::list listOf(const std::vector<Content>& contents) {
    py::list list;
    for (const Content& content : contents) {
        list.append(contentDict(content));
    }
    return list;
}

// The bytes of a buffer object (bytes, bytearray, memoryview, ...), held
// exported for as long as the view lives, so that they can be read without
// the GIL: a bytearray cannot be resized meanwhile. A buffer that is not
// contiguous is refused (BufferError).
// Asks a Python callable whether a scan is to stop, between the pieces its
// inputs are read in (see base/StopRequest.h): at most every
// kStopAskedEvery, with the GIL taken only then. A callable that raises is
// taken to ask for the stop (its exception is dropped: the scan's results
// are then of no use to anyone). The callable is borrowed: the caller's
// reference keeps it alive, so no reference is counted without the GIL.
constexpr std::chrono::milliseconds kStopAskedEvery{100};

std::optional<pipeline::StopWhen> stopWhen(const py::object& stop) {
    if (stop.is_none()) {
        return std::nullopt;
    }
    PyObject* const callable = stop.ptr();
    auto next = std::chrono::steady_clock::now() + kStopAskedEvery;
    bool stopped = false;
    return std::optional<pipeline::StopWhen>(std::in_place, [callable, next, stopped]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (stopped || now < next) {
            return stopped;
        }
        next = now + kStopAskedEvery;
        py::gil_scoped_acquire acquire;
        PyObject* const answer = PyObject_CallObject(callable, nullptr);
        const int truth = answer != nullptr ? PyObject_IsTrue(answer) : -1;
        Py_XDECREF(answer);
        if (truth < 0) {
            PyErr_Clear();
        }
        stopped = truth != 0;
        return stopped;
    });
}

// The bytes of a buffer object (bytes, bytearray, memoryview, ...), held
// exported for as long as the view lives, so that they can be read without
// the GIL: a bytearray cannot be resized meanwhile. A buffer that is not
// contiguous is refused (BufferError).
class ByteView {
public:
    explicit ByteView(const py::object& object) {
        // When this fails Python has already set the error, which the throw carries on. The
        // destructor does not run for an object whose constructor threw, so no unfilled view gets
        // released.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    // Releasing a buffer needs the GIL. Users therefore declare the view outside the block that
    // releases the GIL, so that it is destroyed after the GIL has been taken back, also when the
    // scan throws.
    ~ByteView() { PyBuffer_Release(&view_); }
    // Two copies would release the same export twice. With copying deleted there is no move
    // either, which is why merge keeps its views behind unique_ptr.
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    const unsigned char* data() const { return static_cast<const unsigned char*>(view_.buf); }
    std::size_t length() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_;
};

// An index or a shard set, open until close(). Scans hold their own
// reference to the set, so a close() from another thread while they run
// frees it only when the last of them is done.
class NativeIndex {
public:
    NativeIndex(const std::string& path, const std::string& manifest, bool withoutManifest, int32_t binaryLimit,
                uint64_t maxMemory)
        : path_(path), binaryLimit_(binaryLimit) {
        pipeline::IndexOpenOptions options;
        options.manifest = manifest;
        options.withoutManifest = withoutManifest;
        options.binaryLimit = binaryLimit;
        options.maxMemory = maxMemory;
        try {
            py::gil_scoped_release release;
            set_ = std::make_shared<const pipeline::IndexSet>(pipeline::IndexSet::open(path, options));
            // Its names are read, and checked against the index, now: a
            // manifest that is not the index's own is refused here.
            static_cast<void>(set_->documentCount());
        } catch (const std::runtime_error& error) {
            if (!pathExists(path) || (!manifest.empty() && !pathExists(manifest))) {
                raiseNotFound(error.what());
            }
            throw;
        }
    }

    void close() { set_.reset(); }
    bool closed() const { return set_ == nullptr; }
    const std::string& path() const { return path_; }
    std::size_t documents() const { return open().documentCount(); }
    std::size_t shards() const { return open().shardCount(); }
    std::string normalization() const { return pipeline::normalizationName(open().normalization()); }
    py::list warnings() const { return namesText(open().warnings()); }

    py::list scanFiles(const std::vector<std::string>& inputs, const py::dict& given, std::size_t top, bool json,
                       bool raiseUnreadable, const py::object& stop) const {
        const std::shared_ptr<const pipeline::IndexSet> set = held();
        const pipeline::ScanOptions options = scanOptionsOf(given, binaryLimit_);
        std::vector<Content> contents;
        {
            py::gil_scoped_release release;
            const std::optional<pipeline::StopWhen> stopping = stopWhen(stop);
            set->scan(inputs, options, top,
                      [&](const std::string& input, const pipeline::ScanResult& result,
                          const pipeline::MatchReport& report) { contents.push_back(contentOf(input, result, report, json)); });
        }
        if (raiseUnreadable) {
            // The short form has no place for an input it could not read:
            // it says so as docindex does, after "docindex: ". Members that
            // cannot be read are only seen in full results.
            for (const Content& content : contents) {
                if (content.container.empty() && !content.error.empty()) {
                    const std::string message = "cannot read " + content.name + ": " + content.error;
                    if (content.input != pipeline::kStandardInput && !pathExists(content.input)) {
                        raiseNotFound(message);
                    }
                    setVelbrinError(message);
                    throw py::error_already_set();
                }
            }
        }
        return listOf(contents);
    }

    // Scans bytes already in memory, with name serving as the content's label. It has no
    // raiseUnreadable switch: an error is found in the content's dict.
    py::list scanBytes(const std::string& name, const py::object& data, const py::dict& given, std::size_t top,
                       bool json) const {
        const std::shared_ptr<const pipeline::IndexSet> set = held();
        const pipeline::ScanOptions options = scanOptionsOf(given, binaryLimit_);
        // Must come before the release block below: exporting the buffer needs the GIL, and so
        // does the view's destruction, which the outer scope puts after the GIL has been taken
        // back.
        const ByteView view(data);
        std::vector<Content> contents;
        {
            py::gil_scoped_release release;
            set->scanContent(name, view.data(), view.length(), options, top,
                             [&](const std::string& input, const pipeline::ScanResult& result,
                                 const pipeline::MatchReport& report) {
                                 contents.push_back(contentOf(input, result, report, json));
                             });
        }
        return listOf(contents);
    }

private:
    // The temporary reference from held() is gone when this returns, so the result is valid only
    // because set_ still owns the set. It suits the short getters, which keep the GIL throughout;
    // a method that releases the GIL must hold the shared_ptr itself.
    const pipeline::IndexSet& open() const { return *held(); }
    std::shared_ptr<const pipeline::IndexSet> held() const {
        if (!set_) {
            throw py::value_error("index is closed");
        }
        return set_;
    }

    std::string path_;
    int32_t binaryLimit_;
    // Null means closed. The set is const, so the scans sharing it work through its const
    // interface.
    std::shared_ptr<const pipeline::IndexSet> set_;
};

// One shard of a set, loaded for scans whose parts are merged elsewhere (a
// spread scan's worker): each content's part is handed back as the bytes
// that NativeShardNames.merge takes.
class NativeShard {
public:
    // Opens a single shard, chosen by number, out of the set at setPath. As in NativeIndex, the
    // GIL is back by the time the handler runs.
    NativeShard(const std::string& setPath, std::size_t number, int32_t binaryLimit) : binaryLimit_(binaryLimit) {
        try {
            py::gil_scoped_release release;
            shard_ = std::make_shared<const pipeline::ShardScanner>(
                pipeline::ShardScanner::open(setPath, number, binaryLimit));
        } catch (const std::runtime_error& error) {
            // Only the set's own path is tested. If it exists and opening still fails, the error
            // stays a plain VelbrinError, whatever the reason.
            if (!pathExists(setPath)) {
                raiseNotFound(error.what());
            }
            throw;
        }
    }

    void close() { shard_.reset(); }
    bool closed() const { return shard_ == nullptr; }
    // Asks the loaded shard, so unlike NativeIndex::path this raises ValueError after close().
    std::string path() const { return held()->path(); }
    std::size_t documents() const { return held()->documentCount(); }
    std::string normalization() const { return pipeline::normalizationName(held()->normalization()); }

    py::list scanFile(const std::string& input, const py::dict& given, const py::object& stop) const {
        const std::shared_ptr<const pipeline::ShardScanner> shard = held();
        const pipeline::ScanOptions options = scanOptionsOf(given, binaryLimit_);
        std::vector<std::string> parts;
        {
            py::gil_scoped_release release;
            const std::optional<pipeline::StopWhen> stopping = stopWhen(stop);
            shard->scan(input, options, [&](pipeline::ShardPart& part) { parts.push_back(pipeline::encodeShardPart(part)); });
        }
        return bytesList(parts);
    }

    py::list scanBytes(const std::string& name, const py::object& data, const py::dict& given) const {
        const std::shared_ptr<const pipeline::ShardScanner> shard = held();
        const pipeline::ScanOptions options = scanOptionsOf(given, binaryLimit_);
        const ByteView view(data);
        std::vector<std::string> parts;
        {
            py::gil_scoped_release release;
            shard->scanContent(name, view.data(), view.length(), options,
                               [&](pipeline::ShardPart& part) { parts.push_back(pipeline::encodeShardPart(part)); });
        }
        return bytesList(parts);
    }

private:
    // One bytes object per part, in callback order. The list is what merge expects as one shard's
    // entry. The bytes are copied with their full length, so zero bytes inside a part survive.
    static py::list bytesList(const std::vector<std::string>& parts) {
        py::list list;
        for (const std::string& part : parts) {
            list.append(py::bytes(part));
        }
        return list;
    }
    std::shared_ptr<const pipeline::ShardScanner> held() const {
        if (!shard_) {
            throw py::value_error("shard is closed");
        }
        return shard_;
    }

    int32_t binaryLimit_;
    std::shared_ptr<const pipeline::ShardScanner> shard_;
};

// The names of a shard set's documents, without its indexes, and the merge
// of its shards' parts into the results the whole set gives.
class NativeShardNames {
public:
    // There is no close() here: the constructor either fills names_ or throws, so the methods use
    // it without a check for null.
    explicit NativeShardNames(const std::string& setPath) {
        try {
            py::gil_scoped_release release;
            names_ = std::make_shared<const pipeline::ShardSetNames>(pipeline::ShardSetNames::open(setPath));
        } catch (const std::runtime_error& error) {
            if (!pathExists(setPath)) {
                raiseNotFound(error.what());
            }
            throw;
        }
    }

    std::string path() const { return names_->path(); }
    std::size_t documents() const { return names_->documentCount(); }
    std::string normalization() const { return pipeline::normalizationName(names_->normalization()); }
    std::vector<std::string> shards() const {
        std::vector<std::string> paths;
        for (const pipeline::ShardEntry& entry : names_->shards()) {
            paths.push_back(entry.path);
        }
        return paths;
    }

    // Takes one sequence per shard, each holding that shard's encoded parts. For [[a, b], [c]] it
    // exports three buffers, then decodes them into two lists of lengths 2 and 1, and the names
    // turn those into results. Exporting needs the GIL, while decoding and merging run without it.
    py::list merge(const std::string& input, const py::object& given, std::size_t top, bool json) const {
        // The buffers stay exported while they are decoded without the GIL.
        std::vector<std::vector<std::unique_ptr<ByteView>>> views;
        for (const py::handle shard : given) {
            // Strings and bytes are iterable themselves, so a flat list of parts passed by
            // mistake, such as [a, b], would otherwise be walked byte by byte and fail with a less
            // helpful error.
            if (py::isinstance<py::str>(shard) || py::isinstance<py::bytes>(shard)) {
                throw py::type_error("parts_per_shard must hold one sequence of parts per shard");
            }
            // Added before the parts are read, so that a shard without parts still has its place
            // and the later shards keep their positions.
            views.emplace_back();
            for (const py::handle part : shard) {
                // The exported buffer holds its own reference to the object, so a part stays alive
                // even when the sequence yields temporary objects.
                views.back().push_back(std::make_unique<ByteView>(py::reinterpret_borrow<py::object>(part)));
            }
        }
        std::vector<Content> contents;
        {
            py::gil_scoped_release release;
            // Sized from views in advance, so parts[s] always belongs to the shard at position s,
            // even when that shard has none.
            std::vector<std::vector<pipeline::ShardPart>> parts(views.size());
            for (std::size_t s = 0; s < views.size(); ++s) {
                for (const auto& view : views[s]) {
                    parts[s].push_back(pipeline::decodeShardPart(view->data(), view->length()));
                }
            }
            names_->merge(input, parts, top,
                          [&](const std::string& named, const pipeline::ScanResult& result,
                              const pipeline::MatchReport& report) { contents.push_back(contentOf(named, result, report, json)); });
        }
        return listOf(contents);
    }

private:
    std::shared_ptr<const pipeline::ShardSetNames> names_;
};

// The build's progress, gathered for the summary. It also lets Ctrl-C stop
// a build: between files it takes the GIL to run pending signal handlers,
// and a KeyboardInterrupt (or any exception a handler raised) ends the build
// as a failure would, leaving the previous index and manifest in place.
class BuildRecord : public pipeline::BuildObserver {
public:
    // Carries no data, because the Python error itself holds the details. It does not derive from
    // std::exception, so a handler for that type on the way out of the build does not catch it.
    struct Interrupted {};

    // Must be called on the thread that started the build, since the pending Python error belongs
    // to that thread and build() raises it there. Python runs signal handlers on its main thread
    // only, so for a build started on another thread this check finds nothing to do.
    void progress(std::size_t, const std::string&) override {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
            // The Python error stays set on this thread until the build has
            // unwound and it is raised.
            throw Interrupted{};
        }
    }
    // Called while the GIL is released, like the overrides below, so these just collect C++
    // values; build() turns them into lists afterwards.
    void unreadable(const std::string& path, const std::string& reason) override {
        unreadable_.emplace_back(path, reason);
    }
    void note(const std::string& path, const std::string& note) override { notes_.emplace_back(path, note); }
    // Added up rather than assigned, as several calls may come: counts of 2 and 3 give 5.
    void leftoversRemoved(const std::string&, std::size_t count) override { leftovers_ += count; }
    void staleShardsRemoved(const std::string&, std::size_t count) override { staleShards_ += count; }

    std::vector<std::pair<std::string, std::string>> unreadable_;
    std::vector<std::pair<std::string, std::string>> notes_;
    std::size_t leftovers_ = 0;
    std::size_t staleShards_ = 0;
};

py::dict build(const std::vector<std::string>& paths, const std::string& output, const py::dict& given) {
    pipeline::BuildOptions options;
    options.paths = paths;
    options.output = output;
    setFromKeywords(options, pipeline::buildOptionSpecs(), given, &pipeline::setBuildOption);
    try {
        pipeline::checkBuildOptions(options);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }

    BuildRecord record;
    pipeline::BuildSummary summary;
    try {
        py::gil_scoped_release release;
        summary = pipeline::buildIndex(options, record);
    } catch (const BuildRecord::Interrupted&) {
        throw py::error_already_set();
    }

    py::list unreadable;
    for (const auto& [path, reason] : record.unreadable_) {
        unreadable.append(py::make_tuple(nameText(path), nameText(reason)));
    }
    py::list notes;
    for (const auto& [path, note] : record.notes_) {
        notes.append(py::make_tuple(nameText(path), nameText(note)));
    }
    py::list shards;
    for (const pipeline::ShardSummary& shard : summary.shards) {
        shards.append(py::dict("index"_a = shard.index, "documents"_a = shard.documents, "records"_a = shard.records,
                               "first_document"_a = shard.firstDocument, "last_document"_a = shard.lastDocument,
                               "distinct_fingerprints"_a = shard.distinctFingerprints, "bytes"_a = shard.bytes));
    }
    const docindex::IndexSettings& settings = summary.settings;
    return py::dict(
        "output"_a = output, "manifest"_a = summary.manifestPath, "documents"_a = summary.documents,
        "texts"_a = summary.texts, "binaries"_a = summary.binaries, "duplicates"_a = summary.duplicates,
        "same_content"_a = summary.sameContent, "empty"_a = summary.empty, "sectioned"_a = summary.sectioned,
        "sections"_a = summary.sections, "unreadable"_a = summary.unreadable, "unreadable_paths"_a = unreadable,
        "extracted"_a = summary.extracted, "members"_a = summary.members, "incomplete"_a = summary.incomplete,
        "notes"_a = notes, "own_files"_a = summary.ownFiles,
        "distinct_fingerprints"_a = summary.distinctFingerprints, "window"_a = settings.windowLength,
        "threshold"_a = settings.partialMatching ? py::object(py::int_(settings.selectionThreshold)) : py::none(),
        "sampling"_a = summary.sampling ? py::object(py::float_(*summary.sampling)) : py::none(),
        "salted"_a = settings.salt.has_value(), "exact_only"_a = !settings.partialMatching,
        "normalization"_a = pipeline::normalizationName(summary.normalization),
        "shards"_a = shards, "leftovers_removed"_a = record.leftovers_,
        "stale_shards_removed"_a = record.staleShards_);
}

// A default as Python has it: a flag a bool ("extract" turned round), a
// number an int or a float, no default None.
py::object defaultValue(const pipeline::OptionSpec& spec, const std::string& text) {
    if (spec.kind == pipeline::OptionKind::Flag) {
        return py::bool_((text == "true") != (spec.name == "no-extract"));
    }
    if (text.empty()) {
        return py::none();
    }
    switch (spec.kind) {
        case pipeline::OptionKind::Integer:
        case pipeline::OptionKind::Size:
            return py::int_(py::str(text));
        case pipeline::OptionKind::Real:
            return py::float_(std::stod(text));
        default:
            return py::str(text);
    }
}

// The options of a command that Python takes by keyword: keyword -> its
// docindex name, kind, default and range or choices.
py::dict optionTable(const std::vector<pipeline::OptionSpec>& specs,
                     const std::function<std::string(std::string_view)>& defaultOf) {
    static const char* const kKinds[] = {"flag", "integer", "real", "size", "name", "text"};
    py::dict table;
    for (const pipeline::OptionSpec& spec : specs) {
        if (spec.keyword.empty()) {
            continue;
        }
        const bool whole = spec.kind == pipeline::OptionKind::Integer || spec.kind == pipeline::OptionKind::Size;
        const bool real = spec.kind == pipeline::OptionKind::Real;
        py::list choices;
        for (const std::string_view choice : spec.choices) {
            choices.append(std::string(choice));
        }
        table[py::str(std::string(spec.keyword))] =
            py::dict("name"_a = std::string(spec.name), "kind"_a = kKinds[static_cast<int>(spec.kind)],
                     "default"_a = defaultValue(spec, defaultOf(spec.name)),
                     "low"_a = whole  ? py::object(py::int_(spec.low))
                               : real ? py::object(py::float_(spec.lowReal))
                                      : py::none(),
                     "high"_a = whole  ? py::object(py::int_(spec.high))
                                : real ? py::object(py::float_(spec.highReal))
                                       : py::none(),
                     "choices"_a = choices);
    }
    return table;
}

py::dict options() {
    return py::dict("build"_a = optionTable(pipeline::buildOptionSpecs(),
                                            [](std::string_view name) {
                                                return pipeline::buildOptionValue(pipeline::BuildOptions(), name);
                                            }),
                    "match"_a = optionTable(pipeline::matchOptionSpecs(), [](std::string_view name) {
                        return pipeline::matchOptionValue(pipeline::MatchSettings(), name);
                    }));
}

}  // namespace

// The inputs a match of some paths reads, as docindex match walks them:
// (name, error) pairs, folders walked, the files docindex wrote found in
// them (the index matched among them) left out.
class NativeWalk {
public:
    NativeWalk(std::vector<std::string> paths, const std::string& index, const std::string& manifest)
        : inputs_(std::move(paths), nullptr, pipeline::OwnFiles(index, manifest, "the index matched")) {}

    py::tuple next() {
        for (pipeline::ScanInput input; inputs_.next(input);) {
            if (input.error.empty() && inputs_.passOver(input)) {
                continue;
            }
            return py::make_tuple(nameText(input.name), nameText(input.error));
        }
        throw py::stop_iteration();
    }

private:
    pipeline::WalkedInputs inputs_;
};

PYBIND11_MODULE(_velbrin, module) {
    module.doc() = "The native half of velbrin; use the velbrin package, not this module.";
    module.attr("__version__") = VELBRIN_VERSION_STRING;
    // The module is installed in the interpreter's package folder, not the
    // lib folder that the path to the helpers is otherwise taken from.
    docindex::extraction::setHelperFolderFromLibrary(VELBRIN_HELPER_FROM_PACKAGE);

    velbrinError = PyErr_NewExceptionWithDoc(
        "velbrin.VelbrinError",
        "An index that cannot be opened, a build that cannot be written, or an input that cannot be read. "
        "The text is what docindex prints after \"docindex: \".",
        PyExc_RuntimeError, nullptr);
    const py::tuple notFoundBases = py::make_tuple(py::handle(velbrinError), py::handle(PyExc_FileNotFoundError));
    fileNotFoundError = PyErr_NewExceptionWithDoc(
        "velbrin.VelbrinFileNotFoundError",
        "A VelbrinError for a path that is not there (errno ENOENT); also a FileNotFoundError.",
        notFoundBases.ptr(), nullptr);
    if (velbrinError == nullptr || fileNotFoundError == nullptr) {
        throw py::error_already_set();
    }
    module.attr("VelbrinError") = py::handle(velbrinError);
    module.attr("VelbrinFileNotFoundError") = py::handle(fileNotFoundError);

    // Whatever the pipeline throws reaches Python as a VelbrinError with its
    // text unchanged; pybind11's own exceptions (ValueError, TypeError) and
    // Python errors pass through, and std::bad_alloc stays a MemoryError.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            setVelbrinError(error.what());
        }
    });

    module.def(
        "info_json",
        [](const std::string& path) {
            try {
                py::gil_scoped_release release;
                return pipeline::infoJsonLine(path);
            } catch (const std::runtime_error& error) {
                if (!pathExists(path)) {
                    raiseNotFound(error.what());
                }
                throw;
            }
        },
        "path"_a, "The line docindex info --json prints for an index or a shard set.");
    module.def(
        "shards_of",
        [](const std::string& path) {
            std::vector<std::pair<std::string, uint64_t>> shards;
            py::gil_scoped_release release;
            try {
                pipeline::IndexSource source(path);
                if (const std::optional<pipeline::ShardSetFile> set = pipeline::shardSetIn(source)) {
                    for (const pipeline::ShardEntry& shard : set->shards) {
                        shards.emplace_back(shard.path, shard.identity.bytes);
                    }
                }
            } catch (const std::runtime_error&) {
                // Opening it as a whole says what is wrong with it.
                shards.clear();
            }
            return shards;
        },
        "path"_a,
        "The shards of a set file (the path to open each, its bytes), by the rules docindex opens it by; empty "
        "for any other file.");

    module.def("options", &options,
               "The options of build and match that Python takes by keyword, from the engine's tables.");
    module.attr("default_sampling") = docindex::kDefaultSampling;
    module.def("extractors", &pipeline::builtInExtractors, "The formats this build opens for their text.");
    module.def("build", &build, "paths"_a, "output"_a, "options"_a, "Builds an index; see velbrin.build.");

    py::class_<NativeIndex>(module, "NativeIndex", "An opened index or shard set; see velbrin.Index.")
        .def(py::init<const std::string&, const std::string&, bool, int32_t, uint64_t>(), "path"_a, "manifest"_a,
             "without_manifest"_a, "binary_limit"_a, "max_memory"_a)
        .def("close", &NativeIndex::close)
        .def_property_readonly("closed", &NativeIndex::closed)
        .def_property_readonly("path", &NativeIndex::path)
        .def_property_readonly("documents", &NativeIndex::documents)
        .def_property_readonly("shards", &NativeIndex::shards)
        .def_property_readonly("normalization", &NativeIndex::normalization)
        .def_property_readonly("warnings", &NativeIndex::warnings)
        .def("scan_files", &NativeIndex::scanFiles, "inputs"_a, "options"_a, "top"_a, "json"_a,
             "raise_unreadable"_a, "stop"_a = py::none())
        .def("scan_bytes", &NativeIndex::scanBytes, "name"_a, "data"_a, "options"_a, "top"_a, "json"_a);

    py::class_<NativeShard>(module, "NativeShard", "One shard of a set, loaded for parts; see velbrin.Shard.")
        .def(py::init<const std::string&, std::size_t, int32_t>(), "set_path"_a, "number"_a, "binary_limit"_a)
        .def("close", &NativeShard::close)
        .def_property_readonly("closed", &NativeShard::closed)
        .def_property_readonly("path", &NativeShard::path)
        .def_property_readonly("documents", &NativeShard::documents)
        .def_property_readonly("normalization", &NativeShard::normalization)
        .def("scan_file", &NativeShard::scanFile, "input"_a, "options"_a, "stop"_a = py::none())
        .def("scan_bytes", &NativeShard::scanBytes, "name"_a, "data"_a, "options"_a);

    py::class_<NativeWalk>(module, "NativeWalk", "The inputs docindex match reads for some paths, folders walked.")
        .def(py::init<std::vector<std::string>, const std::string&, const std::string&>(), "paths"_a, "index"_a,
             "manifest"_a)
        .def("__iter__", [](NativeWalk& walk) -> NativeWalk& { return walk; })
        .def("__next__", &NativeWalk::next);

    py::class_<NativeShardNames>(module, "NativeShardNames", "The names of a shard set; see velbrin.ShardNames.")
        .def(py::init<const std::string&>(), "set_path"_a)
        .def_property_readonly("path", &NativeShardNames::path)
        .def_property_readonly("documents", &NativeShardNames::documents)
        .def_property_readonly("normalization", &NativeShardNames::normalization)
        .def_property_readonly("shards", &NativeShardNames::shards)
        .def("merge", &NativeShardNames::merge, "input"_a, "parts_per_shard"_a, "top"_a, "json"_a);
}
