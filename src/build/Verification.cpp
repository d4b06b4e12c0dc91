/*
 * Checks a built index against what its manifest recorded and, when asked, against the registered
 * files as they are now. verifyIndex opens the source and takes one of two ways: a shard set goes
 * shard by shard through verifyShardSet, a single index straight to verifyAgainst. Both first turn
 * the manifest into a RecordedIndex, which a Verifier then compares with the index file's
 * identity, its settings and records, and the files. What does not match is collected as
 * differences in a VerificationReport and the checks go on; exceptions are for cases where there
 * is nothing to compare. For a set, a shard that cannot be read is itself a difference, and the
 * numbering of the records is checked across all shards at the end.
 */
#include "build/Verification.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/InputFiles.h"
#include "build/Registration.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestCheck.h"
#include "catalog/ManifestReader.h"
#include "catalog/ShardSet.h"
#include "content/InputWalk.h"
#include "index/IndexFormat.h"
#include "scan/IndexSource.h"
#include "scan/LoadedIndex.h"

namespace fs = std::filesystem;

namespace docindex::pipeline {

namespace {

// What the manifest recorded, as far as it can be checked.
struct RecordedDocument {
    // Documents and their sections draw on one numbering of records, so this is a record number of
    // the index, as are the entries of `sections`.
    uint32_t number = 0;
    std::string path;
    std::vector<std::string> alsoAt;
    uint64_t size = 0;
    Md5Digest md5{};
    std::vector<uint32_t> sections;
};

struct RecordedIndex {
    uint32_t version = 0;
    uint32_t windowLength = 0;
    int32_t selectionThreshold = 0;
    // Stays Auto when the manifest names no encoding; checkFiles decodes the files again with this
    // choice, since another one could give a text another digest.
    EncodingChoice encoding = EncodingChoice::Auto;
    ExtractionSettings extraction;
    // Empty when the manifest has no "indexFile"; checkIdentity then leaves a note instead of a
    // difference.
    std::optional<IndexFileIdentity> file;
    std::vector<RecordedDocument> documents;
    // Counts records, not documents: a document with 3 sections accounts for 4.
    std::size_t records = 0;
    // The settings as the manifest records them, to compare with a shard set's.
    nlohmann::json settings;
    // Where the build was run; empty when the manifest does not say.
    std::string buildFolder;
};

// The settings a manifest records, its index file, then its documents: each
// fault told in that order.
RecordedIndex recordedIndex(ManifestRead read) {
    RecordedIndex recorded;
    // Written out and parsed again into the default json type, which keeps members sorted by name.
    // verifyShardSet does the same to the set's settings, so comparing the two does not depend on
    // the order in which members were written.
    const nlohmann::json index = nlohmann::json::parse(read.head.at("index").dump());
    recorded.settings = index;
    recorded.version = index.at("version").get<uint32_t>();
    recorded.windowLength = index.at("windowLength").get<uint32_t>();
    recorded.selectionThreshold = index.at("selectionThreshold").get<int32_t>();
    recorded.extraction = extractionFromRecord(index);
    if (index.contains("encoding")) {
        const std::string name = index.at("encoding").get<std::string>();
        const auto encoding = encodingChoiceNamed(name);
        if (!encoding) {
            // Without the same decoding the digests of texts could not be compared, so an unknown
            // name ends the reading; readManifest adds which manifest it was.
            throw std::runtime_error("it names an encoding this docindex does not know (\"" + name + "\")");
        }
        recorded.encoding = *encoding;
    }
    if (read.head.contains("indexFile")) {
        const auto& file = read.head.at("indexFile");
        IndexFileIdentity identity;
        identity.bytes = file.at("bytes").get<uint64_t>();
        identity.md5 = digestOfHex(file.at("md5").get<std::string>());
        recorded.file = identity;
    }
    if (read.head.contains(kBuildFolderMember)) {
        recorded.buildFolder = read.head.at(kBuildFolderMember).get<std::string>();
    }
    // A fault among the documents arrives as a stored exception and is thrown only here, so that a
    // fault in the settings or the index file's entry is the one told when there are both.
    if (read.documentsFailure) {
        std::rethrow_exception(read.documentsFailure);
    }
    for (ManifestDocument& entry : read.documents) {
        RecordedDocument document;
        document.number = entry.number;
        document.path = std::move(entry.path);
        document.alsoAt = std::move(entry.alsoAt);
        document.size = entry.size;
        document.md5 = digestOfHex(entry.md5);
        // The number is enough: a section's digest is derived from the document's digest and this
        // number in checkRecords.
        for (const ManifestSection& section : entry.sections) {
            document.sections.push_back(section.number);
        }
        recorded.documents.push_back(std::move(document));
    }
    recorded.records = read.records;
    return recorded;
}

RecordedIndex readManifest(const std::string& manifestPath, const std::string& indexPath) {
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the manifest " + manifestPath + " of the index " + indexPath + ": " +
                                 std::strerror(errno));
    }
    // Covers both the parsing and the conversion in recordedIndex, so a malformed digest or an
    // absent member is told with the paths of manifest and index. verifyShardSet catches the
    // result and goes on with the next shard; from verifyIndex it reaches the caller.
    try {
        return recordedIndex(readManifest(in, ManifestPart::Whole, ManifestFields::Contents));
    } catch (const std::exception& error) {
        throw std::runtime_error("the manifest " + manifestPath + " of the index " + indexPath +
                                 " is not readable: " + error.what());
    }
}

