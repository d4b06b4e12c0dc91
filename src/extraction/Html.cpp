// HTML: a page recognised by how it opens, its text through libxml2's HTML
// parser: the page's encoding decided here, the text taken from the
// parser's events, one line per block.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extraction/Formats.h"
#include "extraction/Signatures.h"

#if defined(VELBRIN_HAVE_HTML)
#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "extraction/TextOutput.h"
#endif

namespace docindex::extraction {

namespace {

// An HTML page starts, after white space and comments, with a doctype or
// one of the elements that only HTML opens with. UTF-8 text only: an HTML
// page in UTF-16 is left to the text decoder.
bool isHtml(const unsigned char* data, std::size_t length) {
    std::size_t at = 0;
    if (detail::startsWithBytes(data, length, {0xEF, 0xBB, 0xBF})) {
        at = 3;
    }
    for (;;) {
        while (at < length && detail::isSpace(data[at])) {
            ++at;
        }
        if (detail::startsWith(data + at, length - at, "<!--")) {
            const unsigned char* end = data + length;
            static const char kClose[] = "-->";
            const unsigned char* close = std::search(data + at + 4, end, kClose, kClose + 3);
            if (close == end) {
                return false;
            }
            at = static_cast<std::size_t>(close - data) + 3;
            continue;
        }
        break;
    }
    const unsigned char* rest = data + at;
    const std::size_t left = length - at;
    if (detail::startsWith(rest, left, "<?xml")) {
        // XHTML: an XML declaration, then the html element within the head.
        static const char kHtml[] = "<html";
        const unsigned char* end = rest + left;
        const unsigned char* found = std::search(rest, end, kHtml, kHtml + 5,
                                                 [](unsigned char a, char b) { return detail::lowerAscii(a) == b; });
        return found != end;
    }
    for (const char* opening : {"<!doctype html", "<html", "<head", "<body"}) {
        const std::size_t n = std::strlen(opening);
        if (detail::startsWithNoCase(rest, left, opening) &&
            (left == n || detail::isSpace(rest[n]) || rest[n] == '>' || rest[n] == '/')) {
            return true;
        }
    }
    return false;
}

// Told by the way text opens rather than by a signature: below every
// format that has one.
int bidHtml(const unsigned char* data, std::size_t length) { return isHtml(data, length) ? 20 : 0; }

#if defined(VELBRIN_HAVE_HTML)

// ---------------------------------------------------------------------------
// Encoding. libxml2 would read a page without a declaration as Latin-1, which
// turns every UTF-8 page without one into mojibake; so the encoding is
// decided here and always handed to the parser: a byte order mark wins, then
// a <meta> declaration, then UTF-8 when the bytes are valid UTF-8, else
// windows-1252 (what browsers fall back to for Western pages). An encoding
// handed over explicitly also stops libxml2 from switching at a <meta> of
// its own accord.

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8Sequence(const unsigned char* data, std::size_t length, std::size_t at) {
    const unsigned char lead = data[at];
    if (lead < 0x80) {
        return 1;
    }
    std::size_t n;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (length - at < n || data[at + 1] < low || data[at + 1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if ((data[at + i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

bool isValidUtf8(const unsigned char* data, std::size_t length) {
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = utf8Sequence(data, length, at);
        if (n == 0) {
            return false;
        }
        at += n;
    }
    return true;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A page declared (or taken to be) UTF-8 with bytes that are not: each bad
// byte becomes U+FFFD, so that the parser never switches encodings halfway.
std::string repairedUtf8(const unsigned char* data, std::size_t length) {
    std::string out;
    out.reserve(length + length / 8);
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = utf8Sequence(data, length, at);
        if (n == 0) {
            appendUtf8(out, 0xFFFD);
            ++at;
        } else {
            out.append(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
    }
    return out;
}

// windows-1252 as browsers read it (and so ISO-8859-1 and ASCII, which
// they take for it): 0x80 to 0x9F are punctuation and letters; the five
// bytes it leaves undefined stand for the C1 controls of the same value.
std::string fromWindows1252(const unsigned char* data, std::size_t length) {
    static const unsigned short kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(length + length / 4);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        appendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte);
    }
    return out;
}

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
bool isHtmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool startsWithNoCase(const unsigned char* at, const unsigned char* end, const char* word) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end - at) < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (lower(at[i]) != static_cast<unsigned char>(word[i])) {
            return false;
        }
    }
    return true;
}

const unsigned char* find(const unsigned char* at, const unsigned char* end, const char* what) {
    const std::size_t n = std::strlen(what);
    while (static_cast<std::size_t>(end - at) >= n) {
        if (std::memcmp(at, what, n) == 0) {
            return at;
        }
        ++at;
    }
    return end;
}

struct Attribute {
    std::string name;
    std::string value;
};

// Reads one attribute of a tag at `at` (after white space); false at the
// tag's end. Names are lower-cased; values are kept as written.
bool nextAttribute(const unsigned char*& at, const unsigned char* end, Attribute& attribute) {
    while (at < end && (isHtmlSpace(*at) || *at == '/')) {
        ++at;
    }
    if (at >= end || *at == '>') {
        return false;
    }
    attribute.name.clear();
    attribute.value.clear();
    while (at < end && !isHtmlSpace(*at) && *at != '=' && *at != '>' && *at != '/') {
        attribute.name += static_cast<char>(lower(*at++));
    }
    while (at < end && isHtmlSpace(*at)) {
        ++at;
    }
    if (at >= end || *at != '=') {
        return true;
    }
    ++at;
    while (at < end && isHtmlSpace(*at)) {
        ++at;
    }
    if (at < end && (*at == '"' || *at == '\'')) {
        const unsigned char quote = *at++;
        while (at < end && *at != quote) {
            attribute.value += static_cast<char>(*at++);
        }
        if (at < end) {
            ++at;
        }
    } else {
        while (at < end && !isHtmlSpace(*at) && *at != '>') {
            attribute.value += static_cast<char>(*at++);
        }
    }
    return true;
}

std::string trimmedLower(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isHtmlSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isHtmlSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        out += static_cast<char>(lower(static_cast<unsigned char>(text[i])));
    }
    return out;
}

// The charset named in a Content-Type value ("text/html; charset=koi8-r").
std::string charsetOfContentType(const std::string& content) {
    const std::string lowered = trimmedLower(content);
    const std::size_t key = lowered.find("charset");
    if (key == std::string::npos) {
        return std::string();
    }
    std::size_t at = key + 7;
    while (at < lowered.size() && isHtmlSpace(static_cast<unsigned char>(lowered[at]))) ++at;
    if (at >= lowered.size() || lowered[at] != '=') {
        return std::string();
    }
    ++at;
    while (at < lowered.size() && isHtmlSpace(static_cast<unsigned char>(lowered[at]))) ++at;
    std::size_t stop = at;
    if (stop < lowered.size() && (lowered[stop] == '"' || lowered[stop] == '\'')) {
        const char quote = lowered[stop];
        const std::size_t close = lowered.find(quote, stop + 1);
        return close == std::string::npos ? std::string() : lowered.substr(stop + 1, close - stop - 1);
    }
    while (stop < lowered.size() && lowered[stop] != ';' && !isHtmlSpace(static_cast<unsigned char>(lowered[stop]))) {
        ++stop;
    }
    return lowered.substr(at, stop - at);
}

// The charset a <meta charset> or <meta http-equiv="Content-Type"> in the
// head declares, lower-cased; empty when there is none. Comments are
// skipped, and so are other tags with their attributes (a ">" in a quoted
// value does not end them). The scan stops at the body or after 64 KiB: a
// declaration only counts in the head.
std::string declaredCharset(const unsigned char* data, std::size_t length) {
    const unsigned char* at = data;
    const unsigned char* const end = data + std::min<std::size_t>(length, std::size_t{64} << 10);
    Attribute attribute;
    while (at < end) {
        at = find(at, end, "<");
        if (at >= end) {
            break;
        }
        if (startsWithNoCase(at, end, "<!--")) {
            const unsigned char* close = find(at + 4, end, "-->");
            at = close >= end ? end : close + 3;
            continue;
        }
        if (startsWithNoCase(at, end, "<meta") && at + 5 < end && (isHtmlSpace(at[5]) || at[5] == '/')) {
            at += 5;
            std::string charset;
            std::string content;
            bool contentType = false;
            while (nextAttribute(at, end, attribute)) {
                if (attribute.name == "charset" && charset.empty()) {
                    charset = trimmedLower(attribute.value);
                } else if (attribute.name == "http-equiv") {
                    contentType = trimmedLower(attribute.value) == "content-type";
                } else if (attribute.name == "content") {
                    content = attribute.value;
                }
            }
            if (!charset.empty()) {
                return charset;
            }
            if (contentType) {
                const std::string named = charsetOfContentType(content);
                if (!named.empty()) {
                    return named;
                }
            }
            continue;
        }
        if (startsWithNoCase(at, end, "<body") && at + 5 < end && (isHtmlSpace(at[5]) || at[5] == '>')) {
            break;
        }
        const bool tag = at + 1 < end && (std::isalpha(at[1]) != 0 || (at[1] == '/' && at + 2 < end && std::isalpha(at[2]) != 0));
        ++at;
        if (tag) {
            while (at < end && !isHtmlSpace(*at) && *at != '>') ++at;
            while (nextAttribute(at, end, attribute)) {
            }
        } else if (at < end && (*at == '!' || *at == '?')) {
            at = find(at, end, ">");
        }
    }
    return std::string();
}

enum class Charset { Utf8, Windows1252, Unusable, Other };

Charset classify(const std::string& name) {
    static const char* const kUtf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8",
                                        // A page whose <meta> can be read as ASCII is not in
                                        // UTF-16, whatever it says: browsers read it as UTF-8.
                                        "utf-16", "utf-16le", "utf-16be"};
    static const char* const kWestern[] = {"windows-1252", "cp1252",     "x-cp1252", "iso-8859-1", "iso8859-1",
                                           "iso_8859-1",   "iso-ir-100", "latin1",   "l1",         "cp819",
                                           "ibm819",       "us-ascii",   "ascii",    "ansi_x3.4-1968"};
    // Nor is it in any other encoding of more than a byte per ASCII
    // character, nor in UTF-7, which browsers refuse.
    static const char* const kUnusable[] = {"utf-32", "utf-32le", "utf-32be", "ucs-2", "ucs-4", "ucs2", "ucs4",
                                            "iso-10646-ucs-2", "iso-10646-ucs-4", "unicode", "unicodefffe",
                                            "utf-7", "csunicode"};
    for (const char* utf8 : kUtf8) {
        if (name == utf8) return Charset::Utf8;
    }
    for (const char* unusable : kUnusable) {
        if (name == unusable) return Charset::Unusable;
    }
    for (const char* western : kWestern) {
        if (name == western) return Charset::Windows1252;
    }
    return Charset::Other;
}

// Whether libxml2 (through iconv or ICU) can read the named encoding. A
// name is letters, digits and a little punctuation: anything else (a quote
// left open swallows half the head) names nothing.
bool parserKnows(const std::string& name) {
    if (name.size() > 40) {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || std::strchr("-_.:+()", c) == nullptr)) {
            return false;
        }
    }
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (handler == nullptr) {
        return false;
    }
    xmlCharEncCloseFunc(handler);
    return true;
}

