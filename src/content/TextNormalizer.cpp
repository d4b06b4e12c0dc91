#include "content/TextNormalizer.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docindex::pipeline {

namespace {

constexpr const char* kNoneName = "none";
constexpr const char* kStandardName = "nfkc-cf-v1";

// A stretch of content without a normalisation boundary (a long run of
// combining marks) is normalised in pieces of this many code units, so that
// memory stays bounded. The cut is made by content position, so it does not
// depend on how the text was fed.
constexpr int32_t kMaxHeldUnits = 4096;

constexpr UChar32 kReplacement = 0xFFFD;

// Punctuation that comes in typographic variants, folded to its plain ASCII
// form after NFKC_Casefold (which has already folded the fullwidth and small
// forms, and U+2011 to U+2010). A typed text and its typeset copy then agree.
UChar32 foldPunctuation(UChar32 c) {
    switch (c) {
    // Single quotes, primes and the grave accent used as an opening quote.
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x2035: case 0x0060:
        return '\'';
    // Double quotes and guillemets (double primes: see foldBeforeNormalizing).
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x00AB: case 0x00BB:
        return '"';
    // Hyphens, dashes and minus signs, including the script-specific hyphens
    // (Armenian, Hebrew maqaf, Canadian syllabics, Mongolian, Katakana,
    // Yezidi). The wave dashes (U+2053, U+301C, U+3030) read as tildes and
    // stay as they are.
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:
    case 0x2212: case 0x2E3A: case 0x2E3B: case 0xFE58: case 0xFE63: case 0xFF0D:
    case 0x058A: case 0x05BE: case 0x1400: case 0x1806: case 0x2E17: case 0x2E1A:
    case 0x2E40: case 0x2E5D: case 0x30A0: case 0x10EAD:
        return '-';
    // Bullets and the squares and circles used as bullets.
    case 0x2022: case 0x2023: case 0x2043: case 0x2219: case 0x25A0: case 0x25A1:
    case 0x25AA: case 0x25AB: case 0x25CF: case 0x25E6:
        return '*';
    // White space that NFKC_Casefold leaves as it is (the no-break and
    // fixed-width spaces it has already made ASCII spaces).
    case 0x0085: case 0x1680: case 0x2028: case 0x2029:
        return ' ';
    default:
        return c;
    }
}

// The double primes, set for double quotes, are folded before NFKC_Casefold,
// which would make each two single primes (and so two single quotes).
UChar32 foldBeforeNormalizing(UChar32 c) {
    return c == 0x2033 || c == 0x2036 ? '"' : c;
}

// What an ASCII unit becomes after NFKC_Casefold and the folding of
// punctuation: lower case, the grave accent a quote, white space a space.
constexpr std::array<uint8_t, 128> makeAsciiTable() {
    std::array<uint8_t, 128> table{};
    for (int c = 0; c < 128; ++c) {
        table[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    table['`'] = '\'';
    for (int c : {'\t', '\n', '\v', '\f', '\r'}) {
        table[c] = ' ';
    }
    return table;
}
constexpr std::array<uint8_t, 128> kAscii = makeAsciiTable();

// The first unit at or after `from` outside ASCII, or count.
std::size_t asciiRunEnd(const uint16_t* units, std::size_t from, std::size_t count) {
    std::size_t end = from;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; end + 8 <= count; end += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + end));
        const unsigned ascii =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, high), zero)));
        if (ascii != 0xFFFF) {
            return end + static_cast<std::size_t>(__builtin_ctz(~ascii)) / 2;
        }
    }
#endif
    while (end < count && units[end] < 0x80) {
        ++end;
    }
    return end;
}

#if defined(__SSE2__)
// kAscii on eight ASCII units at once: capitals to small letters, the five
// white space controls to a space, the grave accent to a quote.
inline __m128i foldAscii8(__m128i c) {
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(c, _mm_set1_epi16('A' - 1)),
                                        _mm_cmplt_epi16(c, _mm_set1_epi16('Z' + 1)));
    c = _mm_add_epi16(c, _mm_and_si128(upper, _mm_set1_epi16('a' - 'A')));
    const __m128i white = _mm_and_si128(_mm_cmpgt_epi16(c, _mm_set1_epi16('\t' - 1)),
                                        _mm_cmplt_epi16(c, _mm_set1_epi16('\r' + 1)));
    const __m128i grave = _mm_cmpeq_epi16(c, _mm_set1_epi16('`'));
    const __m128i replaced =
        _mm_or_si128(_mm_and_si128(white, _mm_set1_epi16(' ')), _mm_and_si128(grave, _mm_set1_epi16('\'')));
    return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(white, grave), c), replaced);
}
#endif

const icu::Normalizer2* loadStandardNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw std::runtime_error(std::string("the Unicode normalisation data cannot be loaded: ") +
                                 u_errorName(status));
    }
    return normalizer;
}