std::string describe(uint64_t bytes, const Md5Digest& md5) {
    return std::to_string(bytes) + " bytes with MD5 " + hexOf(md5.data(), md5.size());
}

std::string documentShown(const RecordedDocument& document) {
    return "document " + std::to_string(document.number) + " (" + document.path + ")";
}

// Compares one index with its manifest and appends what it finds to the report. It holds
// references only, so the options, the report and the recorded index must outlive it. The order in
// which verifyAgainst calls the three public checks is the order of the messages.
class Verifier {
public:
    Verifier(const VerifyOptions& options, VerificationReport& report, const RecordedIndex& recorded)
        : options_(options), report_(report), recorded_(recorded) {}

    void checkIdentity(const IndexFileIdentity& identity) {
        if (!recorded_.file) {
            report_.notes.push_back("the manifest " + report_.manifest +
                                    " does not record which index file it describes (an older docindex wrote it)");
            return;
        }
        // Both values go into the message, so that a reader can tell a manifest of another build
        // from a file that was cut short.
        if (identity.bytes != recorded_.file->bytes || identity.md5 != recorded_.file->md5) {
            differ("the manifest " + report_.manifest + " describes an index of " +
                   describe(recorded_.file->bytes, recorded_.file->md5) + ", and this one has " +
                   describe(identity.bytes, identity.md5));
        }
    }

    // The index as it loaded, or why it did not.
    void checkIndex(const std::optional<LoadedIndex>& index, const std::string& failure) {
        // Without a loaded index there are no settings or records to compare, so the reason it
        // failed to load stands for all of them.
        if (!index) {
            differ(failure);
            return;
        }
        const IndexStatistics statistics = index->statistics();
        // The index's `documents` statistic counts records, sections included, which is why it is
        // compared with recorded_.records and not with the length of the document list.
        report_.records = statistics.documents;
        checkSettings(statistics);
        if (statistics.documents != recorded_.records) {
            differ("the manifest lists " + std::to_string(recorded_.documents.size()) + " documents in " +
                   std::to_string(recorded_.records) + " records, and the index holds " +
                   std::to_string(statistics.documents) + " records");
        }
        // Done even when the counts differ, so that the report also names the records concerned.
        for (const RecordedDocument& document : recorded_.documents) {
            checkRecords(*index, document);
        }
    }

