/*
 * Puts names to record numbers from an index's manifest, and refuses a manifest that belongs to
 * another index. load() reads just the head when that identifies the index file, and leaves the
 * open stream in Pending; the first call to catalogue() reads the documents from it.
 * checkAgainst() hands in the index's records, which catalogue() compares with the documents
 * before giving out a name. These postponed steps run once under a once_flag and keep their
 * failure, so copies sharing the state get the same answer or the same exception. merge() joins
 * the names of several shards.
 */
#include "catalog/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/InputFiles.h"
#include "base/OutputSteps.h"
#include "catalog/ManifestCheck.h"
#include "catalog/ManifestReader.h"
#include "index/IndexFormat.h"
#include "matching/TextDigest.h"

namespace docindex::pipeline {

// The parts of a manifest that naming needs, as read from its JSON.
struct ManifestContent {
    std::vector<ManifestDocument> documents;
    std::size_t records = 0;
    std::optional<Normalization> normalization;
    std::optional<std::pair<uint64_t, std::string>> indexFile;  // bytes, MD5 in hex
};

namespace {

// What the manifest says of the index as a whole: how its texts were
// normalised, and which index file it describes.
void parseHead(const nlohmann::ordered_json& manifest, ManifestContent& content) {
    const auto& index = manifest.at("index");
    if (index.contains("normalization")) {
        const std::string name = index.at("normalization").get<std::string>();
        content.normalization = normalizationNamed(name);
        if (!content.normalization) {
            throw std::runtime_error("it names a text normalization this docindex does not know (\"" + name + "\")");
        }
    }
    if (manifest.contains("indexFile")) {
        const auto& file = manifest.at("indexFile");
        content.indexFile.emplace(file.at("bytes").get<uint64_t>(), file.at("md5").get<std::string>());
    }
}

// A whole manifest as read: its documents' fault first, as interpreting its
// documents before its head always told it.
ManifestContent contentOf(ManifestRead read) {
    if (read.documentsFailure) {
        std::rethrow_exception(read.documentsFailure);
    }
    ManifestContent content;
    content.documents = std::move(read.documents);
    content.records = read.records;
    parseHead(read.head, content);
    return content;
}

// Whether the file's last character other than white space closes an
// object, as that of every manifest written whole does: a manifest cut
// short is then read at once, and refused at once.
bool endsAsAManifest(std::ifstream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return false;
    }
    // At most the last 64 bytes are looked at: of a 1000-byte file, those from 936 on. More
    // trailing white space than that gives false, which does not refuse the manifest by itself but
    // makes load() read it whole.
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    std::string last(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(&last[0], tail)) {
        return false;
    }
    const std::size_t end = last.find_last_not_of(" \t\r\n");
    return end != std::string::npos && last[end] == '}';
}

}  // namespace

namespace {

constexpr const char* kManifestSuffix = ".manifest.json";

}  // namespace

std::string manifestPathFor(const std::string& indexPath) { return indexPath + kManifestSuffix; }

bool startsAsAnIndex(const std::string& path) {
    unsigned char word[kWordLength];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(word), kWordLength)) {
        return false;
    }
    const uint32_t version = loadBigEndian32(word);
    return version == kUnsaltedVersion || version == kSaltedVersion;
}

bool isManifestBesideAnIndex(const std::string& path) {
    const std::size_t suffix = std::char_traits<char>::length(kManifestSuffix);
    const std::string name = std::filesystem::path(path).filename().string();
    // The index's own name must not be empty: "a.idx.manifest.json" has 19 characters, 14 of them
    // suffix, and leaves "a.idx", while a bare ".manifest.json" gives false.
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kManifestSuffix) != 0) {
        return false;
    }
    const std::string index = path.substr(0, path.size() - suffix);
    std::error_code error;
    return std::filesystem::is_regular_file(index, error) && startsAsAnIndex(index);
}

IndexFileIdentity identityOfFile(const std::string& path) {
    BinaryDigest digest(UINT64_MAX);
    IndexFileIdentity identity;
    const std::string reason = readFileInPieces(path, [&](const unsigned char* data, std::size_t length) {
        digest.update(data, length);
        identity.bytes += length;
    });
    if (!reason.empty()) {
        throw std::runtime_error("cannot read the index " + path + ": " + reason);
    }
    identity.md5 = digest.finish();
    return identity;
}

std::string hexOf(const IndexFileIdentity& identity) { return hexOf(identity.md5.data(), identity.md5.size()); }