// The bytes the parser reads and the encoding it is told.
// (Either the page's own bytes or a converted copy held here, so that the
// value can be moved without its pointer going stale.)
struct ParserInput {
    const char* page = nullptr;  // the page's own bytes, unless converted
    std::size_t pageLength = 0;
    bool isConverted = false;
    std::string converted;  // when the bytes had to be converted or repaired
    std::string encoding = "UTF-8";

    const char* data() const { return isConverted ? converted.data() : page; }
    std::size_t length() const { return isConverted ? converted.size() : pageLength; }
    void use(std::string bytes) {
        converted = std::move(bytes);
        isConverted = true;
    }
};

ParserInput decidedInput(const unsigned char* data, std::size_t length) {
    ParserInput input;
    const auto keep = [&](const unsigned char* from, std::size_t n, const char* encoding) {
        input.page = reinterpret_cast<const char*>(from);
        input.pageLength = n;
        input.encoding = encoding;
    };
    const auto utf8 = [&](const unsigned char* from, std::size_t n) {
        input.encoding = "UTF-8";
        if (isValidUtf8(from, n)) {
            keep(from, n, "UTF-8");
        } else {
            input.use(repairedUtf8(from, n));
        }
    };
    const auto western = [&](const unsigned char* from, std::size_t n) {
        input.encoding = "UTF-8";
        input.use(fromWindows1252(from, n));
    };
    // The mark itself is left out: the parser is told the encoding and
    // would otherwise keep it as a character.
    if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        utf8(data + 3, length - 3);
        return input;
    }
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        keep(data + 2, length - 2, "UTF-16LE");
        return input;
    }
    if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        keep(data + 2, length - 2, "UTF-16BE");
        return input;
    }
    const std::string declared = declaredCharset(data, length);
    switch (declared.empty() ? Charset::Other : classify(declared)) {
        case Charset::Utf8:
            utf8(data, length);
            return input;
        case Charset::Windows1252:
            western(data, length);
            return input;
        case Charset::Other:
            if (!declared.empty() && parserKnows(declared)) {
                keep(data, length, declared.c_str());
                return input;
            }
            break;
        case Charset::Unusable:
            break;
    }
    if (isValidUtf8(data, length)) {
        keep(data, length, "UTF-8");
    } else {
        western(data, length);
    }
    return input;
}

