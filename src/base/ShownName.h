// Names as they are shown to people: a file system's name, an archive
// member's, a path out of a manifest are bytes their maker chose, and a
// newline, a carriage return, a terminal escape or a character that turns
// text around would let one of them forge or hide a line of our output.
#ifndef VELBRIN_BASE_SHOWN_NAME_H
#define VELBRIN_BASE_SHOWN_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace docindex::pipeline {

// `text` with every control character (C0, DEL, C1) written as "\n", "\r",
// "\t" or "\xHH", every byte that is not part of valid UTF-8 as "\xHH", and
// the characters that break or reorder lines (U+2028, U+2029, the bidi
// embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069) as
// "\u{XXXX}"; everything else as it is. What it returns holds none of
// those, so showing it again changes nothing, and a message with names in
// it can be shown whole.
std::string shownName(std::string_view text);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool isUtf8(std::string_view text);

// The length of the valid UTF-8 sequence at `text[at]` (setting `code` to
// its character), or 0 when the bytes there are not one.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, uint32_t& code);

}  // namespace docindex::pipeline

#endif