// ICU builds this instance once, behind its own atomics in its own library.
// Taking it inside a static's initialisation orders every thread's first use
// after that build through the C++ runtime's guard as well, which the thread
// sanitizer sees (ICU's atomics it does not). A failed load throws and is
// tried again by the next caller.
const icu::Normalizer2& standardNormalizer() {
    static const icu::Normalizer2* const normalizer = loadStandardNormalizer();
    return *normalizer;
}

}  // namespace

std::string normalizationUnicodeVersion() { return U_UNICODE_VERSION; }

const char* normalizationName(Normalization normalization) {
    switch (normalization) {
    case Normalization::None:
        return kNoneName;
    case Normalization::Standard:
        return kStandardName;
    }
    return kNoneName;
}

std::optional<Normalization> normalizationNamed(const std::string& name) {
    if (name == kNoneName) {
        return Normalization::None;
    }
    if (name == kStandardName) {
        return Normalization::Standard;
    }
    return std::nullopt;
}

// The text is cut into segments at normalisation boundaries: every segment
// starts at a character that never interacts with what precedes it, so each
// can be normalised on its own and the results joined. The last segment is
// held back, since what follows may still belong to it (a combining mark after
// a letter, a Hangul vowel after its consonant, the low half of a surrogate
// pair). An ASCII unit always starts a segment, and when the next unit is
// ASCII too it is a segment of its own, which a table normalises; ICU only
// sees segments with non-ASCII content.
//
// Folding punctuation and white space comes after, over the normalised code
// points in order; its state (the last code point out, a space pending)
// depends on that output alone, never on the segments. A single unit outside
// ASCII normalises the same wherever it stands, so its result is remembered:
// most letters of a text outside ASCII then cost no call into ICU.
class TextNormalizer::Impl {
public:
    explicit Impl(Normalization normalization)
        : normalization_(normalization),
          normalizer_(normalization == Normalization::Standard ? &standardNormalizer() : nullptr) {}

    void feed(const uint16_t* units, std::size_t count, std::vector<uint16_t>& out,
              std::vector<uint64_t>* origins) {
        if (spent_ || count == 0) {
            return;
        }
        const uint64_t base = fed_;
        fed_ += count;
        if (normalization_ == Normalization::None) {
            out.insert(out.end(), units, units + count);
            if (origins != nullptr) {
                for (std::size_t i = 0; i < count; ++i) {
                    origins->push_back(base + i);
                }
            }
            return;
        }
        Sink sink{out, origins};
        reserveFor(out, count);
        if (origins != nullptr) {
            reserveFor(*origins, count);
        }

        std::size_t i = 0;
        if (highPending_) {
            highPending_ = false;
            if (U16_IS_TRAIL(units[0])) {
                addCodePoint(U16_GET_SUPPLEMENTARY(highUnit_, units[0]), highOrigin_, sink);
                i = 1;
            } else {
                addCodePoint(kReplacement, highOrigin_, sink);
            }
        }
        while (i < count) {
            const uint16_t unit = units[i];
            if (unit < 0x80) {
                // The segment held so far is complete. Of a run of ASCII, every
                // unit but the last is a segment of its own; the last may still
                // take a combining mark that follows.
                flushSegment(sink);
                const std::size_t end = asciiRunEnd(units, i + 1, count);
                if (origins != nullptr) {
                    emitAsciiRun<true>(units + i, end - 1 - i, base + i, sink);
                } else {
                    emitAsciiRun<false>(units + i, end - 1 - i, base + i, sink);
                }
                segment_.append(static_cast<UChar>(units[end - 1]));
                segmentOrigin_ = base + end - 1;
                i = end;
                continue;
            }
            if (U16_IS_LEAD(unit)) {
                if (i + 1 == count) {
                    // Its partner, if any, comes with the next piece.
                    highPending_ = true;
                    highUnit_ = unit;
                    highOrigin_ = base + i;
                    break;
                }
                if (U16_IS_TRAIL(units[i + 1])) {
                    addCodePoint(U16_GET_SUPPLEMENTARY(unit, units[i + 1]), base + i, sink);
                    i += 2;
                    continue;
                }
                addCodePoint(kReplacement, base + i, sink);
            } else if (U16_IS_TRAIL(unit)) {
                addCodePoint(kReplacement, base + i, sink);
            } else {
                addCodePoint(unit, base + i, sink);
            }
            ++i;
        }
    }