    void checkFiles() {
        // Relative paths are read as the build saw them, from its folder; a
        // manifest that does not record it, or whose folder is gone (the
        // tree moved), has them read from the current folder.
        std::error_code error;
        // The error_code forms return an empty path or false instead of throwing, so a current
        // folder that is gone, or a build folder that cannot be looked at, does not stop the
        // verification.
        const std::string current = fs::current_path(error).string();
        const std::string& recorded = recorded_.buildFolder;
        if (!recorded.empty() && fs::is_directory(recorded, error)) {
            folder_ = recorded;
            whereRelative_ = recorded + ", where the build was run";
        } else {
            // With folder_ empty, checkFile passes relative paths on unchanged and the system
            // resolves them against the current folder.
            folder_.clear();
            whereRelative_ = "the current folder " + current;
            if (!recorded.empty()) {
                // Only a recorded folder that is gone earns a note. When none was recorded, the
                // explanation goes into whereRelative_ and shows up only beside a relative path
                // that cannot be read.
                report_.notes.push_back("the folder the build was run from, " + recorded +
                                        ", is not there: registered paths that are relative are looked for in " +
                                        whereRelative_);
            } else {
                whereRelative_ += ", as the manifest does not record where the build was run";
            }
        }
        for (const RecordedDocument& document : recorded_.documents) {
            // folder_ and whereRelative_ must be set by now, as checkFile reads both.
            checkFile(document, document.path, true);
            for (const std::string& path : document.alsoAt) {
                checkFile(document, path, false);
            }
        }
    }

private:
    // Files a difference under the index's path; checkFile files its own under the registered path
    // instead. For a shard, options_.index is the shard's path, which verifyShardSet puts there.
    void differ(const std::string& what) { report_.differences.push_back({options_.index, what}); }

    // int64_t holds each uint32_t and int32_t value of the manifest unchanged, so a negative
    // threshold is compared and printed as it is: -1 does not turn into 4294967295.
    void checkSetting(const char* name, int64_t recorded, int64_t found) {
        if (recorded != found) {
            differ(std::string(name) + ": the manifest says " + std::to_string(recorded) + ", and the index has " +
                   std::to_string(found));
        }
    }

    // Whether the index holds fingerprints says nothing: an index of
    // binaries alone has none either, so that is not compared.
    void checkSettings(const IndexStatistics& statistics) {
        checkSetting("version", recorded_.version, statistics.version);
        checkSetting("window length", recorded_.windowLength, statistics.windowLength);
        checkSetting("selection threshold", recorded_.selectionThreshold, statistics.selectionThreshold);
    }

    // The document's own record holds its whole-content digest; each section
    // record holds the digest derived from it and the section's number.
    void checkRecords(const LoadedIndex& index, const RecordedDocument& document) {
        checkRecord(index, document.md5, document.number, documentShown(document));
        for (const uint32_t section : document.sections) {
            checkRecord(index, sectionDigestOf(document.md5, section), section,
                        documentShown(document) + ", section record " + std::to_string(section));
        }
    }

    // Looks the record up by digest, then compares its number: if the manifest gives a digest to
    // record 5 and the index finds it on record 7, the content is there but matches would be
    // reported under the wrong number.
    void checkRecord(const LoadedIndex& index, const Md5Digest& digest, uint32_t number, const std::string& shown) {
        const std::vector<Match> found = index.matchDigest(digest);
        if (found.empty()) {
            differ(shown + ": no record of the index has its MD5 " + hexOf(digest.data(), digest.size()));
        } else if (found[0].document != number) {
            differ(shown + ": its MD5 " + hexOf(digest.data(), digest.size()) + " is on record " +
                   std::to_string(found[0].document) + " of the index");
        }
    }

