/*
 * Classifies a file by its leading bytes alone, first against the version words an index can begin
 * with and then, for what is no index, as text, JSON or binary data.
 */
#include "catalog/FileHead.h"

#include "index/IndexFormat.h"

namespace docindex::pipeline {

namespace {

std::string wordOf(uint32_t value) {
    unsigned char bytes[kWordLength];
    storeBigEndian32(value, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), kWordLength);
}

// Bytes from 0x80 up count as text; c must be unsigned, or they would compare as negative and
// fail.
bool isTextByte(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

IndexHead indexHeadOf(const std::string& head) {
    if (head.empty()) {
        return IndexHead::Empty;
    }
    const std::string shown = head.substr(0, kWordLength);
    for (const uint32_t version : {kUnsaltedVersion, kSaltedVersion}) {
        const std::string word = wordOf(version);
        if (shown == word) {
            return IndexHead::Index;
        }
        // Both known versions share three bytes: 62053 is stored as 00 00 F2 65, so a head of 00
        // 00 F2 is reported as cut short.
        if (shown.size() < kWordLength && word.compare(0, shown.size(), shown) == 0) {
            return IndexHead::Truncated;
        }
    }
    if (shown.size() == kWordLength && shown[0] == '\0' && shown[1] == '\0') {
        return IndexHead::OtherVersion;
    }
    return IndexHead::NotAnIndex;
}

std::string plainKindOf(const std::string& head) {
    // Comes before the byte scan, as UTF-16 text usually holds NUL bytes, which would read as
    // binary.
    const bool utf16 =
        head.size() >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF'));
    if (utf16) {
        return "text";
    }
    std::size_t first = 0;
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        first = 3;
    }
    for (std::size_t i = first; i < head.size(); ++i) {
        if (!isTextByte(static_cast<unsigned char>(head[i]))) {
            return "binary data";
        }
    }
    const std::size_t start = head.find_first_not_of(" \t\r\n", first);
    return start != std::string::npos && (head[start] == '{' || head[start] == '[') ? "JSON text" : "text";
}

}  // namespace docindex::pipeline
