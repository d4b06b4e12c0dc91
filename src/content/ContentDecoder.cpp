#include "content/ContentDecoder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docindex::pipeline {

namespace {

// Windows-1252 between 0x80 and 0x9F; the five bytes it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 meaning, the C1 control
// of the same value, so that every byte decodes to something.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint16_t windows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
}

// The control bytes that text uses for layout: tab, LF, VT, FF, CR, and ESC
// (terminal colours in logs). The others count against 8-bit and UTF-8 text.
bool layoutControl(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == 0x1B; }

bool countedControl(unsigned char byte) {
    return (byte > 0 && byte < 0x20 && !layoutControl(byte)) || byte == 0x7F;
}

bool plainAscii(unsigned char byte) { return (byte >= 0x20 && byte < 0x7F) || layoutControl(byte); }

// Every byte of the word is printable ASCII (0x20-0x7E); a false answer only
// means the bytes must be looked at one by one. Bytes below 0x20 borrow into
// their high bit when 0x20 is subtracted, 0x7F becomes zero when XORed.
bool printableWord(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t below = (word - 0x20 * kOnes) & ~word;
    const uint64_t del = word ^ (0x7F * kOnes);
    const uint64_t isDel = (del - kOnes) & ~del;
    return ((word | below | isDel) & kHigh) == 0;
}

// Four bytes spread into four 16-bit lanes, each byte in the low half of its
// lane. Loaded and stored in the machine's own order, the lanes come out as
// the four bytes' units in order on either byte order. (The compiler does
// not vectorise a plain widening loop at our optimisation level.)
uint64_t widenedWord(uint32_t bytes) {
    uint64_t word = bytes;
    word = (word | (word << 16)) & 0x0000FFFF0000FFFFULL;
    return (word | (word << 8)) & 0x00FF00FF00FF00FFULL;
}

// How many leading bytes are ASCII that needs no more than copying: 8 bytes
// at a time while they are printable, then one by one through a word that
// holds a line break or something else.
std::size_t plainAsciiRun(const unsigned char* data, std::size_t length) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time, line breaks and tabs included: printable (0x20 to
    // 0x7E, compared as signed bytes, so that bytes from 0x80 fall below),
    // a layout control from 0x09 to 0x0D, or ESC.
    const __m128i printableLow = _mm_set1_epi8(0x1F);
    const __m128i printableHigh = _mm_set1_epi8(0x7F);
    const __m128i layoutLow = _mm_set1_epi8(0x08);
    const __m128i layoutHigh = _mm_set1_epi8(0x0E);
    const __m128i escape = _mm_set1_epi8(0x1B);
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i plain = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(bytes, printableLow), _mm_cmplt_epi8(bytes, printableHigh)),
                         _mm_and_si128(_mm_cmpgt_epi8(bytes, layoutLow), _mm_cmplt_epi8(bytes, layoutHigh))),
            _mm_cmpeq_epi8(bytes, escape));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
        if (mask != 0xFFFF) {
            return i + static_cast<std::size_t>(__builtin_ctz(~mask));
        }
    }
#endif
    while (i + 8 <= length) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (printableWord(word)) {
            i += 8;
            continue;
        }
        for (const std::size_t end = i + 8; i < end; ++i) {
            if (!plainAscii(data[i])) {
                return i;
            }
        }
    }
    while (i < length && plainAscii(data[i])) {
        ++i;
    }
    return i;
}

