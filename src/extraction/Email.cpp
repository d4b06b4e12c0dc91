// E-mail messages on GMime: the subject and the body's text parts make the
// text; attachments and forwarded messages become members.
//
// The message is parsed once from memory; its tree is then walked with an
// explicit stack (a hostile message can nest multiparts far deeper than any
// mail program writes), and every part's content is decoded in pieces so
// that the limits are checked as the bytes come, not after a part has been
// decoded whole.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extraction/Formats.h"
#include "extraction/Signatures.h"

#if defined(VELBRIN_HAVE_EMAIL)
#include <gmime/gmime.h>
#endif

namespace docindex::extraction {

namespace {

// A mail message starts with header fields up to an empty line (after an
// mbox "From " line, if any); it is one when every line before the empty
// line is a field (or a folded continuation), two of the fields are ones a
// message carries, and one of them only a message carries: a Message-ID,
// Received, MIME-Version, Return-Path or Delivered-To field, or an address
// in From, To, Cc, Sender or Reply-To. A note that starts "To: All staff"
// stays text.
bool isEmail(const unsigned char* data, std::size_t length) {
    static const char* const kFields[] = {"from",         "to",          "subject",      "date",      "message-id",
                                          "received",     "return-path", "mime-version", "cc",        "reply-to",
                                          "delivered-to", "sender",      "in-reply-to",  "references"};
    static const char* const kMessageOnly[] = {"message-id", "received", "mime-version", "return-path", "delivered-to"};
    static const char* const kAddressed[] = {"from", "to", "cc", "sender", "reply-to"};
    const auto named = [](const unsigned char* name, std::size_t n, const char* field) {
        return n == std::strlen(field) && detail::startsWithNoCase(name, n, field);
    };
    std::size_t at = 0;
    if (detail::startsWith(data, length, "From ")) {
        while (at < length && data[at] != '\n') {
            ++at;
        }
        ++at;
    }
    int known = 0;
    int fields = 0;
    bool messageOnly = false;
    while (at < length) {
        std::size_t end = at;
        while (end < length && data[end] != '\n') {
            ++end;
        }
        std::size_t lineEnd = end;
        if (lineEnd > at && data[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        if (lineEnd == at) {
            break;
        }
        if (data[at] == ' ' || data[at] == '\t') {
            if (fields == 0) {
                return false;
            }
        } else {
            std::size_t colon = at;
            while (colon < lineEnd && data[colon] > 32 && data[colon] < 127 && data[colon] != ':') {
                ++colon;
            }
            if (colon == at || colon == lineEnd || data[colon] != ':') {
                // A line that is no field: text, unless it is where the
                // head we were shown was cut.
                return end == length && fields >= 4 && known >= 2 && messageOnly;
            }
            ++fields;
            const std::size_t n = colon - at;
            for (const char* field : kFields) {
                if (named(data + at, n, field)) {
                    ++known;
                    break;
                }
            }
            for (const char* field : kMessageOnly) {
                messageOnly = messageOnly || named(data + at, n, field);
            }
            for (const char* field : kAddressed) {
                if (named(data + at, n, field) && std::find(data + colon, data + lineEnd, '@') != data + lineEnd) {
                    messageOnly = true;
                }
            }
        }
        if (end == length) {
            break;
        }
        at = end + 1;
    }
    return fields >= 2 && known >= 2 && messageOnly;
}

// Told by its header fields rather than by a signature: below every format
// that has one (and HTML, which opens otherwise).
int bidEmail(const unsigned char* data, std::size_t length) { return isEmail(data, length) ? 10 : 0; }

#if defined(VELBRIN_HAVE_EMAIL)

// Deeper than any mail program nests its multiparts (a signed reply with
// alternatives and related images is five or six levels).
constexpr unsigned kMaxNesting = 64;
// Longest member name kept, in bytes: a file system's limit for one name.
constexpr std::size_t kMaxNameBytes = 255;
// GMime builds an object for every header field and every part, some
// hundreds of bytes each, and a field's value can hold thousands of
// addresses or parameters; so a message made of nothing but tiny fields or
// empty parts costs a hundred times its size and more before the first
// limit of ours is looked at (2 MiB of addresses in one field cost about
// 150 MiB). These bounds, far beyond any real message's header (a digest
// of hundreds of messages included), are checked before GMime sees the
// bytes.
constexpr uint64_t kMaxHeaderFields = 100000;
constexpr uint64_t kMaxHeaderBytes = uint64_t{2} << 20;
constexpr uint64_t kMaxBoundaries = 50000;
// Encoded bytes read from a part at a time.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// GMime reports misuse and oddities through GLib's log, which prints to
// stderr and may be made fatal by G_DEBUG; for hostile input neither is
// wanted, and every fault we care about comes back as a return value.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// GMime's initialisation is not itself thread-safe. It is never shut down:
// other threads may be extracting at any time until the process ends.
void initialiseGMime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("gmime",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          quiet, nullptr);
        g_mime_init();
    });
}

bool sameNoCase(const char* a, const char* b) { return a != nullptr && g_ascii_strcasecmp(a, b) == 0; }

bool isType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType != nullptr && g_mime_content_type_is_type(contentType, type, subtype);
}

