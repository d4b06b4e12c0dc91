// The text a document extractor gives out, held to Limits::maxTextBytes, and
// the message for an input that ran out of time. Private to the extractors.
#ifndef VELBRIN_EXTRACTION_TEXT_OUTPUT_H
#define VELBRIN_EXTRACTION_TEXT_OUTPUT_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "extraction/Extraction.h"

namespace docindex::extraction::detail {

// Appends to an Extracted's text up to the limit; the byte that would pass
// it and everything after is left out, and the cut is made at the start of
// a UTF-8 sequence so that the text stays valid.
class TextOutput {
public:
    explicit TextOutput(Extracted& out, uint64_t limit) : out_(out), limit_(limit) {}

    // False once the limit is reached: the caller can stop producing text.
    bool append(const char* data, std::size_t length) {
        if (out_.truncated) {
            return false;
        }
        const uint64_t room = limit_ - std::min<uint64_t>(limit_, out_.text.size());
        if (length <= room) {
            out_.text.append(data, length);
            return true;
        }
        std::size_t cut = static_cast<std::size_t>(room);
        while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out_.text.append(data, cut);
        out_.truncated = true;
        return false;
    }
    bool append(const std::string& text) { return append(text.data(), text.size()); }
    // One byte fits or the text is full: there is no sequence to cut.
    // (With the general path inlined for it, GCC for 32-bit x86 warns of
    // a read past c.)
    bool append(char c) {
        if (out_.truncated) {
            return false;
        }
        if (out_.text.size() < limit_) {
            out_.text.push_back(c);
            return true;
        }
        out_.truncated = true;
        return false;
    }

    bool full() const { return out_.truncated; }
    bool empty() const { return out_.text.empty(); }
    char back() const { return out_.text.back(); }

private:
    Extracted& out_;
    uint64_t limit_;
};

// "took longer than the limit of 120 s" (fractions of a second shown when
// the limit has them).
inline std::string timeLimitMessage(const Limits& limits) {
    const long long ms = static_cast<long long>(limits.maxTime.count());
    char seconds[48];
    if (ms % 1000 == 0) {
        std::snprintf(seconds, sizeof seconds, "%lld", ms / 1000);
    } else {
        std::snprintf(seconds, sizeof seconds, "%.3g", static_cast<double>(ms) / 1000.0);
    }
    return std::string("took longer than the limit of ") + seconds + " s";
}

}  // namespace docindex::extraction::detail

#endif