// The postponed half of a manifest whose head was read alone, shared by copies of the names so
// that the documents are read once for all of them. The stream stays open from load() until
// catalogue() has read it.
struct DocumentNames::Pending {
    std::once_flag read;
    // The manifest as it was opened: a file put in its place meanwhile is
    // not the one that was checked against the index.
    std::ifstream in;
    std::string manifestPath;
    std::string indexPath;
    std::exception_ptr failure;
};

DocumentNames::DocumentNames() : catalogue_(std::make_shared<Catalogue>()) {}

namespace {

std::runtime_error unreadableManifest(const std::string& manifestPath, const std::string& indexPath,
                                      const std::exception& error) {
    return std::runtime_error("the manifest " + manifestPath + " of the index " + indexPath +
                              " is not readable: " + error.what());
}

}  // namespace

// A manifest that cannot be opened is accepted only when it is not required and the error is
// ENOENT; missing_ then makes checkAgainst() do nothing. A known identity spares reading the whole
// index file for its digest.
DocumentNames DocumentNames::load(const std::string& manifestPath, const std::string& indexPath,
                                  std::optional<uint32_t> records, bool required, const IndexFileIdentity* known,
                                  IdentityCheck identityCheck) {
    DocumentNames names;
    auto pending = std::make_shared<Pending>();
    std::ifstream& in = pending->in;
    in.open(manifestPath, std::ios::binary);
    if (!in) {
        // Copied at once, since building the strings below may change errno.
        const int error = errno;
        if (error == ENOENT && !required) {
            names.warning_ = "no manifest at " + manifestPath + "; documents are shown by number";
            names.missing_ = true;
            return names;
        }
        throw std::runtime_error("cannot open the manifest " + manifestPath + " of the index " + indexPath +
                                 reasonFor(error));
    }
    ManifestContent content;
    bool whole = true;
    try {
        // Without a closing brace the head is not tried alone, so that the whole read meets the
        // damage now and not at the first name asked for.
        if (endsAsAManifest(in)) {
            in.clear();
            in.seekg(0);
            const ManifestRead head = readManifest(in, ManifestPart::Head, ManifestFields::Names);
            // Without the identity of its index, a manifest is checked by
            // the records it lists: it is read whole.
            whole = !head.reachedDocuments || !head.head.contains("index") || !head.head.contains("indexFile");
            if (!whole) {
                parseHead(head.head, content);
            }
        }
        if (whole) {
            in.clear();
            in.seekg(0);
            content = contentOf(readManifest(in, ManifestPart::Whole, ManifestFields::Digests));
        }
    } catch (const std::exception& error) {
        throw unreadableManifest(manifestPath, indexPath, error);
    }
    names.manifestPath_ = manifestPath;
    names.indexPath_ = indexPath;
    // When whole is false, indexFile is set, so the record count is used only after a whole read
    // has filled it in.
    if (content.indexFile) {
        names.identityCheck_ = content.indexFile;
        // Otherwise the expectation stays in identityCheck_ until checkIdentity() is called;
        // recordCheck_ waits likewise for checkRecords() when no count is given.
        if (identityCheck == IdentityCheck::Now) {
            names.checkIdentity(known != nullptr ? *known : identityOfFile(indexPath));
        }
    } else {
        names.recordCheck_ = RecordCheck{content.records, manifestPath, indexPath};
        if (records) {
            names.checkRecords(*records);
        }
    }
    // After a head-only read there are no documents yet: this sets the normalization, and
    // catalogue() fills the same Catalogue later.
    names.take(std::move(content));
    names.prepared_ = std::make_shared<Prepared>();
    if (!whole) {
        pending->manifestPath = manifestPath;
        pending->indexPath = indexPath;
        names.pending_ = std::move(pending);
    }
    return names;
}

void DocumentNames::checkIdentity(const IndexFileIdentity& identity) {
    if (!identityCheck_) {
        return;
    }
    // Copied before the reset, as the message still needs both values. With the expectation
    // cleared before comparing, later calls return at once.
    const auto [bytes, md5] = *identityCheck_;
    identityCheck_.reset();
    if (identity.bytes != bytes || hexOf(identity) != md5) {
        // A manifest of another build would put wrong names on the matches
        // (a build interrupted between its two renames, a --manifest of
        // another index).
        throw std::runtime_error("the manifest " + manifestPath_ + " does not belong to the index " + indexPath_ +
                                 ": it describes an index of " + std::to_string(bytes) + " bytes with MD5 " + md5 +
                                 ", and " + indexPath_ + " has " + std::to_string(identity.bytes) + " bytes with MD5 " +
                                 hexOf(identity) + manifestChoiceHint());
    }
}