// Bytes that should be UTF-8, with every invalid sequence replaced.
std::string validUtf8(const char* bytes, std::size_t length) {
    const gchar* end = nullptr;
    if (g_utf8_validate(bytes, static_cast<gssize>(length), &end)) {
        return std::string(bytes, length);
    }
    gchar* valid = g_utf8_make_valid(bytes, static_cast<gssize>(length));
    std::string text(valid);
    g_free(valid);
    return text;
}

// Converts with iconv; a sequence the charset does not allow becomes U+FFFD
// and the conversion goes on after its first byte. False when the charset
// is not one iconv knows.
bool convert(const std::string& bytes, const char* charset, std::string& text) {
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    text.clear();
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[16 * 1024];
    bool ok = true;
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int reason = errno;
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (converted != static_cast<std::size_t>(-1)) {
            break;
        }
        if (reason == E2BIG) {
            continue;
        }
        if (reason == EILSEQ) {
            text += kReplacement;
            ++in;
            --inLeft;
            continue;
        }
        // EINVAL: the text ends inside a sequence; anything else is a fault
        // of the converter. Either way what is left is not text.
        text += kReplacement;
        ok = reason == EINVAL;
        break;
    }
    // Flushes a stateful charset's return to its initial state.
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1)) {
        text.append(buffer, static_cast<std::size_t>(out - buffer));
    }
    g_mime_iconv_close(cd);
    return ok || !text.empty();
}

// A text part's bytes as UTF-8. Without a charset, with US-ASCII (which
// mail programs write for 8-bit text too) or with one iconv does not know,
// bytes that are valid UTF-8 are taken as UTF-8 and others as windows-1252:
// a message that does not say its charset is almost always in one of the
// two, and windows-1252 is the superset of Latin-1 that such mail uses.
std::string toUtf8(const std::string& bytes, const char* charset) {
    std::string text;
    const bool declared = charset != nullptr && *charset != '\0' && !sameNoCase(charset, "us-ascii") &&
                          !sameNoCase(charset, "ascii");
    // iconv is no validator: glibc's passes code points past U+10FFFF
    // through from UTF-8, so what it gives is checked as well.
    if (declared && convert(bytes, charset, text)) {
        return validUtf8(text.data(), text.size());
    }
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        return bytes;
    }
    if (convert(bytes, "windows-1252", text)) {
        return validUtf8(text.data(), text.size());
    }
    return validUtf8(bytes.data(), bytes.size());
}

// Line feeds for CR LF and lone CR, as the rest of the extracted text has.
std::string unixLines(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            lines += text[i];
        }
    }
    return lines;
}

// How far `length` bytes of UTF-8 may be kept without cutting a character.
std::size_t characterBoundary(const std::string& text, std::size_t length) {
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

// A file name as a member name: its last path component, without control
// characters; empty when nothing usable is left.
std::string memberNameOf(const char* fileName) {
    if (fileName == nullptr) {
        return std::string();
    }
    std::string name = validUtf8(fileName, std::strlen(fileName));
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    std::string kept;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            kept += c;
        }
    }
    if (kept.size() > kMaxNameBytes) {
        kept.resize(characterBoundary(kept, kMaxNameBytes));
    }
    if (kept.empty() || kept == "." || kept == "..") {
        return std::string();
    }
    return kept;
}

