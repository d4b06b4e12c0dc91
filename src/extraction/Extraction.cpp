#include "extraction/Extraction.h"

#include <algorithm>
#include <cstring>

namespace docindex::extraction {

namespace {

bool startsWith(const unsigned char* data, std::size_t length, const char* prefix, std::size_t at = 0) {
    const std::size_t n = std::strlen(prefix);
    return length >= at + n && std::memcmp(data + at, prefix, n) == 0;
}

bool startsWithBytes(const unsigned char* data, std::size_t length, std::initializer_list<unsigned char> bytes) {
    return length >= bytes.size() && std::equal(bytes.begin(), bytes.end(), data);
}

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool startsWithNoCase(const unsigned char* data, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (length < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (lower(data[i]) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// A tar header is 512 bytes: "ustar\0" + "00" (POSIX) or "ustar  \0" (GNU)
// at 257, and at 148 the sum of the header's bytes (the checksum field
// counted as spaces) in octal. A text that happens to hold "ustar" there
// does not pass the sum.
bool isTarHeader(const unsigned char* data, std::size_t length) {
    if (length < 512) {
        return false;
    }
    static const unsigned char kPosix[8] = {'u', 's', 't', 'a', 'r', 0, '0', '0'};
    static const unsigned char kGnu[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};
    if (std::memcmp(data + 257, kPosix, 8) != 0 && std::memcmp(data + 257, kGnu, 8) != 0) {
        return false;
    }
    unsigned long sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : data[i];
    }
    unsigned long recorded = 0;
    std::size_t i = 148;
    while (i < 156 && data[i] == ' ') {
        ++i;
    }
    bool digits = false;
    for (; i < 156 && data[i] >= '0' && data[i] <= '7'; ++i) {
        recorded = recorded * 8 + static_cast<unsigned long>(data[i] - '0');
        digits = true;
    }
    return digits && recorded == sum;
}

// A PDF may have up to 1024 bytes of anything before its header, which
// readers accept.
bool isPdf(const unsigned char* data, std::size_t length) {
    const std::size_t scan = std::min<std::size_t>(length, 1024 + 5);
    static const char kHeader[] = "%PDF-";
    return std::search(data, data + scan, kHeader, kHeader + 5) != data + scan;
}

// An HTML page starts, after white space and comments, with a doctype or
// one of the elements that only HTML opens with. UTF-8 text only: an HTML
// page in UTF-16 is left to the text decoder.
bool isHtml(const unsigned char* data, std::size_t length) {
    std::size_t at = 0;
    if (startsWithBytes(data, length, {0xEF, 0xBB, 0xBF})) {
        at = 3;
    }
    for (;;) {
        while (at < length && isSpace(data[at])) {
            ++at;
        }
        if (startsWith(data + at, length - at, "<!--")) {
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
    if (startsWith(rest, left, "<?xml")) {
        // XHTML: an XML declaration, then the html element within the head.
        static const char kHtml[] = "<html";
        const unsigned char* end = rest + left;
        const unsigned char* found =
            std::search(rest, end, kHtml, kHtml + 5, [](unsigned char a, char b) { return lower(a) == b; });
        return found != end;
    }
    for (const char* opening : {"<!doctype html", "<html", "<head", "<body"}) {
        const std::size_t n = std::strlen(opening);
        if (startsWithNoCase(rest, left, opening) &&
            (left == n || isSpace(rest[n]) || rest[n] == '>' || rest[n] == '/')) {
            return true;
        }
    }
    return false;
}

// A mail message starts with header fields up to an empty line (after an
// mbox "From " line, if any); it is one when every line before the empty
// line is a field (or a folded continuation), two of the fields are ones a
// message carries, and one of them only a message carries: a Message-ID,
// Received, MIME-Version, Return-Path or Delivered-To field, or an address
// in From, To, Cc, Sender or Reply-To. A note that starts "To: All staff"
// stays text.
bool isEmail(const unsigned char* data, std::size_t length) {
    static const char* const kFields[] = {"from",     "to",          "subject",      "date",   "message-id",
                                          "received", "return-path", "mime-version", "cc",     "reply-to",
                                          "delivered-to", "sender",  "in-reply-to",  "references"};
    static const char* const kMessageOnly[] = {"message-id", "received", "mime-version", "return-path",
                                               "delivered-to"};
    static const char* const kAddressed[] = {"from", "to", "cc", "sender", "reply-to"};
    const auto named = [](const unsigned char* name, std::size_t n, const char* field) {
        return n == std::strlen(field) && startsWithNoCase(name, n, field);
    };
    std::size_t at = 0;
    if (startsWith(data, length, "From ")) {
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

}  // namespace

const char* formatName(Format format) {
    switch (format) {
        case Format::Plain: return "text";
        case Format::Pdf: return "pdf";
        case Format::Docx: return "docx";
        case Format::Xlsx: return "xlsx";
        case Format::Pptx: return "pptx";
        case Format::Odt: return "odt";
        case Format::Ods: return "ods";
        case Format::Odp: return "odp";
        case Format::Html: return "html";
        case Format::Email: return "email";
        case Format::Zip: return "zip";
        case Format::Tar: return "tar";
        case Format::SevenZip: return "7z";
        case Format::Compressed: return "compressed";
    }
    return "text";
}

bool hasText(Format format) {
    switch (format) {
        case Format::Pdf:
        case Format::Docx:
        case Format::Xlsx:
        case Format::Pptx:
        case Format::Odt:
        case Format::Ods:
        case Format::Odp:
        case Format::Html:
        case Format::Email:
            return true;
        default:
            return false;
    }
}

bool hasMembers(Format format) {
    switch (format) {
        case Format::Zip:
        case Format::Tar:
        case Format::SevenZip:
        case Format::Compressed:
        case Format::Email:
            return true;
        default:
            return false;
    }
}

long MemorySource::read(unsigned char* buffer, std::size_t capacity) {
    const std::size_t n = std::min(capacity, length_ - at_);
    if (n > 0) {
        std::memcpy(buffer, data_ + at_, n);
    }
    at_ += n;
    return static_cast<long>(n);
}

Format recognise(const unsigned char* data, std::size_t length) {
    if (length == 0) {
        return Format::Plain;
    }
    if (isPdf(data, length)) {
        return Format::Pdf;
    }
    // A zip starts with a local file header, or with the end of the central
    // directory when it is empty; a spanned zip with its marker.
    if (startsWith(data, length, "PK\x03\x04") || startsWith(data, length, "PK\x05\x06") ||
        startsWith(data, length, "PK\x07\x08")) {
        return Format::Zip;
    }
    if (startsWithBytes(data, length, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C})) {
        return Format::SevenZip;
    }
    // POSIX and GNU tar (their magic at 257 and a header whose checksum
    // holds); cpio in its binary and ASCII forms.
    if (isTarHeader(data, length) || startsWith(data, length, "070701") ||
        startsWith(data, length, "070702") || startsWith(data, length, "070707") ||
        startsWithBytes(data, length, {0xC7, 0x71}) || startsWithBytes(data, length, {0x71, 0xC7})) {
        return Format::Tar;
    }
    if (startsWithBytes(data, length, {0x1F, 0x8B}) || startsWith(data, length, "BZh") ||
        startsWithBytes(data, length, {0xFD, '7', 'z', 'X', 'Z', 0x00}) ||
        startsWithBytes(data, length, {0x28, 0xB5, 0x2F, 0xFD}) || startsWith(data, length, "LZIP")) {
        return Format::Compressed;
    }
    if (isHtml(data, length)) {
        return Format::Html;
    }
    if (isEmail(data, length)) {
        return Format::Email;
    }
    return Format::Plain;
}

bool isBuiltIn(Format format) {
    switch (format) {
        case Format::Plain:
            return true;
        case Format::Pdf:
#if defined(VELBRIN_HAVE_PDF)
            return true;
#else
            return false;
#endif
        case Format::Docx:
        case Format::Xlsx:
        case Format::Pptx:
        case Format::Odt:
        case Format::Ods:
        case Format::Odp:
#if defined(VELBRIN_HAVE_OFFICE)
            return true;
#else
            return false;
#endif
        case Format::Html:
#if defined(VELBRIN_HAVE_HTML)
            return true;
#else
            return false;
#endif
        case Format::Email:
#if defined(VELBRIN_HAVE_EMAIL)
            return true;
#else
            return false;
#endif
        case Format::Zip:
        case Format::Tar:
        case Format::SevenZip:
        case Format::Compressed:
#if defined(VELBRIN_HAVE_ARCHIVES)
            return true;
#else
            return false;
#endif
    }
    return false;
}

std::vector<std::string> builtInExtractors() {
    std::vector<std::string> names;
#if defined(VELBRIN_HAVE_PDF)
    names.emplace_back("pdf");
#endif
#if defined(VELBRIN_HAVE_OFFICE)
    names.emplace_back("office");
    names.emplace_back("opendocument");
#endif
#if defined(VELBRIN_HAVE_HTML)
    names.emplace_back("html");
#endif
#if defined(VELBRIN_HAVE_EMAIL)
    names.emplace_back("email");
#endif
#if defined(VELBRIN_HAVE_ARCHIVES)
    names.emplace_back("archives");
#endif
    return names;
}

}  // namespace docindex::extraction

// Where a library is missing, its extractor answers that it is not built
// in; the pipeline never asks it (isBuiltIn says no), but the names link.
namespace docindex::extraction {

namespace {
[[maybe_unused]] Extracted notBuiltIn(const char* what) {
    Extracted extracted;
    extracted.error = std::string(what) + " extraction is not built in";
    return extracted;
}
}  // namespace

#if !defined(VELBRIN_HAVE_PDF)
Extracted extractPdf(const unsigned char*, std::size_t, Budget&) { return notBuiltIn("PDF"); }
#endif
#if !defined(VELBRIN_HAVE_OFFICE)
Extracted extractOffice(Format, const unsigned char*, std::size_t, Budget&) { return notBuiltIn("Office"); }
#endif
#if !defined(VELBRIN_HAVE_HTML)
Extracted extractHtml(const unsigned char*, std::size_t, Budget&) { return notBuiltIn("HTML"); }
#endif
#if !defined(VELBRIN_HAVE_EMAIL)
Extracted extractEmail(const unsigned char*, std::size_t, Budget&, const MemberVisitor&, const MemberFailure&) {
    return notBuiltIn("E-mail");
}
#endif
#if !defined(VELBRIN_HAVE_ARCHIVES)
Format officeFormatOf(const unsigned char*, std::size_t) { return Format::Zip; }
std::string readArchive(Format, ByteSource&, Budget&, const MemberVisitor&, const MemberFailure&) {
    return "archive extraction is not built in";
}
#endif

}  // namespace docindex::extraction
