// The text normaliser fed the same code units in random pieces (empty ones
// too) must give what normalizeText gives for the whole text, with the same
// origins as one feed; its output is well-formed UTF-16 with white space
// folded; it never faults.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "content/TextNormalizer.h"

namespace {

using docindex::pipeline::Normalization;
using docindex::pipeline::TextNormalizer;
using fuzzsupport::check;

// Code units that exercise the rules: letters and marks that compose,
// Hangul parts, surrogate halves, compatibility forms, every kind of quote,
// dash, bullet and space, and ASCII.
constexpr uint16_t kInteresting[] = {
    'a',    'A',    'e',    ' ',    '\t',   '\n',   '-',    '"',    '\'',   '.',    0x00A0, 0x00AD, 0x00C5, 0x00DF,
    0x0130, 0x0301, 0x0308, 0x0327, 0x0345, 0x03A3, 0x03C2, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x1E9E, 0x2002, 0x200B,
    0x2010, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2032, 0x2033, 0x2212, 0x3000, 0xD800, 0xDBFF,
    0xDC00, 0xDFFF, 0xFB01, 0xFE0F, 0xFF21, 0xFFFD, 0xFFFF, 0x0000, 0x0085, 0x2028, 0x0F73, 0x0344, 0x1F3C, 0x0E33,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const Normalization normalization = input.ConsumeBool() ? Normalization::Standard : Normalization::None;
    const bool raw = input.ConsumeBool();
    const uint64_t seed = input.ConsumeIntegral<uint64_t>();
    std::vector<uint16_t> text;
    while (input.remaining_bytes() > 0) {
        if (raw) {
            text.push_back(input.ConsumeIntegral<uint16_t>());
        } else {
            text.push_back(kInteresting[input.ConsumeIntegral<uint8_t>() % (sizeof kInteresting / sizeof kInteresting[0])]);
        }
    }

    const std::vector<uint16_t> whole = docindex::pipeline::normalizeText(normalization, text);

    std::vector<uint16_t> once;
    std::vector<uint64_t> onceOrigins;
    {
        TextNormalizer normalizer(normalization);
        normalizer.feed(text.data(), text.size(), once, &onceOrigins);
        normalizer.finish(once, &onceOrigins);
    }
    std::vector<uint16_t> pieces;
    std::vector<uint64_t> pieceOrigins;
    {
        fuzzsupport::SplitMix rng(seed);
        TextNormalizer normalizer(normalization);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t longest = rng.below(3) == 0 ? 2 : 5000;
            const std::size_t length = std::min<std::size_t>(text.size() - at, rng.below(longest + 1));
            // Each piece is its own allocation, so a read past it is caught.
            const std::vector<uint16_t> piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                                              text.begin() + static_cast<std::ptrdiff_t>(at + length));
            normalizer.feed(piece.data(), piece.size(), pieces, &pieceOrigins);
            at += length;
        }
        normalizer.finish(pieces, &pieceOrigins);
        // Spent: nothing more comes out.
        const uint16_t more[] = {'x', 0x0301};
        normalizer.feed(more, 2, pieces, &pieceOrigins);
        normalizer.finish(pieces, &pieceOrigins);
    }

    check(once == whole, "one feed gives normalizeText's result");
    check(pieces == whole, "pieces give normalizeText's result");
    check(pieceOrigins == onceOrigins, "pieces give the origins of one feed");
    check(onceOrigins.size() == once.size(), "one origin per unit");
    for (std::size_t i = 0; i < onceOrigins.size(); ++i) {
        check(onceOrigins[i] < text.size(), "an origin lies inside the text");
        check(i == 0 || onceOrigins[i - 1] <= onceOrigins[i], "origins never go back");
    }
    if (normalization == Normalization::None) {
        check(whole == text, "no normalisation changes nothing");
        return 0;
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const uint16_t unit = whole[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            check(i + 1 < whole.size() && whole[i + 1] >= 0xDC00 && whole[i + 1] <= 0xDFFF,
                  "a high surrogate is followed by a low one");
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            check(i > 0 && whole[i - 1] >= 0xD800 && whole[i - 1] <= 0xDBFF, "a low surrogate follows a high one");
        }
        if (unit == ' ') {
            check(i > 0 && i + 1 < whole.size(), "no space at either end");
            check(whole[i + 1] != ' ', "no two spaces in a row");
        }
    }
    return 0;
}
