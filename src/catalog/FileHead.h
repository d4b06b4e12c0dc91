// What the first bytes of a file named as an index (or as a shard set) say
// it is, so that a file that is neither is refused as what it is rather than
// as an index of whatever version its first four bytes happen to spell.
#ifndef VELBRIN_CATALOG_FILE_HEAD_H
#define VELBRIN_CATALOG_FILE_HEAD_H

#include <string>

namespace docindex::pipeline {

enum class IndexHead {
    // Starts with one of the versions this docindex reads.
    Index,
    // Shorter than a word, and the start of such a version: an index cut short.
    Truncated,
    // A first word below 2^16: an index of another version. Index versions
    // are small numbers (62053 and 62054 today), and no text starts with two
    // NUL bytes, so nothing that reads as text is ever taken for one.
    OtherVersion,
    Empty,
    NotAnIndex,
};

// By the file's first bytes (the first word, or all of a shorter file).
IndexHead indexHeadOf(const std::string& head);

// "text", "JSON text" or "binary data", by a file's first bytes: text has no
// control characters other than white space (in any 8-bit encoding, or
// UTF-16 after its byte order mark).
std::string plainKindOf(const std::string& head);

}  // namespace docindex::pipeline

#endif