    // A document's first path must have the recorded size and digest; its
    // other paths hold the same content, possibly in another encoding (so of
    // another size), and must have the digest.
    void checkFile(const RecordedDocument& document, const std::string& path, bool first) {
        // Counts paths, not documents, and before the read: a document with two other paths adds
        // 3, whether or not they can be read.
        ++report_.files;
        const std::string of = " (document " + std::to_string(document.number) + ")";
        const bool relative = fs::path(path).is_relative();
        // The joined path is also the key contentAt looks up, so members are found under the build
        // folder's prefix. The reference is good until the next call of contentAt, which may
        // overwrite missing_.
        const Found& found = contentAt(relative && !folder_.empty() ? (fs::path(folder_) / path).string() : path);
        const RegisteredContent& content = found.content;
        const std::string& reason = found.error;
        if (!reason.empty()) {
            const std::string where = relative ? "; relative to " + whereRelative_ : "";
            report_.differences.push_back(
                {path, "cannot be read: " + reason + " (document " + std::to_string(document.number) + where + ")"});
        } else if (first && (content.size != document.size || content.digest != document.md5)) {
            // A text's digest is of its decoded text, so saving the file in another encoding can
            // change the size and leave the digest alone; comparing the size as well catches that.
            report_.differences.push_back(
                {path, "changed since the build: it has " + describe(content.size, content.digest) +
                           ", and the manifest recorded " + describe(document.size, document.md5) + of});
        } else if (!first && content.digest != document.md5) {
            report_.differences.push_back(
                {path, "changed since the build: its MD5 is " + hexOf(content.digest.data(), content.digest.size()) +
                           ", and the manifest recorded " + hexOf(document.md5.data(), document.md5.size()) + of});
        }
    }

    // An empty `error` means the content was read; otherwise `content` says nothing.
    struct Found {
        std::string error;
        RegisteredContent content;
    };

    // The file a registered name is read from: the name itself, or for a
    // member ("outer.zip!inner/file") the longest prefix before a separator
    // that is a file (a "\!" inside a member's own name is none).
    static std::string inputOf(const std::string& name) {
        // The whole name is tried first, so a file whose own name contains "!" is not taken for a
        // member of something else.
        if (isRegularFile(name)) {
            return name;
        }
        // For "outer.zip!inner.zip!a.txt", "outer.zip!inner.zip" is tried first and is no file on
        // disk, then "outer.zip" is, and that is the input to read.
        for (const std::size_t end : inputEnds(name)) {
            std::string prefix = name.substr(0, end);
            if (isRegularFile(prefix)) {
                return prefix;
            }
        }
        // With no file found, the full name is handed on to be read, so that the error concerns
        // the path that was registered.
        return name;
    }