// The bytes for the parser in the encoding decided on. In a page of one
// byte per ASCII character a NUL is dropped, as browsers drop it: libxml2
// would take one inside a tag for the end of the page.
ParserInput parserInput(const unsigned char* data, std::size_t length) {
    ParserInput input = decidedInput(data, length);
    if (input.encoding == "UTF-16LE" || input.encoding == "UTF-16BE" ||
        std::memchr(input.data(), 0, input.length()) == nullptr) {
        return input;
    }
    std::string kept;
    kept.reserve(input.length());
    for (std::size_t i = 0; i < input.length(); ++i) {
        if (input.data()[i] != '\0') {
            kept += input.data()[i];
        }
    }
    input.use(std::move(kept));
    return input;
}

// ---------------------------------------------------------------------------
// Text. The page's text is taken from the parser's events as they come,
// with no tree: libxml2's tree builder gives up on a page nested deeper than
// 256 elements (and the rest of the page with it) unless its size limits
// are lifted too, while its HTML parser keeps the open elements on a stack
// of its own on the heap. So depth costs neither stack nor text here.

// Lines of text with white space collapsed: a run of spaces, tabs and line
// ends inside a line is one space, none at a line's start or end; a line
// ends at each block, and empty lines are left out. Inside <pre> the text
// is kept as written, its empty lines too, but never a line feed at the
// very start or end of the text.
class LineWriter {
public:
    explicit LineWriter(detail::TextOutput& out) : out_(out) {}

