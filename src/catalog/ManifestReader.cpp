#include "catalog/ManifestReader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace docindex::pipeline {

namespace {

using Json = nlohmann::ordered_json;

uint32_t fingerprintsOf(const Json& record) {
    return record.contains("fingerprints") ? record.at("fingerprints").get<uint32_t>() : 0u;
}

// A string member moved out where it is one; otherwise get() throws what it
// throws for that type.
std::string takeString(Json& entry, const char* name) {
    Json& value = entry.at(name);
    if (value.is_string()) {
        return std::move(value.get_ref<std::string&>());
    }
    return value.get<std::string>();
}

// One element of the documents, interpreted as it always was: the members'
// order of reading decides which error a document with several faults
// tells.
void takeDocument(Json& entry, ManifestFields fields, ManifestRead& read) {
    ManifestDocument document;
    document.number = entry.at("number").get<uint32_t>();
    document.path = takeString(entry, "path");
    if (entry.contains("alsoAt")) {
        document.alsoAt = entry.at("alsoAt").get<std::vector<std::string>>();
    }
    if (fields == ManifestFields::Contents) {
        document.size = entry.at("size").get<uint64_t>();
        document.md5 = entry.at("md5").get<std::string>();
    } else if (fields == ManifestFields::Digests) {
        if (entry.contains("size") && entry.at("size").is_number_unsigned()) {
            document.size = entry.at("size").get<uint64_t>();
        }
        if (entry.contains("md5") && entry.at("md5").is_string()) {
            document.md5 = takeString(entry, "md5");
        }
    }
    if (entry.contains("sections")) {
        for (const auto& section : entry.at("sections")) {
            document.sections.push_back({section.at("number").get<uint32_t>(), section.at("start").get<uint64_t>(),
                                         section.at("end").get<uint64_t>(), fingerprintsOf(section)});
        }
    } else {
        document.fingerprints = fingerprintsOf(entry);
    }
    read.records += 1 + document.sections.size();
    read.documents.push_back(std::move(document));
}

bool documentMember(const std::string& name, ManifestFields fields) {
    return name == "number" || name == "path" || name == "fingerprints" || name == "alsoAt" || name == "sections" ||
           (fields != ManifestFields::Names && (name == "size" || name == "md5"));
}

// The JSON events of a manifest (nlohmann's SAX interface), routed by where
// they are: the head's members of interest and each document's are built
// into small values, everything else is passed over without being kept.
class ManifestEvents {
public:
    ManifestEvents(ManifestPart part, ManifestFields fields, ManifestRead& read)
        : part_(part), fields_(fields), read_(read) {}

    bool null() { return scalar(Json()); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(Json(value)); }
    bool string(Json::string_t& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return scalar(Json()); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        Frame& frame = frames_.back();
        next_ = Next::Skip;
        switch (frame.role) {
            case Role::Root:
                if (name == "documents") {
                    if (part_ == ManifestPart::Head) {
                        read_.reachedDocuments = true;
                        return false;
                    }
                    // A member named twice is its last value, as in a tree.
                    read_.documents.clear();
                    read_.records = 0;
                    read_.documentsFailure = nullptr;
                    documentsSeen_ = true;
                    next_ = Next::Documents;
                } else if (part_ != ManifestPart::Documents &&
                           (name == "index" || name == "indexFile" || name == kBuildFolderMember)) {
                    next_ = Next::Build;
                    slot_ = &read_.head[name];
                }
                break;
            case Role::List:
                next_ = Next::Document;
                break;
            case Role::Document:
                if (documentMember(name, fields_)) {
                    next_ = Next::Build;
                    slot_ = &(*frame.value)[name];
                }
                break;
            case Role::Build:
                next_ = Next::Build;
                slot_ = &(*frame.value)[name];
                break;
            case Role::Skip:
                break;
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    // Once the whole text was read: what a tree of it lacks.
    void finish() {
        if (part_ != ManifestPart::Head && !documentsSeen_) {
            interpret([&] { static_cast<void>(Json(rootType_).at("documents")); });
        }
    }

private:
    enum class Role { Root, List, Document, Build, Skip };
    // Where the next value goes: the whole manifest, its documents, one
    // document, a value being built (into slot_, or appended to the array
    // being built), or nowhere.
    enum class Next { Root, Documents, Document, Build, Element, Skip };

    struct Frame {
        Role role;
        Json* value;  // what is being built, for Document and Build
    };

    template <class Work>
    void interpret(const Work& work) {
        if (read_.documentsFailure) {
            return;
        }
        try {
            work();
        } catch (const std::exception&) {
            read_.documentsFailure = std::current_exception();
        }
    }

    void document(Json& entry) {
        interpret([&] { takeDocument(entry, fields_, read_); });
    }

    // Where the value after one that is done goes, in an array; in an
    // object, its key tells.
    void nextInFrame() {
        next_ = Next::Skip;
        if (frames_.empty()) {
            return;
        }
        const Frame& frame = frames_.back();
        if (frame.role == Role::List) {
            next_ = Next::Document;
        } else if (frame.role == Role::Build && frame.value->is_array()) {
            next_ = Next::Element;
        }
    }

    bool scalar(Json value) {
        switch (next_) {
            case Next::Root:
                rootType_ = value.type();
                break;
            case Next::Documents:
                // Iterating a scalar visits itself, and null nothing.
                if (!value.is_null()) {
                    document(value);
                }
                break;
            case Next::Document:
                document(value);
                break;
            case Next::Build:
                *slot_ = std::move(value);
                break;
            case Next::Element:
                frames_.back().value->push_back(std::move(value));
                break;
            case Next::Skip:
                break;
        }
        nextInFrame();
        return true;
    }

    bool open(Json empty) {
        const bool object = empty.is_object();
        Frame frame{Role::Skip, nullptr};
        switch (next_) {
            case Next::Root:
                rootType_ = empty.type();
                frame.role = object ? Role::Root : Role::Skip;
                break;
            case Next::Documents:
                // The elements of a list, or the values of an object.
                frame.role = Role::List;
                break;
            case Next::Document:
                if (object) {
                    entry_ = Json::object();
                    frame = {Role::Document, &entry_};
                } else {
                    document(empty);
                }
                break;
            case Next::Build:
                *slot_ = std::move(empty);
                frame = {Role::Build, slot_};
                break;
            case Next::Element: {
                Json& array = *frames_.back().value;
                array.push_back(std::move(empty));
                frame = {Role::Build, &array.back()};
                break;
            }
            case Next::Skip:
                break;
        }
        frames_.push_back(frame);
        nextInFrame();
        return true;
    }

    bool close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.role == Role::Document) {
            document(*frame.value);
        }
        nextInFrame();
        return true;
    }

