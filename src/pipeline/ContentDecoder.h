// Tells text from binary content and decodes text into 16-bit code units,
// fed in pieces so that inputs of any size stream through bounded memory.
//
// Text is UTF-8 (an optional byte order mark is dropped) or UTF-16 that
// starts with a byte order mark (the mark is dropped). Anything else is
// binary: invalid or truncated UTF-8, a NUL byte in UTF-8, or BOM-marked
// UTF-16 with an odd number of bytes. Registration and matching both use this
// one decoder, so the same file always gets the same kind and code units.
#ifndef VELBRIN_PIPELINE_CONTENT_DECODER_H
#define VELBRIN_PIPELINE_CONTENT_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace docindex::pipeline {

enum class Encoding { Undecided, Utf8, Utf16LittleEndian, Utf16BigEndian, Binary };

const char* encodingName(Encoding encoding);

class ContentDecoder {
public:
    // Decodes the next bytes, appending code units to `units`. Once the
    // content has turned out to be binary, nothing more is appended and
    // `units` may hold code units of the text that came before: the caller
    // drops them.
    void feed(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units);
    // Ends the content: decides what is still open (a short content, a
    // truncated sequence). Returns the final encoding.
    Encoding finish(std::vector<uint16_t>& units);

    Encoding encoding() const { return encoding_; }
    bool binary() const { return encoding_ == Encoding::Binary; }

private:
    void decide(std::vector<uint16_t>& units);
    void feedUtf8(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units);
    void feedUtf16(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units);

    Encoding encoding_ = Encoding::Undecided;
    // Up to three leading bytes held back until the byte order mark is known.
    std::string head_;
    // UTF-8: the code point being assembled and how many bytes it still needs.
    uint32_t codePoint_ = 0;
    int pending_ = 0;
    uint32_t minimum_ = 0;
    // UTF-16: a first byte waiting for its partner, or -1.
    int oddByte_ = -1;
};

// Decodes a whole content at once. Returns the encoding; `units` holds the
// text's code units, or is empty for a binary content.
Encoding decodeContent(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units);

}  // namespace docindex::pipeline

#endif