// The length of the UTF-8 sequence a byte starts, or 0 when no sequence
// starts with it (continuation bytes, 0xC0 and 0xC1 which could only start
// overlong forms, and 0xF5 and above which lie past U+10FFFF).
int sequenceLength(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether `byte` may stand at `index` (1 to 3) of a sequence that `lead`
// starts. The narrower ranges after E0, ED, F0 and F4 exclude overlong
// forms, encoded surrogates and values past U+10FFFF at the second byte.
bool continues(unsigned char lead, int index, unsigned char byte) {
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (index == 1) {
        if (lead == 0xE0) {
            lowest = 0xA0;
        } else if (lead == 0xED) {
            highest = 0x9F;
        } else if (lead == 0xF0) {
            lowest = 0x90;
        } else if (lead == 0xF4) {
            highest = 0x8F;
        }
    }
    return byte >= lowest && byte <= highest;
}

bool highSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

uint16_t unitOf(unsigned first, unsigned second, bool little) {
    return static_cast<uint16_t>(little ? (second << 8 | first) : (first << 8 | second));
}

// Whether the leading bytes are UTF-16 without a byte order mark, and in
// which order. Only content that holds zero bytes can pass, so this never
// changes how a NUL-free text decodes: it rescues content that the 8-bit
// reading would call binary. The thresholds:
// - at least 2 units: a single unit is too little to go on;
// - at least 60% of the units have a zero high byte. Text in Latin scripts
//   has 90% and more; random bytes have a zero in 1 byte of 256. Text in
//   other scripts (about 20% from spaces, digits and punctuation) is not
//   recognised: it needs a byte order mark or a forced choice;
// - the low bytes hold at most 1 zero for every 16 the high bytes hold.
//   Binary formats (ELF and PNG headers, integers, padding) and UTF-32 text
//   (half its units' low halves are zero too) have zeros on both sides,
//   while text has a zero low byte only in the rare characters U+xx00;
// - read as units, at most 1 in 32 is implausible for text: a control other
//   than tab, LF, FF and CR, a C1 control, U+FFFE or U+FFFF. A table of small
//   16-bit numbers reads as controls;
// - no NUL unit and no unpaired surrogate (a high surrogate as the last unit
//   may be paired by the next byte): either makes the content binary later
//   anyway, and random 16-bit data has one in every few dozen units.
Encoding unmarkedUtf16(const unsigned char* bytes, std::size_t length) {
    const std::size_t units = length / 2;
    if (units < 2) {
        return Encoding::Undecided;
    }
    std::size_t zeroEven = 0;
    std::size_t zeroOdd = 0;
    for (std::size_t i = 0; i < units; ++i) {
        zeroEven += bytes[2 * i] == 0;
        zeroOdd += bytes[2 * i + 1] == 0;
    }
    bool little;
    if (zeroOdd * 5 >= units * 3 && zeroEven * 16 <= zeroOdd) {
        little = true;
    } else if (zeroEven * 5 >= units * 3 && zeroOdd * 16 <= zeroEven) {
        little = false;
    } else {
        return Encoding::Undecided;
    }
    std::size_t implausible = 0;
    bool high = false;
    for (std::size_t i = 0; i < units; ++i) {
        const uint16_t unit = unitOf(bytes[2 * i], bytes[2 * i + 1], little);
        if (unit == 0) {
            return Encoding::Undecided;
        }
        if (high) {
            high = false;
            if (lowSurrogate(unit)) {
                continue;
            }
            return Encoding::Undecided;
        }
        if (highSurrogate(unit)) {
            high = true;
        } else if (lowSurrogate(unit)) {
            return Encoding::Undecided;
        } else if ((unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0C && unit != 0x0D) ||
                   (unit >= 0x7F && unit <= 0x9F) || unit >= 0xFFFE) {
            ++implausible;
        }
    }
    if (implausible * 32 > units) {
        return Encoding::Undecided;
    }
    return little ? Encoding::Utf16LittleEndian : Encoding::Utf16BigEndian;
}

bool utf8Mark(const unsigned char* bytes, std::size_t length) {
    return length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}
bool littleMark(const unsigned char* bytes, std::size_t length) {
    return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}
bool bigMark(const unsigned char* bytes, std::size_t length) {
    return length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
}

}  // namespace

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
        case Encoding::Windows1252:
            return "windows-1252";
        case Encoding::Binary:
            return "binary";
    }
    return "binary";
}

const char* encodingChoiceName(EncodingChoice choice) {
    switch (choice) {
        case EncodingChoice::Auto:
            return "auto";
        case EncodingChoice::Utf8:
            return "utf-8";
        case EncodingChoice::Utf16LittleEndian:
            return "utf-16le";
        case EncodingChoice::Utf16BigEndian:
            return "utf-16be";
        case EncodingChoice::Windows1252:
            return "windows-1252";
        case EncodingChoice::Binary:
            return "binary";
    }
    return "auto";
}

std::optional<EncodingChoice> encodingChoiceNamed(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    static const struct {
        const char* name;
        EncodingChoice choice;
    } kNames[] = {
        {"auto", EncodingChoice::Auto},
        {"utf-8", EncodingChoice::Utf8},
        {"utf-16le", EncodingChoice::Utf16LittleEndian},
        {"utf-16be", EncodingChoice::Utf16BigEndian},
        {"windows-1252", EncodingChoice::Windows1252},
        {"latin-1", EncodingChoice::Windows1252},
        {"iso-8859-1", EncodingChoice::Windows1252},
        {"binary", EncodingChoice::Binary},
    };
    for (const auto& entry : kNames) {
        if (lower == entry.name) {
            return entry.choice;
        }
    }
    return std::nullopt;
}