bool startsWithNoCase(const unsigned char* line, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && g_ascii_strncasecmp(reinterpret_cast<const char*>(line), prefix, n) == 0;
}

bool mentionsMessage(const unsigned char* line, std::size_t length) {
    static const char kMessage[] = "message/";
    for (std::size_t i = 0; i + 8 <= length; ++i) {
        if (startsWithNoCase(line + i, length - i, kMessage)) {
            return true;
        }
    }
    return false;
}

// Why a message has more structure than kMaxHeaderFields, kMaxHeaderBytes
// or kMaxBoundaries allow, or an empty string. It over-counts rather than
// under-counts: header blocks are taken to start the message, to follow
// every line that starts with "--" (what a boundary looks like), and to
// follow a block that names a message/ type or is empty (the header of a
// forwarded or digested message); a block ends, as in GMime, at an empty
// line or at a line that is no field.
std::string tooMuchStructure(const unsigned char* data, std::size_t length) {
    uint64_t fields = 0;
    uint64_t headerBytes = 0;
    uint64_t boundaries = 0;
    bool inHeader = true;
    bool blockEmpty = true;
    bool messageNext = false;
    bool inContentType = false;
    std::size_t at = 0;
    while (at < length) {
        std::size_t end = at;
        while (end < length && data[end] != '\n') {
            ++end;
        }
        const unsigned char* line = data + at;
        std::size_t lineLength = end - at;
        if (lineLength > 0 && line[lineLength - 1] == '\r') {
            --lineLength;
        }
        at = end + 1;
        if (lineLength >= 2 && line[0] == '-' && line[1] == '-') {
            ++boundaries;
            inHeader = true;
            blockEmpty = true;
            messageNext = false;
            inContentType = false;
            continue;
        }
        if (!inHeader) {
            continue;
        }
        if (lineLength == 0) {
            inHeader = blockEmpty || messageNext;
            blockEmpty = true;
            messageNext = false;
            inContentType = false;
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            headerBytes += lineLength + 1;
            messageNext = messageNext || (inContentType && mentionsMessage(line, lineLength));
            continue;
        }
        std::size_t colon = 0;
        while (colon < lineLength && line[colon] > ' ' && line[colon] < 127 && line[colon] != ':') {
            ++colon;
        }
        if (colon == lineLength || line[colon] != ':') {
            inHeader = false;
            continue;
        }
        ++fields;
        headerBytes += lineLength + 1;
        blockEmpty = false;
        inContentType = startsWithNoCase(line, lineLength, "content-type:");
        messageNext = messageNext || (inContentType && mentionsMessage(line, lineLength));
    }
    if (fields > kMaxHeaderFields) {
        return "more header fields than the limit of " + std::to_string(kMaxHeaderFields);
    }
    if (headerBytes > kMaxHeaderBytes) {
        return "header fields larger than the limit of " + std::to_string(kMaxHeaderBytes) + " bytes";
    }
    if (boundaries > kMaxBoundaries) {
        return "more part boundaries than the limit of " + std::to_string(kMaxBoundaries);
    }
    return std::string();
}

enum class Decoded {
    Whole,
    TooLarge,      // more than the cap: `content` holds the first `cap` bytes
    BudgetSpent,   // the input's unpacked bytes are past maxExpandedBytes
    TimeUp,
    Unreadable,
};

struct Walk {
    Budget& budget;
    const MemberVisitor& attachment;
    const MemberFailure& failure;
    Extracted result;
    std::unordered_set<std::string> names;
    // The next suffix to try for a name already used, so that many
    // attachments of one name cost one try each.
    std::unordered_map<std::string, unsigned> nextSuffix;
    unsigned leaves = 0;
    unsigned messages = 0;
    uint64_t members = 0;

    Walk(Budget& given, const MemberVisitor& visitor, const MemberFailure& onFailure)
        : budget(given), attachment(visitor), failure(onFailure) {}

    std::string unique(const std::string& base) {
        if (names.insert(base).second) {
            return base;
        }
        unsigned& suffix = nextSuffix.emplace(base, 2).first->second;
        for (;;) {
            std::string candidate = base + " (" + std::to_string(suffix++) + ")";
            if (names.insert(candidate).second) {
                return candidate;
            }
        }
    }