    // False once the text limit is reached.
    bool text(const xmlChar* content, std::size_t length, bool preformatted) {
        piece_.clear();
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = content[i];
            if (preformatted) {
                // A line end is LF, CR LF or CR; the one right after <pre>
                // belongs to the markup, as browsers have it.
                const bool lineFeed = c == '\r' || (c == '\n' && !afterCr_);
                const bool skip = (c == '\n' && afterCr_) || (lineFeed && preStart_);
                afterCr_ = c == '\r';
                preStart_ = false;
                if (skip) {
                    continue;
                }
                if (lineFeed) {
                    ++lineFeeds_;
                    lineHasText_ = false;
                    spacePending_ = false;
                } else {
                    put(c);
                }
            } else if (isHtmlSpace(c)) {
                spacePending_ = lineHasText_;
            } else {
                put(c);
            }
        }
        return out_.append(piece_);
    }

    // A <pre> starts: its first line end is not text.
    void preStarts() {
        preStart_ = true;
        afterCr_ = false;
    }

    void lineEnd() {
        if (lineHasText_) {
            breakPending_ = true;
        }
        lineHasText_ = false;
        spacePending_ = false;
    }

private:
    void put(unsigned char c) {
        if (lineFeeds_ > 0 || breakPending_) {
            if (written_) {
                piece_.append(lineFeeds_ + (breakPending_ ? 1 : 0), '\n');
            }
            lineFeeds_ = 0;
            breakPending_ = false;
        } else if (spacePending_) {
            piece_ += ' ';
        }
        spacePending_ = false;
        piece_ += static_cast<char>(c);
        lineHasText_ = true;
        written_ = true;
    }

    detail::TextOutput& out_;
    std::string piece_;
    std::size_t lineFeeds_ = 0;  // held back inside <pre> until text follows
    bool preStart_ = false;
    bool afterCr_ = false;
    bool written_ = false;
    bool lineHasText_ = false;
    bool spacePending_ = false;
    bool breakPending_ = false;
};