// Left to decide, up to 512 leading bytes are held back for the UTF-16
// test; a forced Unicode encoding holds back only its byte order mark.
ContentDecoder::ContentDecoder(EncodingChoice choice) : choice_(choice) {
    switch (choice) {
        case EncodingChoice::Auto:
            headLimit_ = kHeadBytes;
            break;
        case EncodingChoice::Utf8:
            headLimit_ = 3;
            break;
        case EncodingChoice::Utf16LittleEndian:
        case EncodingChoice::Utf16BigEndian:
            headLimit_ = 2;
            break;
        case EncodingChoice::Windows1252:
            encoding_ = Encoding::Windows1252;
            break;
        case EncodingChoice::Binary:
            encoding_ = Encoding::Binary;
            break;
    }
}

void ContentDecoder::feed(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units,
                          std::vector<uint64_t>* offsets) {
    units_ = &units;
    offsets_ = offsets;
    uint64_t at = bytes_;
    bytes_ += length;
    if (encoding_ == Encoding::Undecided) {
        const std::size_t take = std::min(length, headLimit_ - headSize_);
        if (take > 0) {
            std::memcpy(head_ + headSize_, data, take);
        }
        headSize_ += take;
        data += take;
        length -= take;
        at += take;
        if (!headComplete()) {
            return;
        }
        decide();
    }
    decode(data, length, at);
}

// A byte order mark decides at once; otherwise the whole head is needed.
bool ContentDecoder::headComplete() const {
    if (headSize_ == headLimit_) {
        return true;
    }
    return choice_ == EncodingChoice::Auto &&
           (littleMark(head_, headSize_) || bigMark(head_, headSize_) || utf8Mark(head_, headSize_));
}

// Runs once the head is complete, or at the end of a shorter content: drops
// a byte order mark, settles the encoding and replays the held-back bytes.
void ContentDecoder::decide() {
    std::size_t skip = 0;
    switch (choice_) {
        case EncodingChoice::Auto:
            if (littleMark(head_, headSize_)) {
                encoding_ = Encoding::Utf16LittleEndian;
                skip = 2;
            } else if (bigMark(head_, headSize_)) {
                encoding_ = Encoding::Utf16BigEndian;
                skip = 2;
            } else if (utf8Mark(head_, headSize_)) {
                encoding_ = Encoding::Utf8;
                skip = 3;
            } else {
                encoding_ = unmarkedUtf16(head_, headSize_);
                detected_ = encoding_ != Encoding::Undecided;
                if (!detected_) {
                    encoding_ = Encoding::Utf8;
                }
            }
            break;
        case EncodingChoice::Utf8:
            encoding_ = Encoding::Utf8;
            skip = utf8Mark(head_, headSize_) ? 3 : 0;
            break;
        case EncodingChoice::Utf16LittleEndian:
            encoding_ = Encoding::Utf16LittleEndian;
            skip = littleMark(head_, headSize_) ? 2 : 0;
            break;
        case EncodingChoice::Utf16BigEndian:
            encoding_ = Encoding::Utf16BigEndian;
            skip = bigMark(head_, headSize_) ? 2 : 0;
            break;
        case EncodingChoice::Windows1252:
        case EncodingChoice::Binary:
            break;
    }
    const std::size_t size = headSize_;
    headSize_ = 0;
    decode(head_ + skip, size - skip, skip);
}

// Each step decodes until its encoding changes (UTF-8 turning Windows-1252)
// or the content turns binary; the next step carries on from there.
void ContentDecoder::decode(const unsigned char* data, std::size_t length, uint64_t at) {
    while (length > 0) {
        std::size_t used;
        switch (encoding_) {
            case Encoding::Utf8:
                used = decodeUtf8(data, length, at);
                // Unless a sequence begun in an earlier piece turned it.
                if (encoding_ == Encoding::Windows1252 && windows1252From_ == kNotTurned) {
                    windows1252From_ = at + used;
                }
                break;
            case Encoding::Windows1252:
                used = decodeWindows1252(data, length, at);
                break;
            case Encoding::Utf16LittleEndian:
            case Encoding::Utf16BigEndian:
                used = decodeUtf16(data, length, at);
                break;
            default:
                return;
        }
        data += used;
        length -= used;
        at += used;
    }
}