// The weaker check, for a manifest without indexFile: equal counts do not prove a match, as two
// different builds of 500 records would both pass, so success still leaves a warning.
void DocumentNames::checkRecords(uint32_t records) {
    if (!recordCheck_) {
        return;
    }
    const RecordCheck check = *recordCheck_;
    recordCheck_.reset();
    if (check.listed != records) {
        throw std::runtime_error("the manifest " + check.manifestPath + " does not belong to the index " +
                                 check.indexPath + ": it lists " + std::to_string(check.listed) +
                                 " records and the index holds " + std::to_string(records) + manifestChoiceHint());
    }
    warning_ = "the manifest " + check.manifestPath +
               " does not say which index it describes (an older docindex wrote it); rebuild the index "
               "to be sure its names are right";
}

// The comparison with the index, put off until a name is asked for. It holds the index's records
// until then and lets go of them afterwards.
struct DocumentNames::Check {
    std::once_flag done;
    std::shared_ptr<const IndexRecords> index;
    std::exception_ptr failure;
};

// What the comparison expects, kept apart from Check because it depends on the documents alone and
// can be worked out before checkAgainst() brings an index.
struct DocumentNames::Prepared {
    std::once_flag done;
    std::vector<ExpectedRecord> records;
    std::exception_ptr failure;
};

// Needs the documents already read, so it is called after catalogue() or from inside it. It uses
// catalogue_ directly: calling catalogue() here would enter Check's call_once again from within
// itself.
void DocumentNames::prepareCheck() const {
    Prepared& prepared = *prepared_;
    std::call_once(prepared.done, [&] {
        try {
            prepared.records = expectedRecordsOf(catalogue_->documents);
        } catch (const std::exception& error) {
            prepared.failure = std::make_exception_ptr(unreadableManifest(manifestPath_, indexPath_, error));
        }
    });
}

void DocumentNames::checkAgainst(std::shared_ptr<const IndexRecords> index) {
    if (missing_) {
        return;
    }
    check_ = std::make_shared<Check>();
    check_->index = std::move(index);
    if (!prepared_) {
        prepared_ = std::make_shared<Prepared>();
    }
}

// Calls catalogue() for its effect, so that the reading is over before a name is needed. The
// expected records are prepared too, even when no index has been handed in yet.
void DocumentNames::readAhead() const {
    try {
        static_cast<void>(catalogue());
    } catch (const std::exception&) {
        // Kept by catalogue() and thrown again to whoever asks for a name.
        return;
    }
    if (prepared_) {
        prepareCheck();
    }
}

DocumentNames DocumentNames::fromManifest(const nlohmann::ordered_json& manifest) {
    DocumentNames names;
    names.take(contentOf(readManifest(manifest, ManifestFields::Names)));
    return names;
}

// The lookups below reach the documents through here, which fixes the order: read them, compare
// them with the index, then give them out. A failure of either step is thrown again on later
// calls.
const DocumentNames::Catalogue& DocumentNames::catalogue() const {
    if (pending_) {
        Pending& pending = *pending_;
        // Exceptions are caught inside: one that left call_once would leave the flag unset, and
        // the next caller would try the reading again.
        std::call_once(pending.read, [&] {
            try {
                pending.in.clear();
                pending.in.seekg(0);
                ManifestRead read = readManifest(pending.in, ManifestPart::Documents, ManifestFields::Digests);
                if (read.documentsFailure) {
                    std::rethrow_exception(read.documentsFailure);
                }
                fill(*catalogue_, std::move(read.documents));
            } catch (const std::exception& error) {
                pending.failure =
                    std::make_exception_ptr(unreadableManifest(pending.manifestPath, pending.indexPath, error));
            }
            pending.in.close();
        });
        if (pending.failure) {
            std::rethrow_exception(pending.failure);
        }
    }
    if (check_) {
        Check& check = *check_;
        std::call_once(check.done, [&] {
            prepareCheck();
            Prepared& prepared = *prepared_;
            if (prepared.failure) {
                check.failure = prepared.failure;
                return;
            }
            const std::string reason = disagreementOf(catalogue_->documents, prepared.records, *check.index);
            std::vector<ExpectedRecord>().swap(prepared.records);
            if (!reason.empty()) {
                // Names of another build's documents, or of documents added
                // or changed by hand, would be put on this index's matches.
                check.failure = std::make_exception_ptr(
                    std::runtime_error("the manifest " + manifestPath_ + " does not belong to the index " + indexPath_ +
                                       ": " + reason + manifestChoiceHint()));
            }
            check.index.reset();
        });
        if (check.failure) {
            std::rethrow_exception(check.failure);
        }
    }
    return *catalogue_;
}