bool isOneOf(const char* name, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            return true;
        }
    }
    return false;
}

// Elements whose content is not text a reader sees.
bool isHidden(const char* name) {
    static const char* const kHidden[] = {"script", "style", "noscript", "template"};
    return isOneOf(name, kHidden, sizeof kHidden / sizeof kHidden[0]);
}

// Elements that start and end a line of their own.
bool isBlock(const char* name) {
    static const char* const kBlocks[] = {
        "p",       "div",     "h1",         "h2",         "h3",      "h4",       "h5",      "h6",     "li",
        "tr",      "td",      "th",         "br",         "hr",      "pre",      "blockquote", "section", "article",
        "table",   "ul",      "ol",         "dl",         "dt",      "dd",       "header",  "footer", "nav",
        "main",    "aside",   "figure",     "figcaption", "form",    "address",  "body",    "html",   "caption",
        "center",  "details", "summary",    "fieldset",   "legend",  "menu",     "hgroup",  "option", "textarea",
    };
    return isOneOf(name, kBlocks, sizeof kBlocks / sizeof kBlocks[0]);
}

// What an open element means for the text inside it, one byte per element
// however deep the page goes.
enum ElementFlag : unsigned char {
    kBlock = 1,
    kHidden = 2,
    kPre = 4,
    kHead = 8,
};

// The state of one parse: the deadline, the open elements and the text.
struct PageText {
    PageText(htmlParserCtxtPtr parser, Budget& given, Extracted& out)
        : context(parser), budget(given), output(out, given.limits.maxTextBytes), body(output) {}

    htmlParserCtxtPtr context;
    Budget& budget;
    std::string message;  // libxml2's last complaint
    unsigned events = 0;
    bool late = false;     // the deadline has passed
    bool stopped = false;  // and the parser was told to stop
    bool full = false;     // the text limit was reached
    bool outOfMemory = false;

    // The parser ends every element it started, innermost first, so the
    // flags of the open elements are a stack.
    std::vector<unsigned char> open;
    std::size_t hidden = 0;  // open elements that hide their content
    std::size_t pre = 0;     // open <pre> elements

    detail::TextOutput output;
    LineWriter body;
};

thread_local PageText* tPage = nullptr;

// Looks at the clock every 256 events, which keeps its cost out of sight.
bool due(PageText& page) { return (++page.events & 0xFF) == 0 && page.budget.deadline.passed(); }