// A run of ASCII, copied 8 bytes at a time; short runs (a space between
// words of another script) are cheaper one by one.
inline void ContentDecoder::emitAscii(const unsigned char* data, std::size_t length, uint64_t at) {
    if (length < 16) {
        for (std::size_t i = 0; i < length; ++i) {
            emit(data[i], at + i);
        }
        return;
    }
    const std::size_t size = units_->size();
    units_->resize(size + length);
    uint16_t* out = units_->data() + size;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i + 8 <= length; i += 8) {
        uint32_t first;
        uint32_t second;
        std::memcpy(&first, data + i, sizeof first);
        std::memcpy(&second, data + i + 4, sizeof second);
        const uint64_t low = widenedWord(first);
        const uint64_t high = widenedWord(second);
        std::memcpy(out + i, &low, sizeof low);
        std::memcpy(out + i + 4, &high, sizeof high);
    }
    for (; i < length; ++i) {
        out[i] = data[i];
    }
    if (offsets_ != nullptr) {
        const std::size_t old = offsets_->size();
        offsets_->resize(old + length);
        std::iota(offsets_->begin() + static_cast<std::ptrdiff_t>(old), offsets_->end(), at);
    }
}

inline void ContentDecoder::emitCodePoint(const unsigned char* bytes, int length, uint64_t at) {
    uint32_t codePoint = bytes[0] & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        codePoint = (codePoint << 6) | (bytes[k] & 0x3F);
    }
    if (codePoint >= 0x10000) {
        const uint32_t offset = codePoint - 0x10000;
        emit(static_cast<uint16_t>(0xD800 + (offset >> 10)), at);
        emit(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)), at);
    } else {
        emit(static_cast<uint16_t>(codePoint), at);
    }
}

std::size_t ContentDecoder::decodeUtf8(const unsigned char* data, std::size_t length, uint64_t at) {
    const bool forced = choice_ != EncodingChoice::Auto;
    std::size_t i = 0;
    if (held_ > 0) {
        // A sequence begun in an earlier piece, finished byte by byte.
        for (; i < length && held_ > 0; ++i) {
            if (!continues(sequence_[0], held_, data[i])) {
                // The sequence so far is replayed as Windows-1252 (or stands
                // for one U+FFFD); this byte is looked at again on its own.
                endUtf8Sequence();
                if (!forced) {
                    return i;
                }
                break;
            }
            sequence_[held_++] = data[i];
            if (held_ == needed_) {
                held_ = 0;
                emitCodePoint(sequence_, needed_, sequenceAt_);
            }
        }
    }
    while (i < length) {
        const unsigned char byte = data[i];
        if (byte < 0x80) {
            // A lone space or punctuation mark between words of another
            // script is not worth a run.
            if (plainAscii(byte) && (i + 1 == length || data[i + 1] >= 0x80)) {
                emit(byte, at + i);
                ++i;
                continue;
            }
            const std::size_t run = plainAsciiRun(data + i, length - i);
            if (run > 0) {
                emitAscii(data + i, run, at + i);
                i += run;
                continue;
            }
            // A NUL byte is the surest sign of binary content; text files do
            // not carry it.
            if (byte == 0 && !forced) {
                encoding_ = Encoding::Binary;
                return i;
            }
            controls_ += countedControl(byte);
            emit(byte, at + i);
            ++i;
            continue;
        }
        // Two-byte sequences (accented letters, Greek, Cyrillic, Hebrew,
        // Arabic) are most of non-ASCII text; they skip the general path.
        if (byte >= 0xC2 && byte <= 0xDF && i + 1 < length && (data[i + 1] & 0xC0) == 0x80) {
            emit(static_cast<uint16_t>((byte & 0x1F) << 6 | (data[i + 1] & 0x3F)), at + i);
            i += 2;
            continue;
        }
        const int needed = sequenceLength(byte);
        int valid = needed == 0 ? 0 : 1;
        while (valid > 0 && valid < needed && i + valid < length && continues(byte, valid, data[i + valid])) {
            ++valid;
        }
        if (needed > 0 && valid == needed) {
            emitCodePoint(data + i, needed, at + i);
            i += needed;
            continue;
        }
        if (i + valid == length) {
            // Cut off by the end of this piece: the rest may follow.
            std::memcpy(sequence_, data + i, valid);
            held_ = valid;
            needed_ = needed;
            sequenceAt_ = at + i;
            return length;
        }
        // Not UTF-8: left to decide, Windows-1252 from this sequence's first
        // byte on; forced, one U+FFFD for the bytes that began a sequence.
        if (!forced) {
            encoding_ = Encoding::Windows1252;
            return i;
        }
        emit(0xFFFD, at + i);
        i += valid == 0 ? 1 : valid;
    }
    return i;
}

