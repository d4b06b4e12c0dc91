// The text that registration and matching fingerprint: copies that differ only
// in form must normalise to the same units, different texts must not, and the
// units must not depend on how the text was fed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "content/TextNormalizer.h"

using docindex::pipeline::kDefaultNormalization;
using docindex::pipeline::Normalization;
using docindex::pipeline::normalizationName;
using docindex::pipeline::normalizationNamed;
using docindex::pipeline::normalizeText;
using docindex::pipeline::TextNormalizer;

namespace {

using Units = std::vector<uint16_t>;

Units units(std::u16string_view text) { return Units(text.begin(), text.end()); }

Units operator+(Units a, const Units& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Units standard(std::u16string_view text) { return normalizeText(Normalization::Standard, units(text)); }

struct Output {
    Units units;
    std::vector<uint64_t> origins;
};

// Feeds `text` in pieces of the given sizes, the rest in one last piece.
Output feedInPieces(Normalization normalization, const Units& text, const std::vector<std::size_t>& sizes) {
    TextNormalizer normalizer(normalization);
    Output output;
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        const std::size_t piece = std::min(size, text.size() - at);
        normalizer.feed(text.data() + at, piece, output.units, &output.origins);
        at += piece;
    }
    normalizer.feed(text.data() + at, text.size() - at, output.units, &output.origins);
    normalizer.finish(output.units, &output.origins);
    return output;
}

// One way of cutting a text into pieces, named for the failure message.
struct Split {
    std::string name;
    std::vector<std::size_t> sizes;
};

std::vector<Split> splitsOf(std::size_t length) {
    std::vector<Split> splits{{"one unit at a time", std::vector<std::size_t>(length, 1)}};
    for (std::size_t at = 0; at <= length; ++at) {
        splits.push_back({"two pieces at " + std::to_string(at), {at}});
    }
    std::mt19937 random(20240611);
    for (int round = 0; round < 50; ++round) {
        std::uniform_int_distribution<std::size_t> size(0, round < 25 ? 4 : 40);
        Split split{"random split " + std::to_string(round), {}};
        for (std::size_t total = 0; total < length;) {
            split.sizes.push_back(size(random));
            total += split.sizes.back();
        }
        splits.push_back(split);
    }
    return splits;
}

// A text that mixes everything a boundary can fall inside: ASCII followed by
// combining marks (out of canonical order too), precomposed letters, Hangul
// jamo that compose into a syllable, astral characters, ligatures and
// compatibility forms, white space and punctuation of every kind, and
// unpaired surrogates in the middle and at the end.
Units mixedText() {
    return units(u"  \tThe Cafe\u0301 \u201Cnaï\u0308ve\u201D \u2014 STRASSE\r\n\r\n")
         + units(u"a\u0323\u0301\u0307 o\u0302\u0300 \u1100\u1161\u11A8\u1100\u1161 \uAC00\u11A8 ")
         + units(u"\U0001D400\U0001F600 \uFB01nal \uFF21\uFF22 x\u00AD-\u2013--y \u2022 \u3000")
         + Units{0xD800, 'q', 0xDC00, 0xDC00, 0xD83D, 0x0301, 'e', 0x0301}
         + units(u"\u00A8 end \u00C5\u030A") + Units{0xDBFF};
}

bool wellFormed(const Units& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            ++i;
        } else if (U16_IS_SURROGATE(text[i])) {
            return false;
        }
    }
    return true;
}