// The parser is only stopped from its element and text events: an error is
// raised from deep inside its scanning, where stopping is not safe.
void stopWhenDone(PageText& page) {
    if (!page.late && due(page)) {
        page.late = true;
    }
    if (!page.stopped && (page.late || page.full)) {
        page.stopped = true;
        xmlStopParser(page.context);
    }
}

// No exception may pass through the parser's C frames: one stops the parse.
template <typename Handle>
void guarded(PageText& page, Handle handle) {
    try {
        handle();
    } catch (...) {
        page.outOfMemory = true;
        if (!page.stopped) {
            page.stopped = true;
            xmlStopParser(page.context);
        }
    }
}

void startElement(PageText& page, const xmlChar* tag) {
    const char* name = tag == nullptr ? "" : reinterpret_cast<const char*>(tag);
    unsigned char flags = 0;
    if (isBlock(name)) {
        flags |= kBlock;
        page.body.lineEnd();
    }
    if (isHidden(name)) {
        flags |= kHidden;
        ++page.hidden;
    }
    if (std::strcmp(name, "pre") == 0) {
        flags |= kPre;
        ++page.pre;
        page.body.preStarts();
    }
    if (std::strcmp(name, "head") == 0) {
        flags |= kHead;
    }
    // The head's title is a line of its own: the first line, as the head
    // comes first. (A <title> elsewhere, as in SVG, is a tooltip's text.)
    if (std::strcmp(name, "title") == 0 && !page.open.empty() && (page.open.back() & kHead) != 0) {
        flags |= kBlock;
        page.body.lineEnd();
    }
    page.open.push_back(flags);
    stopWhenDone(page);
}

void onStartElement(void*, const xmlChar* tag, const xmlChar**) {
    guarded(*tPage, [tag] { startElement(*tPage, tag); });
}

void onEndElement(void*, const xmlChar*) {
    PageText& page = *tPage;
    if (page.open.empty()) {
        return;
    }
    const unsigned char flags = page.open.back();
    page.open.pop_back();
    if ((flags & kBlock) != 0) {
        page.body.lineEnd();
    }
    page.hidden -= (flags & kHidden) != 0;
    page.pre -= (flags & kPre) != 0;
}

void onCharacters(void*, const xmlChar* text, int length) {
    PageText& page = *tPage;
    guarded(page, [&] {
        if (page.hidden == 0 && length > 0 && text != nullptr) {
            if (!page.body.text(text, static_cast<std::size_t>(length), page.pre > 0)) {
                page.full = true;
            }
        }
        stopWhenDone(page);
    });
}

// An error is raised from deep inside the parser's scanning, where
// stopping it is not safe in general; but a page can be slow to parse with
// no other event at all (thousands of end tags that match no open element,
// each looked for through all the open ones), and the errors about the
// structure of elements come where the parser only deals with its stack of
// open elements: there it may stop.
void onStructuredError(void*, xmlErrorPtr error) {
    if (tPage == nullptr) {
        return;
    }
    PageText& page = *tPage;
    if (error != nullptr && error->message != nullptr) {
        guarded(page, [&] {
            page.message.assign(error->message, std::min<std::size_t>(std::strlen(error->message), 200));
        });
    }
    if (!page.late && due(page)) {
        page.late = true;
    }
    if (page.late && !page.stopped && error != nullptr && error->domain == XML_FROM_HTML &&
        (error->code == XML_ERR_TAG_NAME_MISMATCH || error->code == XML_HTML_STRUCURE_ERROR)) {
        page.stopped = true;
        xmlStopParser(page.context);
    }
}

void onGenericError(void*, const char*, ...) {}

