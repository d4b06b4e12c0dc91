/*
 * Decodes UTF-8 one sequence at a time and rewrites what would disturb a line of output as visible
 * escapes. The validity check and the rewriting walk the text through the same decoder, whose
 * result of 0 marks a bad byte: the check ends there, while the rewriting escapes that byte and
 * goes on. No state is kept between calls.
 */
#include "base/ShownName.h"

namespace docindex::pipeline {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

bool movesText(uint32_t code) {
    return code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

// `at` must be below text.size(), as the lead byte is read unchecked. After a result of 0, `code`
// may hold a partial value.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 80 AE gives 0x2, 0x80, then 0x202E.
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    // `least` catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isUtf8(std::string_view text) {
    uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at, code);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string shownName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at, code);
        if (length == 0) {
            // Only one byte is consumed, so valid text right after it survives: E2 41 becomes
            // "\xE2A".
            appendByte(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
            appendByte(out, static_cast<unsigned char>(code));
        } else if (code >= 0x80 && code <= 0x9F) {
            // A C1 control is two bytes in UTF-8; it is shown as the
            // character it is, not as those bytes.
            appendByte(out, static_cast<unsigned char>(code));
        } else if (movesText(code)) {
            out += "\\u{";
            // Four digits are enough, since movesText accepts nothing above 0x2069.
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHexDigits[(code >> shift) & 0x0F];
            }
            out += '}';
        } else {
            // A backslash is copied unchanged, which keeps a second pass from altering the
            // escapes.
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace docindex::pipeline