    void appendText(const std::string& piece) {
        if (piece.empty() || result.truncated) {
            return;
        }
        const uint64_t limit = budget.limits.maxTextBytes;
        std::string separator = result.text.empty() ? std::string() : std::string("\n");
        if (result.text.size() + separator.size() + piece.size() <= limit) {
            result.text += separator;
            result.text += piece;
            return;
        }
        result.truncated = true;
        if (result.text.size() + separator.size() >= limit) {
            return;
        }
        const std::size_t room = static_cast<std::size_t>(limit - result.text.size() - separator.size());
        result.text += separator;
        result.text.append(piece, 0, characterBoundary(piece, room));
    }

    // The part's content without its transfer encoding, up to `cap` bytes;
    // every byte decoded counts into the budget.
    Decoded decode(GMimePart* part, uint64_t cap, std::string& content) {
        content.clear();
        GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
        if (wrapper == nullptr) {
            return Decoded::Whole;
        }
        GMimeStream* raw = g_mime_data_wrapper_get_stream(wrapper);
        if (raw == nullptr) {
            return Decoded::Whole;
        }
        if (g_mime_stream_reset(raw) == -1) {
            return Decoded::Unreadable;
        }
        Ref<GMimeFilter> decoder;
        switch (g_mime_data_wrapper_get_encoding(wrapper)) {
            case GMIME_CONTENT_ENCODING_BASE64:
            case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
            case GMIME_CONTENT_ENCODING_UUENCODE:
                decoder.reset(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(wrapper), FALSE));
                break;
            default:
                break;
        }
        std::vector<char> chunk(kChunkBytes);
        bool finished = false;
        unsigned pieces = 0;
        while (!finished) {
            const ssize_t n = g_mime_stream_read(raw, chunk.data(), chunk.size());
            if (n < 0) {
                return Decoded::Unreadable;
            }
            char* out = chunk.data();
            std::size_t outLength = static_cast<std::size_t>(n);
            std::size_t outPrespace = 0;
            if (n == 0) {
                finished = true;
                if (decoder == nullptr) {
                    break;
                }
                g_mime_filter_complete(decoder.get(), chunk.data(), 0, 0, &out, &outLength, &outPrespace);
            } else if (decoder != nullptr) {
                g_mime_filter_filter(decoder.get(), chunk.data(), outLength, 0, &out, &outLength, &outPrespace);
            }
            budget.expanded += outLength;
            if (budget.expanded > budget.limits.maxExpandedBytes) {
                return Decoded::BudgetSpent;
            }
            if (content.size() + outLength > cap) {
                content.append(out, static_cast<std::size_t>(cap - content.size()));
                return Decoded::TooLarge;
            }
            content.append(out, outLength);
            if (++pieces % 16 == 0 && budget.deadline.passed()) {
                return Decoded::TimeUp;
            }
        }
        return Decoded::Whole;
    }
};

std::string budgetReason(const Limits& limits) {
    return "expanded past the limit of " + std::to_string(limits.maxExpandedBytes) + " bytes";
}

std::string tooLargeReason(const Limits& limits) {
    return "attachment larger than the limit of " + std::to_string(limits.maxDocumentBytes) + " bytes";
}

std::string timeReason(const Limits& limits) {
    return "the time limit of " + std::to_string(limits.maxTime.count()) + " ms was reached";
}