// Owners are kept as positions, not pointers, so a copied Catalogue stays valid. The second number
// is -1 for the document itself: a first document numbered 1 with sections 2 and 3 gives 1 the
// owner {0, -1}, 2 {0, 0} and 3 {0, 1}.
void DocumentNames::fill(Catalogue& catalogue, std::vector<ManifestDocument> documents) {
    catalogue.documents = std::move(documents);
    for (std::size_t d = 0; d < catalogue.documents.size(); ++d) {
        const ManifestDocument& document = catalogue.documents[d];
        catalogue.owners[document.number] = {d, -1};
        for (std::size_t s = 0; s < document.sections.size(); ++s) {
            catalogue.owners[document.sections[s].number] = {d, static_cast<int>(s)};
        }
    }
}

void DocumentNames::take(ManifestContent content) {
    normalization_ = content.normalization.value_or(Normalization::None);
    fill(*catalogue_, std::move(content.documents));
}

// Both sides are read and checked through catalogue(), and conflicts are looked for before
// anything is replaced, so a merge that throws leaves this object's names as they were.
void DocumentNames::merge(DocumentNames other) {
    const Catalogue& theirs = other.catalogue();
    // Empty names take over the other side whole, normalization included; comparing first could
    // refuse a shard over the setting of names that have no texts.
    if (catalogue().documents.empty() && catalogue().owners.empty()) {
        other.warning_.clear();
        *this = std::move(other);
        return;
    }
    if (other.normalization_ != normalization_) {
        throw std::runtime_error(std::string("its texts were normalised as ") +
                                 normalizationName(other.normalization_) + ", and those of the other shards as " +
                                 normalizationName(normalization_));
    }
    for (const auto& [record, owner] : theirs.owners) {
        if (catalogue().owners.count(record) != 0) {
            throw std::runtime_error("it names record " + std::to_string(record) + ", which another shard names too");
        }
    }
    // Copies of this one keep what they named.
    auto together = std::make_shared<Catalogue>(catalogue());
    // Taken before the insert below: with 3 documents here, their owner {0, 1} becomes {3, 1}, the
    // same section at its document's new position.
    const std::size_t offset = together->documents.size();
    for (const auto& [record, owner] : theirs.owners) {
        together->owners[record] = {owner.first + offset, owner.second};
    }
    together->documents.insert(together->documents.end(), theirs.documents.begin(), theirs.documents.end());
    catalogue_ = std::move(together);
    pending_.reset();
    // Each shard's names were checked against their own index above.
    check_.reset();
    prepared_.reset();
}

// The pointer leads into the shared Catalogue, so it is good only while something still holds that
// one; merge() replaces it in this object.
RecordOwner DocumentNames::ownerOf(uint32_t record) const {
    const Catalogue& known = catalogue();
    const auto found = known.owners.find(record);
    if (found == known.owners.end()) {
        return {};
    }
    return {&known.documents[found->second.first], found->second.second};
}

std::optional<std::string> DocumentNames::pathOf(uint32_t record) const {
    const RecordOwner owner = ownerOf(record);
    if (owner.document == nullptr) {
        return std::nullopt;
    }
    return owner.document->path;
}

std::vector<std::string> DocumentNames::pathsOf(uint32_t record) const {
    const RecordOwner owner = ownerOf(record);
    std::vector<std::string> paths;
    if (owner.document != nullptr) {
        paths.push_back(owner.document->path);
        paths.insert(paths.end(), owner.document->alsoAt.begin(), owner.document->alsoAt.end());
    }
    return paths;
}

// A section's record shows its document's path. Record 7 without an owner, as when the manifest is
// missing, reads "document 7"; a failure kept by catalogue() is still thrown, not hidden behind a
// number.
std::string DocumentNames::shown(uint32_t record) const {
    const auto path = pathOf(record);
    return path ? *path : "document " + std::to_string(record);
}

}  // namespace docindex::pipeline
