// An extractor's answer as it crosses from a process that extracts to the
// one that asked: a flag byte (bit 0: the text was cut at the limit), the
// error's length in 4 bytes (most significant first) and its bytes, then
// the text to the end. Before it may come progress frames, each a flag byte
// with bit 7 set, a length in 4 bytes and that much text: the text so far,
// which the answer's text continues, and which is kept when the process is
// killed at the deadline before it answers. Written by a forked child and by
// the helper programs, read by Isolation.cpp. Private to the extractors.
#ifndef VELBRIN_EXTRACTION_ANSWER_FRAME_H
#define VELBRIN_EXTRACTION_ANSWER_FRAME_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>

#include "extraction/Extraction.h"

namespace docindex::extraction::detail {

inline constexpr std::size_t kAnswerHeadBytes = 5;
inline constexpr unsigned char kProgressFlag = 0x80;

inline bool writeAllTo(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// What a process that extracts answers: the extractor's outcome, or what
// it threw as the error.
inline Extracted answerOf(const std::function<Extracted()>& extract) {
    Extracted extracted;
    try {
        extracted = extract();
    } catch (const std::bad_alloc&) {
        extracted = Extracted();
        extracted.error = "ran out of the memory allowed for extraction";
    } catch (const std::exception& error) {
        extracted = Extracted();
        extracted.error = error.what();
    } catch (...) {
        extracted = Extracted();
        extracted.error = "extraction failed";
    }
    return extracted;
}

inline bool writeHead(int fd, unsigned char flags, uint32_t length) {
    const char head[kAnswerHeadBytes] = {static_cast<char>(flags), static_cast<char>(length >> 24),
                                         static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                                         static_cast<char>(length)};
    return writeAllTo(fd, head, sizeof head);
}

// Writes text extracted so far as progress frames; false when it could not
// all be written.
inline bool writeProgress(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, std::size_t{1} << 30);
        if (!writeHead(fd, kProgressFlag, static_cast<uint32_t>(piece)) || !writeAllTo(fd, text, piece)) {
            return false;
        }
        text += piece;
        length -= piece;
    }
    return true;
}

// Writes the answer to `fd`, its text from `sent` on (what progress frames
// have not carried); false when it could not all be written.
inline bool writeAnswer(int fd, const Extracted& extracted, std::size_t sent = 0) {
    const uint32_t errorLength = static_cast<uint32_t>(extracted.error.size());
    const std::size_t from = std::min(sent, extracted.text.size());
    return writeHead(fd, extracted.truncated ? 1 : 0, errorLength) &&
           writeAllTo(fd, extracted.error.data(), extracted.error.size()) &&
           writeAllTo(fd, extracted.text.data() + from, extracted.text.size() - from);
}

}  // namespace docindex::extraction::detail

#endif
