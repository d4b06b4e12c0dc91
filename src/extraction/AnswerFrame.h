// An extractor's answer as it crosses from a process that extracts to the
// one that asked: a flag byte (bit 0: the text was cut at the limit), the
// error's length in 4 bytes (most significant first) and its bytes, then
// the text to the end. Written by a forked child and by the helper
// programs, read by Isolation.cpp. Private to the extractors.
#ifndef VELBRIN_EXTRACTION_ANSWER_FRAME_H
#define VELBRIN_EXTRACTION_ANSWER_FRAME_H

#include <unistd.h>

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

// Writes the answer to `fd`; false when it could not all be written.
inline bool writeAnswer(int fd, const Extracted& extracted) {
    const uint32_t errorLength = static_cast<uint32_t>(extracted.error.size());
    const char head[kAnswerHeadBytes] = {static_cast<char>(extracted.truncated ? 1 : 0),
                                         static_cast<char>(errorLength >> 24), static_cast<char>(errorLength >> 16),
                                         static_cast<char>(errorLength >> 8), static_cast<char>(errorLength)};
    return writeAllTo(fd, head, sizeof head) && writeAllTo(fd, extracted.error.data(), extracted.error.size()) &&
           writeAllTo(fd, extracted.text.data(), extracted.text.size());
}

}  // namespace docindex::extraction::detail

#endif