// While a page is parsed on this thread, libxml2's per-thread error
// handlers print nothing: they keep the last message and watch the clock.
class Watching {
public:
    explicit Watching(PageText& page)
        : previous_(tPage),
          generic_(xmlGenericError),
          genericContext_(xmlGenericErrorContext),
          structured_(xmlStructuredError),
          structuredContext_(xmlStructuredErrorContext) {
        tPage = &page;
        xmlSetGenericErrorFunc(nullptr, onGenericError);
        xmlSetStructuredErrorFunc(nullptr, onStructuredError);
    }
    ~Watching() {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
        tPage = previous_;
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    PageText* previous_;
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

struct ContextFree {
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};
struct DocFree {
    void operator()(htmlDocPtr doc) const { xmlFreeDoc(doc); }
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

void initialiseParser() {
    // libxml2 wants its global state set up once, before threads use it.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

Extracted htmlText(const unsigned char* data, std::size_t length, Budget& budget, const MemberVisitor&,
                   const MemberFailure&) {
    Extracted out;
    try {
        if (length == 0) {
            return out;
        }
        const ParserInput input = parserInput(data, length);
        if (input.length() > static_cast<std::size_t>(INT_MAX)) {
            out.error = "not a readable HTML page: larger than the HTML parser can take (2 GiB)";
            return out;
        }
        initialiseParser();
        const std::unique_ptr<xmlParserCtxt, ContextFree> context(htmlNewParserCtxt());
        if (!context || context->sax == nullptr) {
            out.error = "not a readable HTML page: out of memory";
            return out;
        }
        // Only the document itself is still built (an empty one: its
        // absence means the parser could not start); the rest are ours.
        const startDocumentSAXFunc startDocument = context->sax->startDocument;
        std::memset(context->sax, 0, sizeof *context->sax);
        context->sax->initialized = 1;
        context->sax->startDocument = startDocument;
        context->sax->startElement = onStartElement;
        context->sax->endElement = onEndElement;
        context->sax->characters = onCharacters;
        context->sax->cdataBlock = onCharacters;
        // White space the parser thinks ignorable still separates words.
        context->sax->ignorableWhitespace = onCharacters;

        PageText page(context.get(), budget, out);
        std::unique_ptr<xmlDoc, DocFree> doc;
        {
            const Watching watching(page);
            doc.reset(htmlCtxtReadMemory(context.get(), input.data(), static_cast<int>(input.length()), nullptr,
                                         input.encoding.c_str(),
                                         HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                             HTML_PARSE_NONET));
        }
        if (!doc) {
            const std::string reason = trimmed(page.message);
            out.error = reason.empty() ? std::string("not a readable HTML page") : "not a readable HTML page: " + reason;
            out.text.clear();
            out.truncated = false;
            return out;
        }
        // The parser hands on what its decoder made of the bytes; should a
        // declared encoding let through a bad sequence, it is repaired here.
        if (!isValidUtf8(reinterpret_cast<const unsigned char*>(out.text.data()), out.text.size())) {
            const std::string repaired =
                repairedUtf8(reinterpret_cast<const unsigned char*>(out.text.data()), out.text.size());
            const bool truncated = out.truncated;
            out.text.clear();
            out.truncated = false;
            detail::TextOutput(out, budget.limits.maxTextBytes).append(repaired);
            out.truncated = out.truncated || truncated;
        }
        if (page.outOfMemory) {
            out.error = "not a readable HTML page: out of memory";
        } else if (page.late) {
            out.error = detail::timeLimitMessage(budget.limits);
        } else if (!page.stopped && context->disableSAX != 0) {
            // libxml2 gave up on its own (a byte its decoder cannot read):
            // the text before that point is kept.
            const std::string reason = trimmed(page.message);
            out.error = reason.empty() ? std::string("not a readable HTML page") : "not a readable HTML page: " + reason;
        }
    } catch (const std::bad_alloc&) {
        out.error = "not a readable HTML page: out of memory";
    } catch (const std::exception& e) {
        out.error = std::string("not a readable HTML page: ") + e.what();
    } catch (...) {
        out.error = "not a readable HTML page";
    }
    return out;
}

#else
constexpr TextExtractor htmlText = nullptr;
#endif

}  // namespace

extern const FormatRow kHtmlRow = {"html", "html", bidHtml,  nullptr, nullptr, nullptr, Reading::Whole,
                                   true,   false,  htmlText, nullptr, nullptr, nullptr};

}  // namespace docindex::extraction