    // stat follows symbolic links, so a link to a regular file counts. A folder, a pipe or a path
    // that cannot be examined does not.
    static bool isRegularFile(const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    // Every input is read once, members and all, as the build read it.
    const Found& contentAt(const std::string& name) {
        const std::string input = inputOf(name);
        // insert reports true only the first time, so an archive with 100 registered members is
        // read once and the other 99 lookups are served from contents_. An input that failed is
        // not tried again either.
        if (read_.insert(input).second) {
            registeredContentsOf(
                input, recorded_.encoding, recorded_.extraction,
                [this](const std::string& found, const std::string& error, const RegisteredContent& content) {
                    contents_[found] = {error, content};
                });
        }
        // Looked up by the registered name, not by the input: the pass over the input stored the
        // container and its members each under its own name.
        const auto found = contents_.find(name);
        if (found != contents_.end()) {
            return found->second;
        }
        // Kept in a field because a reference is returned; the next missing name replaces it.
        missing_ = {"no such member in " + input, {}};
        return missing_;
    }

    const VerifyOptions& options_;
    VerificationReport& report_;
    const RecordedIndex& recorded_;
    std::set<std::string> read_;
    // Sizes, encodings, digests and errors by content name, not the contents themselves; entries
    // of a std::map stay in place as others are added, so references to them remain valid.
    std::map<std::string, Found> contents_;
    Found missing_;
    // Where relative registered paths are read from (empty: the current
    // folder), and how a message names it.
    std::string folder_;
    std::string whereRelative_;
};

// `identity`: the index file's, when it is known already.
void verifyAgainst(const VerifyOptions& options, IndexSource& source, std::optional<IndexFileIdentity> identity,
                   const RecordedIndex& recorded, VerificationReport& report) {
    report.documents = recorded.documents.size();
    Verifier verifier(options, report, recorded);
    std::optional<LoadedIndex> index;
    std::string failure;
    // Turns a failed load into text, so that the identity and the files are still checked for an
    // index that does not load.
    const auto load = [&] {
        try {
            index.emplace(LoadedIndex::load(source, 0));
        } catch (const std::exception& error) {
            failure = error.what();
        }
    };
    // A regular file can be read again, so its identity is taken first and the load follows below.
    // A shard comes with its identity already known and skips both branches.
    if (!identity && source.regular()) {
        identity = source.identity();
    } else if (!identity) {
        // A stream is read once: digested as it loads.
        source.digestAsRead();
        load();
        // Must follow load(), which does the reading that is digested.
        identity = source.identityAsRead(true);
    }
    verifier.checkIdentity(*identity);
    // Both empty means no load was tried yet. A stream that failed to load has its reason in
    // `failure` and is not loaded a second time.
    if (!index && failure.empty()) {
        load();
    }
    verifier.checkIndex(index, failure);
    if (options.files) {
        verifier.checkFiles();
    }
}

// The records of every shard, by number, with the shard that holds each:
// numbered 1 to the set's count, each in one shard, as one index numbers them.
class RecordNumbers {
public:
    void add(const RecordedDocument& document, const std::string& shard, VerificationReport& report) {
        take(document.number, shard, report);
        for (const uint32_t section : document.sections) {
            take(section, shard, report);
        }
    }

    // Walks the numbers upwards and stops at the first gap. With 1, 2, 4 and a count of 3,
    // `expected` stops at 3, not 4, and the difference names record 3. The size test is needed
    // too: 1, 2, 3, 9 with a count of 3 brings `expected` to 4 as it should be, but holds four
    // numbers.
    void check(std::size_t records, const std::string& set, VerificationReport& report) const {
        uint32_t expected = 1;
        for (const auto& [number, shard] : shards_) {
            if (number != expected) {
                break;
            }
            ++expected;
        }
        if (shards_.size() != records || expected != records + 1) {
            report.differences.push_back({set, "the shards' records are not numbered 1 to " + std::to_string(records) +
                                                   " (the set's count): the first missing is record " +
                                                   std::to_string(expected)});
        }
    }

private:
    // emplace leaves an existing entry alone, so the first shard to name a number keeps it, and
    // the later one is reported with the first one's path.
    void take(uint32_t number, const std::string& shard, VerificationReport& report) {
        const auto [where, fresh] = shards_.emplace(number, shard);
        if (!fresh) {
            report.differences.push_back({shard, "its manifest names record " + std::to_string(number) +
                                                     ", which the shard " + where->second + " holds too"});
        }
    }