// The index of the alternative whose text is taken: the plain one, else the
// HTML one, else the first that is itself a multipart (a page with its
// images); -1 when none has text.
int chosenAlternative(GMimeMultipart* alternatives) {
    const int count = g_mime_multipart_get_count(alternatives);
    for (const char* subtype : {"plain", "html"}) {
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(alternatives, i);
            if (GMIME_IS_PART(child) && isType(child, "text", subtype) &&
                !g_mime_part_is_attachment(GMIME_PART(child))) {
                return i;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (GMIME_IS_MULTIPART(g_mime_multipart_get_part(alternatives, i))) {
            return i;
        }
    }
    return -1;
}

struct Frame {
    GMimeObject* object;  // owned by the message
    unsigned depth;       // multiparts around it
    bool wantText;        // false inside an alternative whose text is not taken
};

// Hands a member over when it fits, else reports it.
void handOver(Walk& walk, const std::string& name, const std::string& content) {
    MemorySource source(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    walk.attachment(name, source);
}

// One leaf: body text, or an attachment. Returns the error that stops the
// message, or an empty string.
std::string leaf(Walk& walk, GMimePart* part, bool wantText) {
    GMimeObject* object = GMIME_OBJECT(part);
    const unsigned number = ++walk.leaves;
    const std::string partName = "part-" + std::to_string(number);
    const Limits& limits = walk.budget.limits;

    if (GMIME_IS_APPLICATION_PKCS7_MIME(object) &&
        g_mime_application_pkcs7_mime_get_smime_type(GMIME_APPLICATION_PKCS7_MIME(object)) ==
            GMIME_SECURE_MIME_TYPE_ENVELOPED_DATA) {
        walk.failure(partName, "encrypted part");
        return std::string();
    }

    const char* fileName = g_mime_part_get_filename(part);
    const bool plain = isType(object, "text", "plain");
    const bool html = isType(object, "text", "html");
    const bool body = (plain || html) && fileName == nullptr && !g_mime_part_is_attachment(part);

    if (body) {
        if (!wantText || walk.result.truncated) {
            return std::string();
        }
        std::string content;
        const Decoded decoded = walk.decode(part, limits.maxDocumentBytes, content);
        switch (decoded) {
            case Decoded::BudgetSpent:
                return budgetReason(limits);
            case Decoded::TimeUp:
                return timeReason(limits);
            case Decoded::Unreadable:
                walk.failure(partName, "unreadable part");
                return std::string();
            case Decoded::TooLarge:
                // The text of a part past the document limit is cut there.
                walk.result.truncated = true;
                break;
            case Decoded::Whole:
                break;
        }
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        if (plain) {
            walk.appendText(unixLines(toUtf8(content, charset)));
            return std::string();
        }
        static const Format html = Format::named("html");
        if (!isBuiltIn(html)) {
            return std::string();
        }
        // The charset the part's header names wins over what the page says
        // of itself; a byte order mark is what an HTML reader lets override
        // a page's own declaration.
        if (charset != nullptr && *charset != '\0') {
            content = "\xEF\xBB\xBF" + toUtf8(content, charset);
        }
        Extracted page =
            extractText(html, reinterpret_cast<const unsigned char*>(content.data()), content.size(), walk.budget);
        if (!page.error.empty()) {
            walk.failure(partName, page.error);
            return std::string();
        }
        walk.appendText(unixLines(page.text));
        if (page.truncated) {
            walk.result.truncated = true;
        }
        return std::string();
    }

    if (++walk.members > limits.maxMembers) {
        return "more than the limit of " + std::to_string(limits.maxMembers) + " attachments";
    }
    std::string name = memberNameOf(fileName);
    name = walk.unique(name.empty() ? partName : name);
    std::string content;
    switch (walk.decode(part, limits.maxDocumentBytes, content)) {
        case Decoded::BudgetSpent:
            return budgetReason(limits);
        case Decoded::TimeUp:
            return timeReason(limits);
        case Decoded::Unreadable:
            walk.failure(name, "unreadable attachment");
            return std::string();
        case Decoded::TooLarge:
            walk.failure(name, tooLargeReason(limits));
            return std::string();
        case Decoded::Whole:
            break;
    }
    handOver(walk, name, content);
    return std::string();
}

// A forwarded message, as a member of its own: the pipeline recognises it
// and reads it as a message one level down.
std::string forwarded(Walk& walk, GMimeMessagePart* part) {
    const Limits& limits = walk.budget.limits;
    const unsigned number = ++walk.messages;
    if (++walk.members > limits.maxMembers) {
        return "more than the limit of " + std::to_string(limits.maxMembers) + " attachments";
    }
    const std::string name = walk.unique("message-" + std::to_string(number) + ".eml");
    GMimeMessage* message = g_mime_message_part_get_message(part);
    if (message == nullptr) {
        walk.failure(name, "empty forwarded message");
        return std::string();
    }
    // The parsed message written out again: GMime keeps its header fields
    // and parts' content as they came, so these are the bytes it came as.
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out.get()) < 0) {
        walk.failure(name, "unreadable forwarded message");
        return std::string();
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    const uint64_t size = bytes->len;
    walk.budget.expanded += size;
    if (walk.budget.expanded > limits.maxExpandedBytes) {
        return budgetReason(limits);
    }
    if (size > limits.maxDocumentBytes) {
        walk.failure(name, tooLargeReason(limits));
        return std::string();
    }
    MemorySource source(bytes->data, bytes->len);
    walk.attachment(name, source);
    return std::string();
}

std::string walkTree(Walk& walk, GMimeObject* root) {
    std::vector<Frame> stack;
    if (root != nullptr) {
        stack.push_back(Frame{root, 0, true});
    }
    while (!stack.empty()) {
        if (walk.budget.deadline.passed()) {
            return timeReason(walk.budget.limits);
        }
        const Frame frame = stack.back();
        stack.pop_back();
        GMimeObject* object = frame.object;

        if (GMIME_IS_MULTIPART_ENCRYPTED(object)) {
            walk.failure("part-" + std::to_string(++walk.leaves), "encrypted part");
            continue;
        }
        if (GMIME_IS_MULTIPART(object)) {
            if (frame.depth >= kMaxNesting) {
                return "multiparts nested deeper than " + std::to_string(kMaxNesting) + " levels";
            }
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            // Of a signed part only the content: the signature is no
            // document of the sender's.
            const int taken = GMIME_IS_MULTIPART_SIGNED(object) ? std::min(count, 1) : count;
            const bool alternative = isType(object, "multipart", "alternative");
            const int chosen = alternative ? chosenAlternative(multipart) : -1;
            for (int i = taken - 1; i >= 0; --i) {
                GMimeObject* child = g_mime_multipart_get_part(multipart, i);
                if (child == nullptr) {
                    continue;
                }
                const bool wantText = frame.wantText && (!alternative || i == chosen);
                stack.push_back(Frame{child, frame.depth + 1, wantText});
            }
            continue;
        }
        std::string stop;
        if (GMIME_IS_MESSAGE_PART(object)) {
            stop = forwarded(walk, GMIME_MESSAGE_PART(object));
        } else if (GMIME_IS_PART(object)) {
            stop = leaf(walk, GMIME_PART(object), frame.wantText);
        }
        if (!stop.empty()) {
            return stop;
        }
    }
    return std::string();
}

Extracted extract(const unsigned char* data, std::size_t length, Budget& budget, const MemberVisitor& attachment,
                  const MemberFailure& failure) {
    Extracted none;
    if (length > G_MAXUINT) {
        none.error = "message larger than " + std::to_string(G_MAXUINT) + " bytes";
        return none;
    }
    none.error = tooMuchStructure(data, length);
    if (!none.error.empty()) {
        return none;
    }
    initialiseGMime();
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), length));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (message == nullptr) {
        none.error = "not a readable e-mail message";
        return none;
    }

    Walk walk(budget, attachment, failure);
    if (const char* subject = g_mime_message_get_subject(message.get())) {
        std::string line = validUtf8(subject, std::strlen(subject));
        for (char& c : line) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        walk.appendText(line);
    }
    walk.result.error = walkTree(walk, g_mime_message_get_mime_part(message.get()));
    return std::move(walk.result);
}

Extracted emailText(const unsigned char* data, std::size_t length, Budget& budget, const MemberVisitor& attachment,
                    const MemberFailure& failure) {
    try {
        return extract(data, length, budget, attachment, failure);
    } catch (const std::bad_alloc&) {
        Extracted failed;
        failed.error = "out of memory reading the message";
        return failed;
    } catch (const std::exception& e) {
        Extracted failed;
        failed.error = std::string("e-mail message: ") + e.what();
        return failed;
    } catch (...) {
        Extracted failed;
        failed.error = "e-mail message: unknown failure";
        return failed;
    }
}

#else
constexpr TextExtractor emailText = nullptr;
#endif

}  // namespace

// Its text is its body's; its attachments (a forwarded message among them)
// are members.
extern const FormatRow kEmailRow = {"email", "email", bidEmail,  nullptr, nullptr, nullptr, Reading::Whole,
                                    true,    true,    emailText, nullptr, nullptr, nullptr};

}  // namespace docindex::extraction