TEST(TextNormalizer, NamesAreFixedForManifests) {
    EXPECT_STREQ(normalizationName(Normalization::None), "none");
    EXPECT_STREQ(normalizationName(Normalization::Standard), "nfkc-cf-v1");
    for (const auto normalization : {Normalization::None, Normalization::Standard}) {
        EXPECT_EQ(normalizationNamed(normalizationName(normalization)), normalization);
    }
    for (const char* unknown : {"", "NFKC-CF-V1", "nfkc-cf-v2", "nfkc-cf", "standard"}) {
        EXPECT_EQ(normalizationNamed(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(kDefaultNormalization, Normalization::Standard);
}

// Each group lists forms of one text and the normalised text they all give.
TEST(TextNormalizer, CopiesThatDifferInFormAgree) {
    struct Group {
        const char* rule;
        std::u16string expected;
        std::vector<std::u16string> forms;
    };
    const std::vector<Group> groups = {
        {"line endings, wrapping, indentation",
         u"first line second line",
         {u"First line\nsecond line\n", u"First line\r\nsecond line\r\n", u"First\nline second\n  line",
          u"\t\tFirst line\n    second\tline  ", u"first\fline\vsecond\u0085line\u2028\u2029",
          u"first\u00A0line\u3000second\u2003line\u1680"}},
        {"only white space", u"", {u"", u" \t\r\n", u"\u00A0\u2028"}},
        {"leading and trailing space", u"text", {u"  \r\n text \t\n", u"\u00A0text\u3000", u"text"}},
        {"full case folding", u"strasse", {u"STRASSE", u"Stra\u00DFe", u"stra\u1E9Ee"}},
        {"non-ASCII case", u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C3",
         {u"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", u"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"}},
        {"fullwidth and mathematical forms", u"abc123", {u"\uFF21\uFF22\uFF23\uFF11\uFF12\uFF13",
                                                          u"\U0001D400\U0001D41B\U0001D41C123"}},
        {"ligatures", u"final flow", {u"\uFB01nal \uFB02ow", u"FINAL FLOW"}},
        {"composed and decomposed letters", u"caf\u00E9 \uAC01",
         {u"cafe\u0301 \u1100\u1161\u11A8", u"CAF\u00C9 \uAC00\u11A8", u"Cafe\u0301 \uAC01"}},
        {"quotes", u"\"it's\" 'so'",
         {u"\u201CIt\u2019s\u201D \u2018so\u2019", u"\u00ABit`s\u00BB \u201Aso\u201B",
          u"\u201Eit\u2032s\u201F \u2035so\u2032", u"\u2033it's\u2036 'so'", u"\uFF02it\uFF07s\uFF02 'so'"}},
        {"dashes, and a run of them as one", u"a-b",
         {u"a\u2014b", u"a--b", u"a---b", u"a\u2013b", u"a\u2010b", u"a\u2011b", u"a\u2012b", u"a\u2015b",
          u"a\u2212b", u"a\u207Bb", u"a\u2E3Ab", u"a\u2E3Bb", u"a\uFE58b", u"a\uFE63b", u"a\uFF0Db",
          u"a-\u2014-\u2013b", u"a\u00AD-b"}},
        {"bullets", u"* item * item",
         {u"\u2022 item \u25E6 item", u"* item\n\u25CF item", u"\u2023 item \u2043 item",
          u"\u2219 item \u25A0 item", u"\u25A1 item \u25AA item", u"\u25AB item * item"}},
        {"soft hyphen and other invisibles", u"hyphenation",
         {u"hyphen\u00ADation", u"hy\u00ADphen\u00ADa\u00ADtion", u"hyphen\u200Bation", u"hyphen\u2060ation"}},
    };
    for (const auto& group : groups) {
        for (const auto& form : group.forms) {
            EXPECT_EQ(standard(form), units(group.expected))
                << group.rule << ": form " << testing::PrintToString(units(form));
        }
    }
}

TEST(TextNormalizer, DifferentTextsStayDifferent) {
    const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
        {u"resume", u"r\u00E9sum\u00E9"},         // accents are kept
        {u"co-operate", u"cooperate"},            // a hyphen is not dropped
        {u"a b", u"ab"},                          // nor is a space between words
        {u"it's", u"its"},
        {u"'quoted'", u"\"quoted\""},             // single and double quotes differ
        {u"a-b", u"a*b"},
        {u"a - - b", u"a - b"},                   // only adjacent hyphens are one
        {u"a\u301Cb", u"a-b"},                    // the wave dash is a tilde
        {u"1.5", u"15"},
        {u"\u00E6", u"ae"},
        {u"\u0131", u"i"},                        // dotless i is its own letter
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_NE(standard(a), standard(b)) << testing::PrintToString(units(a));
    }
}

// Whatever else Unicode (as of 15.0) calls a dash becomes a hyphen, except the
// wave dashes; whatever it calls white space separates words like a space.
TEST(TextNormalizer, EveryDashAndEverySpaceOfUnicodeIsFolded) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        UVersionInfo age;
        u_charAge(c, age);
        if (age[0] > 15 || (age[0] == 0 && age[1] == 0)) {
            continue;
        }
        const bool dash = u_hasBinaryProperty(c, UCHAR_DASH) || u_charType(c) == U_DASH_PUNCTUATION;
        const bool wave = c == 0x2053 || c == 0x301C || c == 0x3030;
        if (!(dash && !wave) && !u_isUWhiteSpace(c)) {
            continue;
        }
        icu::UnicodeString text(u"a");
        text.append(c).append(u'b');
        const Units normalized =
            normalizeText(Normalization::Standard, Units(text.getBuffer(), text.getBuffer() + text.length()));
        EXPECT_EQ(normalized, units(dash ? u"a-b" : u"a b")) << "U+" << std::hex << c;
    }
}