    // check relies on the map's ascending order.
    std::map<uint32_t, std::string> shards_;
};

// Faults of a single shard become differences under that shard's path, so one bad shard does not
// hide the state of the others. Only afterwards are the totals and the numbering checked against
// the set file.
VerificationReport verifyShardSet(const VerifyOptions& options, const ShardSetFile& set) {
    if (!options.manifest.empty()) {
        throw std::runtime_error(options.index +
                                 " is a shard set: each shard is checked against the manifest "
                                 "beside it, and no other manifest can be named");
    }
    // The same conversion as in recordedIndex, which the comparison of settings below depends on.
    const nlohmann::json settings = nlohmann::json::parse(set.settings.dump());
    VerificationReport report;
    report.manifest = set.path;
    report.shards = set.shards.size();
    RecordNumbers numbers;
    for (const ShardEntry& shard : set.shards) {
        IndexFileIdentity identity;
        RecordedIndex recorded;
        // Declared outside the try block because verifyAgainst reads the index from it further
        // down.
        std::optional<IndexSource> source;
        try {
            source.emplace(shard.path, "cannot read");
            identity = source->identity();
            recorded = readManifest(shard.manifestPath, shard.path);
        } catch (const std::exception& error) {
            // The shard is then skipped altogether, so the totals compared after the loop lack its
            // documents and records.
            report.differences.push_back(
                {shard.path, "a shard of " + set.path + " that cannot be verified: " + error.what()});
            continue;
        }
        const std::string mismatch = shardMismatch(set, shard, identity);
        if (!mismatch.empty()) {
            report.differences.push_back({shard.path, mismatch});
        }
        if (recorded.settings != settings) {
            report.differences.push_back({shard.path, "the settings its manifest " + shard.manifestPath +
                                                          " records are not those of the shard set " + set.path});
        }
        if (recorded.documents.size() != shard.documents) {
            report.differences.push_back({shard.path, "the shard set records " + std::to_string(shard.documents) +
                                                          " documents in it, and its manifest lists " +
                                                          std::to_string(recorded.documents.size())});
        }
        // Taken from the manifest, so the numbering is checked even for a shard whose index does
        // not load.
        for (const RecordedDocument& document : recorded.documents) {
            numbers.add(document, shard.path, report);
        }
        // Only the path changes: whether files are checked carries over from the caller's options.
        VerifyOptions one = options;
        one.index = shard.path;
        // Each shard gets its own report, so its notes can be compared with those already
        // gathered. Its manifest path must be set before verifyAgainst, whose messages quote it.
        VerificationReport part;
        part.manifest = shard.manifestPath;
        verifyAgainst(one, *source, identity, recorded, part);
        report.differences.insert(report.differences.end(), part.differences.begin(), part.differences.end());
        // Said once for the set, not once a shard.
        for (const std::string& note : part.notes) {
            // Notes are compared as whole strings: the one about a build folder that is gone reads
            // the same for shards built together and is kept once, while one that names a shard's
            // manifest stays separate.
            if (std::find(report.notes.begin(), report.notes.end(), note) == report.notes.end()) {
                report.notes.push_back(note);
            }
        }
        report.documents += part.documents;
        report.records += part.records;
        report.files += part.files;
    }
    if (report.documents != set.documents) {
        report.differences.push_back({set.path, "the set records " + std::to_string(set.documents) +
                                                    " documents, and its shards' manifests list " +
                                                    std::to_string(report.documents)});
    }
    // Has to wait for the last shard: until then a gap may only be numbers still to come.
    numbers.check(set.records, set.path, report);
    return report;
}

}  // namespace

// What does not match is returned in the report. An exception means that no comparison took place:
// the source is no index, its manifest cannot be opened or read, or a manifest was named for a
// shard set.
VerificationReport verifyIndex(const VerifyOptions& options) {
    // Opened once, so that an index read from a pipe is read whole; throws
    // when it cannot be read at all: then nothing is verified.
    IndexSource source(options.index, "cannot read");
    if (const std::optional<ShardSetFile> set = shardSetIn(source)) {
        return verifyShardSet(options, *set);
    }
    // Refused as a load refuses it, before its manifest is looked for.
    const std::string notAnIndex = notAnIndexReason(source);
    if (!notAnIndex.empty()) {
        throw std::runtime_error("cannot load the index " + options.index + ": " + notAnIndex);
    }
    VerificationReport report;
    // A manifest named by the caller takes the place of the one beside the index.
    report.manifest = options.manifest.empty() ? manifestPathFor(options.index) : options.manifest;
    const RecordedIndex recorded = readManifest(report.manifest, options.index);
    // The identity is left for verifyAgainst to find, since a stream's is known only once it has
    // been loaded.
    verifyAgainst(options, source, std::nullopt, recorded, report);
    return report;
}

}  // namespace docindex::pipeline