    void finish(std::vector<uint16_t>& out, std::vector<uint64_t>* origins) {
        if (spent_) {
            return;
        }
        spent_ = true;
        if (normalization_ == Normalization::None) {
            return;
        }
        Sink sink{out, origins};
        if (highPending_) {
            highPending_ = false;
            addCodePoint(kReplacement, highOrigin_, sink);
        }
        flushSegment(sink);
        // A space still pending is trailing white space: dropped.
    }

private:
    // The normalised form of a segment of one unit outside ASCII; unit 0
    // (ASCII) marks an empty entry.
    struct CachedUnit {
        char16_t unit = 0;
        uint8_t length = 0;
        std::array<char16_t, 4> normalized{};
    };

    struct Sink {
        std::vector<uint16_t>& out;
        std::vector<uint64_t>* origins;

        void put(uint16_t unit, uint64_t origin) {
            out.push_back(unit);
            if (origins != nullptr) {
                origins->push_back(origin);
            }
        }
    };

    // Grows geometrically, so that many small feeds into one vector stay linear.
    template <typename T>
    static void reserveFor(std::vector<T>& v, std::size_t more) {
        if (v.capacity() - v.size() < more) {
            v.reserve(std::max(v.size() + more, 2 * v.capacity()));
        }
    }

    // Adds one code point of decoded text to the segments.
    void addCodePoint(UChar32 decoded, uint64_t origin, Sink& sink) {
        const UChar32 c = foldBeforeNormalizing(decoded);
        if (segment_.isEmpty()) {
            segmentOrigin_ = origin;
        } else if (normalizer_->hasBoundaryBefore(c) || segment_.length() >= kMaxHeldUnits) {
            flushSegment(sink);
            segmentOrigin_ = origin;
        }
        segment_.append(c);
    }

    void flushSegment(Sink& sink) {
        const int32_t length = segment_.length();
        if (length == 0) {
            return;
        }
        const char16_t only = segment_.charAt(0);
        if (length == 1 && only < 0x80) {
            emitAscii(only, segmentOrigin_, sink);
        } else if (length == 1) {
            CachedUnit& cached = cache_[(only ^ (only >> 7)) % cache_.size()];
            if (cached.unit == only) {
                emitNormalized(cached.normalized.data(), cached.length, sink);
            } else {
                normalizeSegment();
                const int32_t normalizedLength = normalized_.length();
                if (normalizedLength <= static_cast<int32_t>(cached.normalized.size())) {
                    cached.unit = only;
                    cached.length = static_cast<uint8_t>(normalizedLength);
                    std::copy(normalized_.getBuffer(), normalized_.getBuffer() + normalizedLength,
                              cached.normalized.begin());
                }
                emitNormalized(normalized_.getBuffer(), normalizedLength, sink);
            }
        } else {
            normalizeSegment();
            emitNormalized(normalized_.getBuffer(), normalized_.length(), sink);
        }
        segment_.truncate(0);
    }

    void normalizeSegment() {
        UErrorCode status = U_ZERO_ERROR;
        normalizer_->normalize(segment_, normalized_, status);
        if (U_FAILURE(status)) {
            // Normalising fails only when memory runs out.
            throw std::bad_alloc();
        }
    }

    void emitNormalized(const char16_t* text, int32_t length, Sink& sink) {
        for (int32_t k = 0; k < length;) {
            UChar32 c;
            U16_NEXT_UNSAFE(text, k, c);
            emit(c, segmentOrigin_, sink);
        }
    }

    void emitAscii(uint16_t unit, uint64_t origin, Sink& sink) { emitFolded(kAscii[unit], origin, sink); }

    // emitAscii over a run of ASCII units, the hot path of most texts, written
    // straight into the output without a branch per unit: each unit is written
    // and then kept, or overwritten when it repeats a space or a hyphen. A
    // space pending from before is written first; a space ending the run is
    // taken back and left pending.
    template <bool kOrigins>
    void emitAsciiRun(const uint16_t* units, std::size_t count, uint64_t origin, Sink& sink) {
        if (count == 0) {
            return;
        }
        const std::size_t size = sink.out.size();
        sink.out.resize(size + count + 1);
        uint16_t* const first = sink.out.data() + size;
        uint16_t* put = first;
        uint64_t* putOrigin = nullptr;
        if constexpr (kOrigins) {
            sink.origins->resize(size + count + 1);
            putOrigin = sink.origins->data() + size;
        }
        const bool pendingBefore = spacePending_;
        if (pendingBefore) {
            *put++ = ' ';
            if constexpr (kOrigins) {
                *putOrigin++ = spaceOrigin_;
            }
        }
        UChar32 last = last_;
        // One unit: written, then kept unless it repeats a space or a hyphen.
        const auto step = [&](std::size_t k) {
            const uint16_t c = kAscii[units[k]];
            const bool repeated = c == last && (c == ' ' || c == '-');
            *put = c;
            put += !repeated;
            if constexpr (kOrigins) {
                *putOrigin = origin + k;
                putOrigin += !repeated;
            }
            last = c;
        };
        std::size_t k = 0;
#if defined(__SSE2__)
        if constexpr (!kOrigins) {
            // Eight units at a time: folded and stored whole when none of
            // them repeats a space or a hyphen (words with single spaces
            // between them); a block with a repeat is taken unit by unit.
            const __m128i space = _mm_set1_epi16(' ');
            const __m128i hyphen = _mm_set1_epi16('-');
            for (; k + 8 <= count; k += 8) {
                const __m128i folded = foldAscii8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + k)));
                // Each lane beside the one before it, the first beside the
                // low half of `last`: a false repeat there only sends the
                // block unit by unit, and a true one is never missed.
                const __m128i before = _mm_or_si128(_mm_slli_si128(folded, 2),
                                                    _mm_cvtsi32_si128(static_cast<int>(last & 0xFFFF)));
                const __m128i collapsing = _mm_and_si128(
                    _mm_cmpeq_epi16(folded, before),
                    _mm_or_si128(_mm_cmpeq_epi16(folded, space), _mm_cmpeq_epi16(folded, hyphen)));
                if (_mm_movemask_epi8(collapsing) != 0) {
                    for (std::size_t j = k; j < k + 8; ++j) {
                        step(j);
                    }
                    continue;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(put), folded);
                put += 8;
                last = _mm_extract_epi16(folded, 7);
            }
        }