    const ManifestPart part_;
    const ManifestFields fields_;
    ManifestRead& read_;
    std::vector<Frame> frames_;
    Next next_ = Next::Root;
    Json* slot_ = nullptr;
    Json entry_;
    Json::value_t rootType_ = Json::value_t::object;
    bool documentsSeen_ = false;
};

// What is left of the stream, read at once where its size is known.
std::string restOf(std::istream& in) {
    const std::streampos from = in.tellg();
    if (from != std::streampos(-1) && in.seekg(0, std::ios::end)) {
        const std::streamoff size = in.tellg() - from;
        in.seekg(from);
        std::string text(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
        if (in.read(&text[0], static_cast<std::streamsize>(text.size()))) {
            return text;
        }
        in.clear();
        in.seekg(from);
    }
    in.clear();
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The documents of a manifest as a build writes them, read straight into
// their records, several times faster than the events above can be (their
// lexer alone takes three times as long as this whole reading): a scanner
// that accepts exactly what the JSON grammar does and takes only the
// members naming needs. Anything it is not sure to read as the events would
// (an escape in a string, a number that is not a plain unsigned integer
// where one is read, a member named twice, another type where a known
// member is) makes it give up, and the manifest is read by the events,
// with their answers and errors.
class PlainScanner {
public:
    PlainScanner(const char* begin, const char* end, bool digests) : at_(begin), end_(end), digests_(digests) {}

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
        bool number = false, path = false, also = false, sections = false, fingerprints = false, size = false,
             md5 = false;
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
                if (digests_ && named(key, length, "size")) {
                    return once(size) && unsignedNumber(document.size, std::numeric_limits<uint64_t>::max());
                }
                if (digests_ && named(key, length, "md5")) {
                    return once(md5) && string(document.md5);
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
    const bool digests_;
};

}  // namespace

ManifestRead readManifest(std::istream& in, ManifestPart part, ManifestFields fields) {
    ManifestRead read;
    ManifestEvents events(part, fields, read);
    if (part == ManifestPart::Head) {
        // Read as far as the documents, not further.
        Json::sax_parse(in, &events);
        return read;
    }
    // Parsed from memory, which is several times faster than from a stream.
    const std::string text = restOf(in);
    if (part == ManifestPart::Documents && fields != ManifestFields::Contents) {
        PlainScanner scanner(text.data(), text.data() + text.size(), fields == ManifestFields::Digests);
        if (scanner.documents(read.documents, read.records)) {
            return read;
        }
        read.documents.clear();
        read.records = 0;
    }
    if (Json::sax_parse(text.begin(), text.end(), &events)) {
        events.finish();
    }
    return read;
}

ManifestRead readManifest(const nlohmann::ordered_json& manifest, ManifestFields fields) {
    ManifestRead read;
    for (const char* name : {"index", "indexFile", kBuildFolderMember}) {
        if (manifest.is_object() && manifest.contains(name)) {
            read.head[name] = manifest.at(name);
        }
    }
    try {
        for (const auto& entry : manifest.at("documents")) {
            Json copy = entry;
            takeDocument(copy, fields, read);
        }
    } catch (const std::exception&) {
        read.documentsFailure = std::current_exception();
    }
    return read;
}

}  // namespace docindex::pipeline
