#include "catalog/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "matching/TextDigest.h"
#include "base/InputFiles.h"
#include "base/OutputSteps.h"

namespace docindex::pipeline {

// The parts of a manifest that naming needs, as read from its JSON.
struct ManifestContent {
    std::vector<ManifestDocument> documents;
    std::size_t records = 0;
    std::optional<Normalization> normalization;
    std::optional<std::pair<uint64_t, std::string>> indexFile;  // bytes, MD5 in hex
};

namespace {

void parseDocuments(const nlohmann::ordered_json& documents, ManifestContent& content) {
    for (const auto& entry : documents) {
        ManifestDocument document;
        document.number = entry.at("number").get<uint32_t>();
        document.path = entry.at("path").get<std::string>();
        if (entry.contains("alsoAt")) {
            document.alsoAt = entry.at("alsoAt").get<std::vector<std::string>>();
        }
        const auto fingerprintsOf = [](const nlohmann::ordered_json& record) {
            return record.contains("fingerprints") ? record.at("fingerprints").get<uint32_t>() : 0u;
        };
        if (entry.contains("sections")) {
            for (const auto& section : entry.at("sections")) {
                document.sections.push_back({section.at("number").get<uint32_t>(),
                                             section.at("start").get<uint64_t>(), section.at("end").get<uint64_t>(),
                                             fingerprintsOf(section)});
            }
        } else {
            document.fingerprints = fingerprintsOf(entry);
        }
        content.records += 1 + document.sections.size();
        content.documents.push_back(std::move(document));
    }
}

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

ManifestContent parseManifest(const nlohmann::ordered_json& manifest) {
    ManifestContent content;
    parseDocuments(manifest.at("documents"), content);
    parseHead(manifest, content);
    return content;
}

// Takes a manifest's members into `head` up to its documents, and stops
// there: the members before them are all that opening an index needs. A
// syntax error before that point throws what parsing the whole file throws.
class HeadReader {
public:
    using Json = nlohmann::ordered_json;
    explicit HeadReader(Json& head) : dom_(head, true) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t elements) {
        ++depth_;
        return dom_.start_object(elements);
    }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t elements) {
        ++depth_;
        return dom_.start_array(elements);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(Json::string_t& name) {
        if (depth_ == 1 && name == "documents") {
            reachedDocuments_ = true;
            return false;
        }
        return dom_.key(name);
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

    bool reachedDocuments() const { return reachedDocuments_; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    bool reachedDocuments_ = false;
};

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
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    std::string last(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(&last[0], tail)) {
        return false;
    }
    const std::size_t end = last.find_last_not_of(" \t\r\n");
    return end != std::string::npos && last[end] == '}';
}

// The documents of a manifest as docindex writes them, read straight into
// their records: a JSON reader that accepts exactly what the JSON grammar
// does and interprets only the members naming needs. Anything it is not
// sure to read as the general parser would (an escape in a string, a
// number that is not a plain unsigned integer where one is read, a member
// named twice, another type where a known member is) makes it give up, and
// the caller parses the manifest the general way, with that parser's
// answers and errors.
class ManifestReader {
public:
    ManifestReader(const char* begin, const char* end) : at_(begin), end_(end) {}

    // The documents, or false when the manifest is to be read the general way.
    bool documents(std::vector<ManifestDocument>& documents, std::size_t& records) {
        skipSpace();
        if (!take('{')) {
            return false;
        }
        bool found = false;
        bool ok = members([&](const char* key, std::size_t length) {
            if (length == 9 && std::memcmp(key, "documents", 9) == 0) {
                if (found) {
                    return false;
                }
                found = true;
                return documentList(documents, records);
            }
            return skipValue();
        });
        if (!ok || !found) {
            return false;
        }
        skipSpace();
        return at_ == end_;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    void skipSpace() {
        while (at_ < end_ && isSpace(*at_)) {
            ++at_;
        }
    }
    bool take(char c) {
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // The members of an object whose '{' was taken: each key handed to
    // `member`, which reads its value.
    template <class Member>
    bool members(const Member& member) {
        skipSpace();
        if (take('}')) {
            return true;
        }
        for (;;) {
            skipSpace();
            const char* key = nullptr;
            std::size_t length = 0;
            if (!plainString(key, length)) {
                return false;
            }
            skipSpace();
            if (!take(':')) {
                return false;
            }
            skipSpace();
            if (!member(key, length)) {
                return false;
            }
            skipSpace();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // The elements of an array whose '[' was taken.
    template <class Element>
    bool elements(const Element& element) {
        skipSpace();
        if (take(']')) {
            return true;
        }
        for (;;) {
            skipSpace();
            if (!element()) {
                return false;
            }
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // A string without escapes, of valid UTF-8 and no control characters:
    // where its characters are and how many bytes.
    bool plainString(const char*& text, std::size_t& length) {
        if (!take('"')) {
            return false;
        }
        const char* start = at_;
        while (at_ < end_) {
            const unsigned char c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                text = start;
                length = static_cast<std::size_t>(at_ - start);
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20) {
                return false;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            if (!utf8Sequence()) {
                return false;
            }
        }
        return false;
    }

    // One multi-byte UTF-8 character, as RFC 3629 allows it (no overlong
    // forms, no surrogates, nothing above U+10FFFF).
    bool utf8Sequence() {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at_[i]); };
        const auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
            return at_ + i < end_ && byte(i) >= low && byte(i) <= high;
        };
        const unsigned char c = byte(0);
        std::size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = continuation(1, 0x80, 0xBF) ? 2 : 0;
        } else if (c == 0xE0) {
            length = continuation(1, 0xA0, 0xBF) && continuation(2, 0x80, 0xBF) ? 3 : 0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            length = continuation(1, 0x80, 0xBF) && continuation(2, 0x80, 0xBF) ? 3 : 0;
        } else if (c == 0xED) {
            length = continuation(1, 0x80, 0x9F) && continuation(2, 0x80, 0xBF) ? 3 : 0;
        } else if (c == 0xF0) {
            length = continuation(1, 0x90, 0xBF) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
        } else if (c >= 0xF1 && c <= 0xF3) {
            length = continuation(1, 0x80, 0xBF) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
        } else if (c == 0xF4) {
            length = continuation(1, 0x80, 0x8F) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
        }
        at_ += length;
        return length != 0;
    }

    bool string(std::string& value) {
        const char* text = nullptr;
        std::size_t length = 0;
        if (!plainString(text, length)) {
            return false;
        }
        value.assign(text, length);
        return true;
    }

    // A plain unsigned integer (no sign, fraction or exponent) of at most
    // `largest`.
    bool unsignedNumber(uint64_t& value, uint64_t largest) {
        if (at_ >= end_ || *at_ < '0' || *at_ > '9') {
            return false;
        }
        if (*at_ == '0') {
            ++at_;
            value = 0;
        } else {
            value = 0;
            while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
                const uint64_t digit = static_cast<uint64_t>(*at_ - '0');
                if (value > (largest - digit) / 10) {
                    return false;
                }
                value = value * 10 + digit;
                ++at_;
            }
        }
        // A fraction or an exponent: another kind of number.
        return at_ >= end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
    }
    bool number32(uint32_t& value) {
        uint64_t wide = 0;
        if (!unsignedNumber(wide, std::numeric_limits<uint32_t>::max())) {
            return false;
        }
        value = static_cast<uint32_t>(wide);
        return true;
    }

    // Any value, checked against the grammar and passed over; nested values
    // are followed by a stack of what is open, not by recursion.
    bool skipValue() {
        std::vector<char> open;
        for (;;) {
            skipSpace();
            if (at_ >= end_) {
                return false;
            }
            const char c = *at_;
            bool scalar = true;
            if (c == '{' || c == '[') {
                ++at_;
                skipSpace();
                if (take(c == '{' ? '}' : ']')) {
                    // empty: a complete value
                } else {
                    open.push_back(c);
                    if (c == '{' && !key()) {
                        return false;
                    }
                    scalar = false;
                }
            } else if (c == '"') {
                const char* text = nullptr;
                std::size_t length = 0;
                if (!plainString(text, length)) {
                    return false;
                }
            } else if (c == 't' || c == 'f' || c == 'n') {
                const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                const std::size_t length = std::strlen(word);
                if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) {
                    return false;
                }
                at_ += length;
            } else if (!anyNumber()) {
                return false;
            }
            if (!scalar) {
                continue;
            }
            // After a complete value: close what ends, or go on to the next
            // element or member.
            for (;;) {
                if (open.empty()) {
                    return true;
                }
                skipSpace();
                const char closing = open.back() == '{' ? '}' : ']';
                if (take(closing)) {
                    open.pop_back();
                    continue;
                }
                if (!take(',')) {
                    return false;
                }
                if (open.back() == '{' && !key()) {
                    return false;
                }
                break;
            }
        }
    }
    // A key and its colon, inside an object being passed over.
    bool key() {
        skipSpace();
        const char* text = nullptr;
        std::size_t length = 0;
        if (!plainString(text, length)) {
            return false;
        }
        skipSpace();
        return take(':');
    }
    // Any number the grammar allows.
    bool anyNumber() {
        const auto digits = [&] {
            const char* start = at_;
            while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
                ++at_;
            }
            return at_ > start;
        };
        take('-');
        if (take('0')) {
            // no more digits before a fraction
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) {
            return false;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (!take('+')) {
                take('-');
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    static bool named(const char* key, std::size_t length, const char* name) {
        return length == std::strlen(name) && std::memcmp(key, name, length) == 0;
    }

    bool documentList(std::vector<ManifestDocument>& documents, std::size_t& records) {
        if (!take('[')) {
            return false;
        }
        return elements([&] {
            ManifestDocument document;
            if (!documentEntry(document)) {
                return false;
            }
            records += 1 + document.sections.size();
            documents.push_back(std::move(document));
            return true;
        });
    }

    bool documentEntry(ManifestDocument& document) {
        if (!take('{')) {
            return false;
        }
        bool number = false, path = false, also = false, sections = false, fingerprints = false;
        const auto once = [](bool& seen) {
            const bool first = !seen;
            seen = true;
            return first;
        };
        if (!members([&](const char* key, std::size_t length) {
                if (named(key, length, "number")) {
                    return once(number) && number32(document.number);
                }
                if (named(key, length, "path")) {
                    return once(path) && string(document.path);
                }
                if (named(key, length, "fingerprints")) {
                    return once(fingerprints) && number32(document.fingerprints);
                }
                if (named(key, length, "alsoAt")) {
                    return once(also) && take('[') && elements([&] {
                               document.alsoAt.emplace_back();
                               return string(document.alsoAt.back());
                           });
                }
                if (named(key, length, "sections")) {
                    return once(sections) && take('[') && elements([&] {
                               ManifestSection section;
                               if (!sectionEntry(section)) {
                                   return false;
                               }
                               document.sections.push_back(section);
                               return true;
                           });
                }
                return skipValue();
            })) {
            return false;
        }
        if (!number || !path) {
            return false;
        }
        // A document of sections counts its fingerprints there.
        if (sections) {
            document.fingerprints = 0;
        }
        return true;
    }

    bool sectionEntry(ManifestSection& section) {
        if (!take('{')) {
            return false;
        }
        bool number = false, start = false, end = false, fingerprints = false;
        const auto once = [](bool& seen) {
            const bool first = !seen;
            seen = true;
            return first;
        };
        if (!members([&](const char* key, std::size_t length) {
                if (named(key, length, "number")) {
                    return once(number) && number32(section.number);
                }
                if (named(key, length, "start")) {
                    return once(start) && unsignedNumber(section.start, std::numeric_limits<uint64_t>::max());
                }
                if (named(key, length, "end")) {
                    return once(end) && unsignedNumber(section.end, std::numeric_limits<uint64_t>::max());
                }
                if (named(key, length, "fingerprints")) {
                    return once(fingerprints) && number32(section.fingerprints);
                }
                return skipValue();
            })) {
            return false;
        }
        return number && start && end;
    }

    const char* at_;
    const char* const end_;
};

// The documents of a whole manifest, read by ManifestReader; false when it
// gave up (or the file could not be read), and the manifest is to be parsed
// the general way.
bool readDocuments(std::ifstream& in, ManifestContent& content) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(&text[0], size)) {
        return false;
    }
    ManifestReader reader(text.data(), text.data() + text.size());
    std::vector<ManifestDocument> documents;
    std::size_t records = 0;
    if (!reader.documents(documents, records)) {
        return false;
    }
    content.documents = std::move(documents);
    content.records = records;
    return true;
}

}  // namespace

std::string manifestPathFor(const std::string& indexPath) { return indexPath + ".manifest.json"; }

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

DocumentNames DocumentNames::load(const std::string& manifestPath, const std::string& indexPath,
                                  std::optional<uint32_t> records, bool required, const IndexFileIdentity* known) {
    DocumentNames names;
    auto pending = std::make_shared<Pending>();
    std::ifstream& in = pending->in;
    in.open(manifestPath, std::ios::binary);
    if (!in) {
        const int error = errno;
        if (error == ENOENT && !required) {
            names.warning_ = "no manifest at " + manifestPath + "; documents are shown by number";
            return names;
        }
        throw std::runtime_error("cannot open the manifest " + manifestPath + " of the index " + indexPath +
                                 reasonFor(error));
    }
    ManifestContent content;
    bool whole = true;
    try {
        if (endsAsAManifest(in)) {
            in.clear();
            in.seekg(0);
            nlohmann::ordered_json head;
            HeadReader reader(head);
            nlohmann::ordered_json::sax_parse(in, &reader);
            // Without the identity of its index, a manifest is checked by
            // the records it lists: it is read whole.
            whole = !reader.reachedDocuments() || !head.contains("index") || !head.contains("indexFile");
            if (!whole) {
                parseHead(head, content);
            }
        }
        if (whole) {
            in.clear();
            in.seekg(0);
            content = parseManifest(nlohmann::ordered_json::parse(in));
        }
    } catch (const std::exception& error) {
        throw unreadableManifest(manifestPath, indexPath, error);
    }
    if (content.indexFile) {
        const IndexFileIdentity identity = known != nullptr ? *known : identityOfFile(indexPath);
        if (identity.bytes != content.indexFile->first || hexOf(identity) != content.indexFile->second) {
            // A manifest of another build would put wrong names on the
            // matches (a build interrupted between its two renames, a
            // --manifest of another index).
            throw std::runtime_error("the manifest " + manifestPath + " does not belong to the index " + indexPath +
                                     ": it describes an index of " + std::to_string(content.indexFile->first) +
                                     " bytes with MD5 " + content.indexFile->second + ", and " + indexPath + " has " +
                                     std::to_string(identity.bytes) + " bytes with MD5 " + hexOf(identity));
        }
    } else {
        names.recordCheck_ = RecordCheck{content.records, manifestPath, indexPath};
        if (records) {
            names.checkRecords(*records);
        }
    }
    names.take(std::move(content));
    if (!whole) {
        pending->manifestPath = manifestPath;
        pending->indexPath = indexPath;
        names.pending_ = std::move(pending);
    }
    return names;
}

void DocumentNames::checkRecords(uint32_t records) {
    if (!recordCheck_) {
        return;
    }
    const RecordCheck check = *recordCheck_;
    recordCheck_.reset();
    if (check.listed != records) {
        throw std::runtime_error("the manifest " + check.manifestPath + " does not belong to the index " +
                                 check.indexPath + ": it lists " + std::to_string(check.listed) +
                                 " records and the index holds " + std::to_string(records));
    }
    warning_ = "the manifest " + check.manifestPath +
               " does not say which index it describes (an older docindex wrote it); rebuild the index "
               "to be sure its names are right";
}

void DocumentNames::readAhead() const {
    try {
        static_cast<void>(catalogue());
    } catch (const std::exception&) {
        // Kept by catalogue() and thrown again to whoever asks for a name.
    }
}

DocumentNames DocumentNames::fromManifest(const nlohmann::ordered_json& manifest) {
    DocumentNames names;
    names.take(parseManifest(manifest));
    return names;
}

const DocumentNames::Catalogue& DocumentNames::catalogue() const {
    if (pending_) {
        Pending& pending = *pending_;
        std::call_once(pending.read, [&] {
            try {
                ManifestContent content;
                if (!readDocuments(pending.in, content)) {
                    pending.in.clear();
                    pending.in.seekg(0);
                    parseDocuments(nlohmann::ordered_json::parse(pending.in).at("documents"), content);
                }
                fill(*catalogue_, std::move(content.documents));
            } catch (const std::exception& error) {
                pending.failure = std::make_exception_ptr(unreadableManifest(pending.manifestPath, pending.indexPath, error));
            }
            pending.in.close();
        });
        if (pending.failure) {
            std::rethrow_exception(pending.failure);
        }
    }
    return *catalogue_;
}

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

void DocumentNames::merge(DocumentNames other) {
    const Catalogue& theirs = other.catalogue();
    if (catalogue().documents.empty() && catalogue().owners.empty()) {
        other.warning_.clear();
        *this = std::move(other);
        return;
    }
    if (other.normalization_ != normalization_) {
        throw std::runtime_error(std::string("its texts were normalised as ") + normalizationName(other.normalization_) +
                                 ", and those of the other shards as " + normalizationName(normalization_));
    }
    for (const auto& [record, owner] : theirs.owners) {
        if (catalogue().owners.count(record) != 0) {
            throw std::runtime_error("it names record " + std::to_string(record) + ", which another shard names too");
        }
    }
    // Copies of this one keep what they named.
    auto together = std::make_shared<Catalogue>(catalogue());
    const std::size_t offset = together->documents.size();
    for (const auto& [record, owner] : theirs.owners) {
        together->owners[record] = {owner.first + offset, owner.second};
    }
    together->documents.insert(together->documents.end(), theirs.documents.begin(), theirs.documents.end());
    catalogue_ = std::move(together);
    pending_.reset();
}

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

std::string DocumentNames::shown(uint32_t record) const {
    const auto path = pathOf(record);
    return path ? *path : "document " + std::to_string(record);
}

}  // namespace docindex::pipeline