Units icuNormalization(const Units& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* icu = icu::Normalizer2::getNFKCCasefoldInstance(status);
    const icu::UnicodeString whole = icu->normalize(
        icu::UnicodeString(reinterpret_cast<const char16_t*>(text.data()), static_cast<int32_t>(text.size())), status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return Units(whole.getBuffer(), whole.getBuffer() + whole.length());
}

// Every character from `first` to `last`, each twice in a row (the second
// time, a normalisation remembered is used), except those whose punctuation
// or white space the normaliser folds, alone or as a hyphen after a hyphen:
// what is left ICU normalises alone.
Units sweep(UChar32 first, UChar32 last) {
    Units text;
    for (UChar32 c = first; c <= last; ++c) {
        if (U_IS_SURROGATE(c)) {
            continue;
        }
        Units one;
        if (c < 0x10000) {
            one.push_back(static_cast<uint16_t>(c));
        } else {
            one = {U16_LEAD(c), U16_TRAIL(c)};
        }
        const Units normalized = icuNormalization(one);
        const bool hyphen = !normalized.empty() && (normalized.front() == '-' || normalized.back() == '-');
        if (normalizeText(Normalization::Standard, one) == normalized && !hyphen) {
            text.insert(text.end(), one.begin(), one.end());
            text.insert(text.end(), one.begin(), one.end());
        }
    }
    return text;
}

// Where there is no punctuation or white space to fold, the result is ICU's
// own normalisation of the whole text: cutting it at boundaries, and
// remembering how single characters normalise, change nothing.
TEST(TextNormalizer, SegmentsJoinToTheWholeTextsNormalization) {
    const std::vector<std::pair<const char*, Units>> texts = {
        {"combining sequences, jamo, expansions",
         units(u"\u01C4e\u0301\u0323x\u1100\u1161\u11A8\u1100\u1161A\u030A\U0001D400\uFB01\u00DFA\u0323\u0307"
               u"\u1E9Bq\u0307\u0323\u0F73\u0344\u0958\uFF76\uFF9E\u3131\u0301\u0301\u0301")},
        {"every character of the BMP", sweep(0x80, 0xFFFF)},
        {"every character of plane 1", sweep(0x10000, 0x1FFFF)},
    };
    for (const auto& [what, text] : texts) {
        EXPECT_EQ(normalizeText(Normalization::Standard, text), icuNormalization(text)) << what;
    }
}

TEST(TextNormalizer, PiecesOfAnySizeGiveTheWholeTextsUnits) {
    const Units text = mixedText();
    const Output whole = feedInPieces(Normalization::Standard, text, {});
    EXPECT_EQ(whole.units, normalizeText(Normalization::Standard, text));
    EXPECT_TRUE(wellFormed(whole.units));
    ASSERT_EQ(whole.origins.size(), whole.units.size());
    for (const auto& split : splitsOf(text.size())) {
        const Output pieces = feedInPieces(Normalization::Standard, text, split.sizes);
        EXPECT_EQ(pieces.units, whole.units) << split.name;
        EXPECT_EQ(pieces.origins, whole.origins) << split.name;
    }
}

// The folding rules on ASCII alone, one unit after the other: small letters,
// white space one space and none at either end, a run of hyphens one, the
// grave accent a quote.
Units asciiModel(const Units& text) {
    Units out;
    bool pendingSpace = false;
    uint16_t last = ' ';
    for (const uint16_t unit : text) {
        uint16_t c = unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit - 'A' + 'a') : unit;
        c = unit >= '\t' && unit <= '\r' ? ' ' : unit == '`' ? '\'' : c;
        if (c == last && (c == ' ' || c == '-')) {
            continue;
        }
        last = c;
        if (c == ' ') {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        out.push_back(c);
    }
    return out;
}

// ASCII is folded eight units at a time when no space or hyphen in them
// repeats the one before, and unit by unit otherwise; the origins are always
// taken unit by unit. Repeats at every place of a block (its first unit
// beside the block before, or the text before the run), runs of every
// length, and units outside ASCII (a letter, a combining mark joining the
// letter before, an astral character whose low 16 bits are a hyphen's) ending
// runs at every place: the units are those of the rules, with and without
// origins, fed whole or in pieces.
TEST(TextNormalizer, AsciiRunsFoldAsTheRulesSayAtEveryPlaceOfABlock) {
    std::mt19937 random(31337);
    const std::u16string_view alphabet = u"aaaaaaBbbbxyzZQ      --\t\n\r`.,09\x01\x7F";
    const Units interruptions[] = {{}, units(u"\u00E9"), units(u"\u0301"), units(u"\U0001002D"), units(u"\u2014")};
    for (int round = 0; round < 400; ++round) {
        Units text;
        const std::size_t length = 1 + random() % (round < 200 ? 40 : 300);
        for (std::size_t k = 0; k < length; ++k) {
            text.push_back(alphabet[random() % alphabet.size()]);
        }
        // A repeat placed at a chosen offset from the start of the run.
        const std::size_t at = random() % length;
        text[at] = round % 2 == 0 ? ' ' : '-';
        if (at > 0) {
            text[at - 1] = text[at];
        }
        const Units& interruption = interruptions[round % 5];
        // After an interruption the run starts with a repeat of its own.
        const Units pair(2, round % 2 == 0 ? ' ' : '-');
        const Units whole = interruption.empty() ? text : text + interruption + pair + text;
        const Units expected = normalizeText(Normalization::Standard, whole);
        if (interruption.empty()) {
            EXPECT_EQ(expected, asciiModel(whole)) << "round " << round;
        }
        const Output withOrigins = feedInPieces(Normalization::Standard, whole, {});
        EXPECT_EQ(withOrigins.units, expected) << "round " << round;
        std::vector<std::size_t> sizes;
        for (std::size_t total = 0; total < whole.size(); total += sizes.back()) {
            sizes.push_back(1 + random() % 20);
        }
        EXPECT_EQ(feedInPieces(Normalization::Standard, whole, sizes).units, expected) << "round " << round;
        TextNormalizer pieces(Normalization::Standard);
        Units out;
        for (std::size_t at = 0, k = 0; at < whole.size(); at += sizes[k++]) {
            pieces.feed(whole.data() + at, std::min(sizes[k], whole.size() - at), out);
        }
        pieces.finish(out);
        EXPECT_EQ(out, expected) << "round " << round;
    }
}

TEST(TextNormalizer, OriginsPointAtTheInputUnit) {
    struct Case {
        const char* what;
        Units text;
        Units expected;
        std::vector<uint64_t> origins;
    };
    const std::vector<Case> cases = {
        {"a white space run: its first unit", units(u" A\r\n \tb "), units(u"a b"), {1, 2, 6}},
        {"a combining sequence: its letter", units(u"xe\u0301\u0323y"), units(u"x\u1EB9\u0301y"), {0, 1, 1, 4}},
        {"an expansion: its one character", units(u"\uFB01\u00DF!"), units(u"fiss!"), {0, 0, 1, 1, 2}},
        {"a removed unit leaves no output", units(u"a\u00ADb"), units(u"ab"), {0, 2}},
        {"a run of hyphens: its first", units(u"a\u2014--b"), units(u"a-b"), {0, 1, 4}},
        {"astral characters, both units", units(u"\U0001F600\U0001D400b"), units(u"\U0001F600ab"),
         {0, 0, 2, 4}},
        {"Hangul jamo: the first", units(u"\u1100\u1161\u11A8."), units(u"\uAC01."), {0, 3}},
        {"unpaired surrogates", Units{'a', 0xDC00, 0xD800, 'b', 0xD800}, Units{'a', 0xFFFD, 0xFFFD, 'b', 0xFFFD},
         {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        const Output output = feedInPieces(Normalization::Standard, c.text, std::vector<std::size_t>(c.text.size(), 1));
        EXPECT_EQ(output.units, c.expected) << c.what;
        EXPECT_EQ(output.origins, c.origins) << c.what;
    }
}

TEST(TextNormalizer, NonePassesUnitsThrough) {
    const Units text = mixedText();
    std::vector<uint64_t> identity(text.size());
    for (std::size_t i = 0; i < identity.size(); ++i) {
        identity[i] = i;
    }
    EXPECT_EQ(normalizeText(Normalization::None, text), text);
    for (const auto& split : splitsOf(text.size())) {
        const Output output = feedInPieces(Normalization::None, text, split.sizes);
        EXPECT_EQ(output.units, text) << split.name;
        EXPECT_EQ(output.origins, identity) << split.name;
    }
}

// A text with no normalisation boundary for long is not held back whole:
// output comes while it is fed, and is still the same whatever the pieces.
TEST(TextNormalizer, ALongRunOfCombiningMarksStaysBounded) {
    const std::size_t marks = 50000;
    const Units text = units(u"a") + Units(marks, 0x0301) + units(u"\u0323 b") + Units(marks, 0x0308);
    TextNormalizer normalizer(Normalization::Standard);
    Units out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        normalizer.feed(&text[i], 1, out);
        ASSERT_LE(i + 1 - out.size(), 8192u) << "held back after unit " << i;
    }
    normalizer.finish(out);
    EXPECT_EQ(out, normalizeText(Normalization::Standard, text));
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(1, 5000);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::size_t> sizes;
        for (std::size_t total = 0; total < text.size(); total += sizes.back()) {
            sizes.push_back(size(random));
        }
        EXPECT_EQ(feedInPieces(Normalization::Standard, text, sizes).units, out) << "round " << round;
    }
}

}  // namespace