#endif
        for (; k < count; ++k) {
            step(k);
        }
        last_ = last;
        spacePending_ = put != first && put[-1] == ' ';
        if (spacePending_) {
            --put;
            // The pending space stands for the run of white space ending the
            // units, or for the one pending before when they are all white.
            std::size_t runStart = count;
            while (runStart > 0 && kAscii[units[runStart - 1]] == ' ') {
                --runStart;
            }
            if (runStart > 0 || !pendingBefore) {
                spaceOrigin_ = origin + runStart;
            }
        }
        const std::size_t written = static_cast<std::size_t>(put - first);
        sink.out.resize(size + written);
        if constexpr (kOrigins) {
            sink.origins->resize(size + written);
        }
    }

    void emit(UChar32 c, uint64_t origin, Sink& sink) {
        emitFolded(c < 0x80 ? static_cast<UChar32>(kAscii[c]) : foldPunctuation(c), origin, sink);
    }

    // Steps 2 and 3 on one normalised, already folded code point.
    void emitFolded(UChar32 c, uint64_t origin, Sink& sink) {
        if (c == last_ && (c == ' ' || c == '-')) {
            return;
        }
        last_ = c;
        if (c == ' ') {
            spacePending_ = true;
            spaceOrigin_ = origin;
            return;
        }
        if (spacePending_) {
            spacePending_ = false;
            sink.put(' ', spaceOrigin_);
        }
        if (c < 0x10000) {
            sink.put(static_cast<uint16_t>(c), origin);
        } else {
            sink.put(U16_LEAD(c), origin);
            sink.put(U16_TRAIL(c), origin);
        }
    }

    const Normalization normalization_;
    const icu::Normalizer2* const normalizer_;
    bool spent_ = false;
    // Units fed so far: the position of the next unit.
    uint64_t fed_ = 0;

    // The segment held back, and the position of its first unit.
    icu::UnicodeString segment_;
    uint64_t segmentOrigin_ = 0;
    icu::UnicodeString normalized_;
    std::array<CachedUnit, 512> cache_{};
    // A high surrogate that ended a piece.
    bool highPending_ = false;
    uint16_t highUnit_ = 0;
    uint64_t highOrigin_ = 0;

    // Folding state over the normalised output: its last code point, where
    // the start of the text counts as a space (so leading white space goes),
    // and a space not written yet, since it is dropped at the end of the text.
    UChar32 last_ = ' ';
    bool spacePending_ = false;
    uint64_t spaceOrigin_ = 0;
};

TextNormalizer::TextNormalizer(Normalization normalization) : impl_(std::make_unique<Impl>(normalization)) {}

TextNormalizer::~TextNormalizer() = default;
TextNormalizer::TextNormalizer(TextNormalizer&&) noexcept = default;
TextNormalizer& TextNormalizer::operator=(TextNormalizer&&) noexcept = default;

void TextNormalizer::feed(const uint16_t* units, std::size_t count, std::vector<uint16_t>& out,
                          std::vector<uint64_t>* origins) {
    impl_->feed(units, count, out, origins);
}

void TextNormalizer::finish(std::vector<uint16_t>& out, std::vector<uint64_t>* origins) {
    impl_->finish(out, origins);
}

std::vector<uint16_t> normalizeText(Normalization normalization, const std::vector<uint16_t>& text) {
    std::vector<uint16_t> out;
    TextNormalizer normalizer(normalization);
    normalizer.feed(text.data(), text.size(), out);
    normalizer.finish(out);
    return out;
}

}  // namespace docindex::pipeline
