// Tells text from binary content and decodes text into 16-bit code units,
// fed in pieces so that inputs of any size stream through bounded memory.
// Registration and matching both use this one decoder, and every decision
// below depends only on the content's bytes, never on how they were split
// into pieces: the same file always gets the same kind and code units.
//
// Left to decide (EncodingChoice::Auto), text is
// - UTF-8, with an optional byte order mark (dropped);
// - UTF-16 that starts with a byte order mark (dropped);
// - UTF-16 without a mark, recognised from the first 512 bytes (see
//   ContentDecoder.cpp for the thresholds and why);
// - 8-bit legacy text: UTF-8 is decoded up to the first byte sequence that is
//   not valid UTF-8, and from that byte on the rest is decoded as
//   Windows-1252 (a superset of Latin-1's printable range). The content then
//   reports as Windows1252.
// It is binary when it holds a NUL byte (8-bit and UTF-8 text), when more
// than one byte in 32 of the whole content is a control byte other than tab,
// LF, VT, FF, CR and ESC (8-bit and UTF-8 text, judged at finish), when
// UTF-16 has an odd number of bytes, and when UTF-16 recognised without a
// mark holds a NUL unit or an unpaired surrogate.
//
// A forced choice decodes with that encoding only and never turns binary
// (except EncodingChoice::Binary, which decodes nothing): a byte order mark of
// that encoding is still dropped, invalid UTF-8 and a trailing odd UTF-16 byte
// become U+FFFD.
#ifndef VELBRIN_CONTENT_CONTENT_DECODER_H
#define VELBRIN_CONTENT_CONTENT_DECODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace docindex::pipeline {

// UTF-16 found without a byte order mark reports as the same
// Utf16LittleEndian or Utf16BigEndian as a marked one: the code units are
// the same either way.
enum class Encoding { Undecided, Utf8, Utf16LittleEndian, Utf16BigEndian, Binary, Windows1252 };

const char* encodingName(Encoding encoding);

// How a caller wants a content decoded: left to the decoder, or forced.
enum class EncodingChoice { Auto, Utf8, Utf16LittleEndian, Utf16BigEndian, Windows1252, Binary };

// "auto", "utf-8", "utf-16le", "utf-16be", "windows-1252", "binary".
const char* encodingChoiceName(EncodingChoice choice);
// The choice a user named: the names above, and "latin-1" or "iso-8859-1"
// for Windows1252; letters in any case. Nothing for an unknown name.
std::optional<EncodingChoice> encodingChoiceNamed(const std::string& name);

class ContentDecoder {
public:
    explicit ContentDecoder(EncodingChoice choice = EncodingChoice::Auto);

    // Decodes the next bytes, appending code units to `units` and, when
    // `offsets` is given, one entry per unit appended: the byte offset, from
    // the start of the content across all feeds, of the first byte of the
    // character the unit comes from (both units of a surrogate pair get their
    // character's offset). Up to 512 leading bytes may be held back until the
    // encoding is known; they come out with later units. Once the content has
    // turned out to be binary, nothing more is appended and `units` (and
    // `offsets`) may hold entries for the text that came before: the caller
    // drops them.
    void feed(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units,
              std::vector<uint64_t>* offsets = nullptr);
    // Ends the content: decides what is still open (a short content, a
    // truncated sequence, the share of control bytes). Returns the final
    // encoding.
    Encoding finish(std::vector<uint16_t>& units, std::vector<uint64_t>* offsets = nullptr);

    // The encoding so far. Before finish it is provisional: Undecided while
    // the leading bytes are held back, and an 8-bit or UTF-8 text may still
    // turn binary at finish (or UTF-8 turn Windows1252).
    Encoding encoding() const { return encoding_; }
    bool binary() const { return encoding_ == Encoding::Binary; }
    // Windows1252 text: the offset of its first byte decoded as Windows-1252
    // (those before it were UTF-8); 0 when that encoding was chosen.
    uint64_t windows1252From() const { return windows1252From_ == kNotTurned ? 0 : windows1252From_; }

private:
    bool headComplete() const;
    void decide();
    void decode(const unsigned char* data, std::size_t length, uint64_t at);
    std::size_t decodeUtf8(const unsigned char* data, std::size_t length, uint64_t at);
    std::size_t decodeWindows1252(const unsigned char* data, std::size_t length, uint64_t at);
    std::size_t decodeUtf16(const unsigned char* data, std::size_t length, uint64_t at);
    bool utf16Unit(uint16_t unit, uint64_t at);
    void emitCodePoint(const unsigned char* bytes, int length, uint64_t at);
    void endUtf8Sequence();
    void emit(uint16_t unit, uint64_t at) {
        units_->push_back(unit);
        if (offsets_ != nullptr) {
            offsets_->push_back(at);
        }
    }
    void emitAscii(const unsigned char* data, std::size_t length, uint64_t at);

    static constexpr std::size_t kHeadBytes = 512;

    const EncodingChoice choice_;
    Encoding encoding_ = Encoding::Undecided;
    // UTF-16 recognised without a mark: a NUL unit or an unpaired surrogate
    // later on still makes it binary.
    bool detected_ = false;
    // Leading bytes held back until the encoding is known.
    unsigned char head_[kHeadBytes];
    std::size_t headSize_ = 0;
    std::size_t headLimit_ = 0;
    // Bytes fed so far, and among them the control bytes that count against
    // 8-bit and UTF-8 text.
    uint64_t bytes_ = 0;
    uint64_t controls_ = 0;
    static constexpr uint64_t kNotTurned = UINT64_MAX;
    uint64_t windows1252From_ = kNotTurned;
    // UTF-8: the bytes of a sequence still being assembled, how many it
    // needs, and the offset of its first byte.
    unsigned char sequence_[4] = {};
    int held_ = 0;
    int needed_ = 0;
    uint64_t sequenceAt_ = 0;
    // UTF-16: a first byte waiting for its partner, or -1; and whether the
    // last unit was a high surrogate, at which offset.
    int oddByte_ = -1;
    bool highSurrogate_ = false;
    uint64_t highSurrogateAt_ = 0;
    // Where the current call appends.
    std::vector<uint16_t>* units_ = nullptr;
    std::vector<uint64_t>* offsets_ = nullptr;
};

// Decodes a whole content at once. Returns the encoding; `units` holds the
// text's code units, or is empty for a binary content.
Encoding decodeContent(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units,
                       EncodingChoice choice = EncodingChoice::Auto);

}  // namespace docindex::pipeline

#endif
