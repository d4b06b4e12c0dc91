/*
 * Turns a byte stream into 16-bit code units while settling whether it is UTF-8, marked UTF-16 or
 * binary. The first three bytes wait in head_ until decide picks an encoding and replays them;
 * later bytes go straight to the matching decoder. A sequence or byte pair cut by the end of a
 * piece is carried in members, so where the input is split does not change the result. Binary is
 * final, since decide runs only while the encoding is undecided. finish has to come last, because
 * only the end of the content shows that a sequence was cut short.
 */
#include "pipeline/ContentDecoder.h"

namespace docindex::pipeline {

const char* encodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Undecided:
            return "undecided";
        case Encoding::Utf8:
            return "utf-8";
        case Encoding::Utf16LittleEndian:
            return "utf-16le";
        case Encoding::Utf16BigEndian:
            return "utf-16be";
        case Encoding::Binary:
            return "binary";
    }
    // Reached only by a value that is none of the enumerators.
    return "binary";
}

void ContentDecoder::feed(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units) {
    if (encoding_ == Encoding::Undecided) {
        // Advances data and length themselves, so the decoders below start after the held-back
        // bytes. With pieces of 2 and 5 bytes, the first call returns with two bytes held; the
        // second adds one, decides, and passes on the other four.
        while (length > 0 && head_.size() < 3) {
            head_.push_back(static_cast<char>(*data++));
            --length;
        }
        if (head_.size() < 3) {
            return;
        }
        decide(units);
    }
    // The replay in decide may already have found the content binary; then neither branch runs and
    // the rest is ignored.
    if (encoding_ == Encoding::Utf8) {
        feedUtf8(data, length, units);
    } else if (encoding_ == Encoding::Utf16LittleEndian || encoding_ == Encoding::Utf16BigEndian) {
        feedUtf16(data, length, units);
    }
}

// Runs once the first three bytes are known, or at the end of a shorter
// content: strips a byte order mark and replays the held-back bytes.
void ContentDecoder::decide(std::vector<uint16_t>& units) {
    // The bytes are read from this local copy, so clearing head_ does not pull them away during
    // the replay.
    const std::string head = head_;
    head_.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    std::size_t skip = 0;
    if (head.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding_ = Encoding::Utf16LittleEndian;
        skip = 2;
    } else if (head.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        encoding_ = Encoding::Utf16BigEndian;
        skip = 2;
    } else {
        encoding_ = Encoding::Utf8;
        // A content of only EF BB is no mark: it is replayed as the start of a three-byte
        // sequence, and finish makes it binary.
        if (head.size() == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            skip = 3;
        }
    }
    if (encoding_ == Encoding::Utf8) {
        feedUtf8(bytes + skip, head.size() - skip, units);
    } else {
        feedUtf16(bytes + skip, head.size() - skip, units);
    }
}

void ContentDecoder::feedUtf8(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units) {
    for (std::size_t i = 0; i < length && encoding_ == Encoding::Utf8; ++i) {
        const unsigned char byte = data[i];
        if (pending_ > 0) {
            if ((byte & 0xC0) != 0x80) {
                encoding_ = Encoding::Binary;
                break;
            }
            // Each continuation byte adds six bits. E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
            if (--pending_ > 0) {
                continue;
            }
            // Overlong forms, surrogate code points and values past U+10FFFF
            // are not UTF-8.
            if (codePoint_ < minimum_ || codePoint_ > 0x10FFFF || (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF)) {
                encoding_ = Encoding::Binary;
                break;
            }
            if (codePoint_ >= 0x10000) {
                // U+1F600 has offset 0xF600 and becomes the pair D83D DE00.
                const uint32_t offset = codePoint_ - 0x10000;
                units.push_back(static_cast<uint16_t>(0xD800 + (offset >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
            } else {
                units.push_back(static_cast<uint16_t>(codePoint_));
            }
        } else if (byte == 0) {
            // A NUL byte is the surest sign of binary content; text files do
            // not carry it.
            encoding_ = Encoding::Binary;
        } else if (byte < 0x80) {
            units.push_back(byte);
        } else if ((byte & 0xE0) == 0xC0) {
            // minimum_ is the least code point that needs this many bytes. C1 BF assembles to
            // 0x7F, below 0x80, and is refused as overlong.
            codePoint_ = byte & 0x1F;
            pending_ = 1;
            minimum_ = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            codePoint_ = byte & 0x0F;
            pending_ = 2;
            minimum_ = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            codePoint_ = byte & 0x07;
            pending_ = 3;
            minimum_ = 0x10000;
        } else {
            // A continuation byte with no lead before it, or a byte from F8 up.
            encoding_ = Encoding::Binary;
        }
    }
}

void ContentDecoder::feedUtf16(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units) {
    const bool little = encoding_ == Encoding::Utf16LittleEndian;
    std::size_t i = 0;
    // Completes the pair begun in an earlier piece. After FF FE 41, the 41 waits here; a following
    // 00 makes 0x0041.
    if (oddByte_ >= 0 && length > 0) {
        const unsigned first = static_cast<unsigned>(oddByte_);
        const unsigned second = data[0];
        units.push_back(static_cast<uint16_t>(little ? (second << 8 | first) : (first << 8 | second)));
        oddByte_ = -1;
        i = 1;
    }
    // Written as i + 1 < length, since length - 1 would wrap around for an empty piece.
    for (; i + 1 < length; i += 2) {
        const unsigned first = data[i];
        const unsigned second = data[i + 1];
        units.push_back(static_cast<uint16_t>(little ? (second << 8 | first) : (first << 8 | second)));
    }
    if (i < length) {
        oddByte_ = data[i];
    }
}

Encoding ContentDecoder::finish(std::vector<uint16_t>& units) {
    if (encoding_ == Encoding::Undecided) {
        // An empty content is decided here too: it becomes UTF-8 with no code units.
        decide(units);
    }
    if (encoding_ == Encoding::Utf8 && pending_ > 0) {
        encoding_ = Encoding::Binary;
    }
    if ((encoding_ == Encoding::Utf16LittleEndian || encoding_ == Encoding::Utf16BigEndian) && oddByte_ >= 0) {
        encoding_ = Encoding::Binary;
    }
    return encoding_;
}

Encoding decodeContent(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units) {
    // feed appends, so units left by the caller would otherwise stand before the text.
    units.clear();
    ContentDecoder decoder;
    decoder.feed(data, length, units);
    const Encoding encoding = decoder.finish(units);
    if (encoding == Encoding::Binary) {
        units.clear();
    }
    return encoding;
}

}  // namespace docindex::pipeline