// An incomplete or broken UTF-8 sequence: left to decide, the content turns
// Windows-1252 from the sequence's first byte on; forced, the sequence
// becomes one U+FFFD.
void ContentDecoder::endUtf8Sequence() {
    if (choice_ == EncodingChoice::Auto) {
        encoding_ = Encoding::Windows1252;
        windows1252From_ = sequenceAt_;
        for (int k = 0; k < held_; ++k) {
            emit(windows1252(sequence_[k]), sequenceAt_ + k);
        }
    } else {
        emit(0xFFFD, sequenceAt_);
    }
    held_ = 0;
}

std::size_t ContentDecoder::decodeWindows1252(const unsigned char* data, std::size_t length, uint64_t at) {
    const bool forced = choice_ != EncodingChoice::Auto;
    std::size_t i = 0;
    while (i < length) {
        const std::size_t run = plainAsciiRun(data + i, length - i);
        if (run > 0) {
            emitAscii(data + i, run, at + i);
            i += run;
            continue;
        }
        const unsigned char byte = data[i];
        if (byte == 0 && !forced) {
            encoding_ = Encoding::Binary;
            return i;
        }
        controls_ += countedControl(byte);
        emit(windows1252(byte), at + i);
        ++i;
    }
    return i;
}

std::size_t ContentDecoder::decodeUtf16(const unsigned char* data, std::size_t length, uint64_t at) {
    const bool little = encoding_ == Encoding::Utf16LittleEndian;
    std::size_t i = 0;
    if (oddByte_ >= 0) {
        const unsigned first = static_cast<unsigned>(oddByte_);
        oddByte_ = -1;
        i = 1;
        if (!utf16Unit(unitOf(first, data[0], little), at - 1)) {
            return i;
        }
    }
    for (; i + 1 < length; i += 2) {
        if (!utf16Unit(unitOf(data[i], data[i + 1], little), at + i)) {
            return i + 2;
        }
    }
    if (i < length) {
        oddByte_ = data[i];
        ++i;
    }
    return i;
}

// Appends one UTF-16 unit; false when it made the content binary. The low
// half of a surrogate pair gets the offset of the pair's first byte.
bool ContentDecoder::utf16Unit(uint16_t unit, uint64_t at) {
    const bool pairs = highSurrogate_ && lowSurrogate(unit);
    const bool unpaired = highSurrogate_ ? !pairs : lowSurrogate(unit);
    if (detected_ && (unit == 0 || unpaired)) {
        encoding_ = Encoding::Binary;
        return false;
    }
    emit(unit, pairs ? highSurrogateAt_ : at);
    highSurrogate_ = highSurrogate(unit);
    highSurrogateAt_ = at;
    return true;
}

// The share of control bytes is judged over the whole content, here, so
// that it cannot depend on where pieces end: text that uses controls for
// more than layout (more than one byte in 32) is binary.
Encoding ContentDecoder::finish(std::vector<uint16_t>& units, std::vector<uint64_t>* offsets) {
    units_ = &units;
    offsets_ = offsets;
    const bool forced = choice_ != EncodingChoice::Auto;
    if (encoding_ == Encoding::Undecided) {
        decide();
    }
    if (encoding_ == Encoding::Utf8 && held_ > 0) {
        endUtf8Sequence();
    }
    if (encoding_ == Encoding::Utf16LittleEndian || encoding_ == Encoding::Utf16BigEndian) {
        if (oddByte_ >= 0) {
            if (forced) {
                emit(0xFFFD, bytes_ - 1);
            } else {
                encoding_ = Encoding::Binary;
            }
            oddByte_ = -1;
        }
        if (detected_ && highSurrogate_) {
            encoding_ = Encoding::Binary;
        }
        highSurrogate_ = false;
    }
    if (!forced && (encoding_ == Encoding::Utf8 || encoding_ == Encoding::Windows1252) && controls_ * 32 > bytes_) {
        encoding_ = Encoding::Binary;
    }
    return encoding_;
}

Encoding decodeContent(const unsigned char* data, std::size_t length, std::vector<uint16_t>& units,
                       EncodingChoice choice) {
    units.clear();
    ContentDecoder decoder(choice);
    decoder.feed(data, length, units);
    const Encoding encoding = decoder.finish(units);
    if (encoding == Encoding::Binary) {
        units.clear();
    }
    return encoding;
}

}  // namespace docindex::pipeline
