// The content decoder fed the same bytes in random pieces (empty ones too)
// must decide the same kind and encoding and give the same code units and
// byte offsets as when fed them whole, and as decodeContent; it never faults.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "content/ContentDecoder.h"

namespace {

using docindex::pipeline::ContentDecoder;
using docindex::pipeline::Encoding;
using docindex::pipeline::EncodingChoice;
using fuzzsupport::check;

struct Decoded {
    Encoding encoding = Encoding::Undecided;
    std::vector<uint16_t> units;
    std::vector<uint64_t> offsets;
};

// Pieces of 0 to `longest` bytes; pieces of 0 to 3 bytes often, so that
// sequences and the held-back head break everywhere.
Decoded decodeInPieces(EncodingChoice choice, const std::vector<uint8_t>& content, uint64_t seed) {
    fuzzsupport::SplitMix rng(seed);
    ContentDecoder decoder(choice);
    Decoded decoded;
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t longest = rng.below(3) == 0 ? 3 : 700;
        const std::size_t length = std::min<std::size_t>(content.size() - at, rng.below(longest + 1));
        // Each piece is its own allocation, so a read past it is caught.
        const std::vector<uint8_t> piece(content.begin() + static_cast<std::ptrdiff_t>(at),
                                         content.begin() + static_cast<std::ptrdiff_t>(at + length));
        decoder.feed(piece.data(), piece.size(), decoded.units, &decoded.offsets);
        at += length;
    }
    decoded.encoding = decoder.finish(decoded.units, &decoded.offsets);
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto choice = static_cast<EncodingChoice>(input.ConsumeIntegralInRange<int>(0, 5));
    const uint64_t seed = input.ConsumeIntegral<uint64_t>();
    const std::vector<uint8_t> content = input.ConsumeRemainingBytes<uint8_t>();

    Decoded once;
    {
        ContentDecoder decoder(choice);
        decoder.feed(content.data(), content.size(), once.units, &once.offsets);
        once.encoding = decoder.finish(once.units, &once.offsets);
    }
    std::vector<uint16_t> oneShot;
    const Encoding oneShotEncoding = docindex::pipeline::decodeContent(content.data(), content.size(), oneShot, choice);
    const Decoded pieces = decodeInPieces(choice, content, seed);

    check(once.encoding != Encoding::Undecided, "finish decides the encoding");
    check(oneShotEncoding == once.encoding, "decodeContent decides as one feed");
    check(pieces.encoding == once.encoding, "pieces decide as one feed");
    check(choice == EncodingChoice::Auto || choice == EncodingChoice::Binary || once.encoding != Encoding::Binary,
          "a forced text encoding never turns binary");
    if (once.encoding == Encoding::Binary) {
        check(oneShot.empty(), "a binary content decodes to no units");
        return 0;
    }
    check(oneShot == once.units, "decodeContent gives the units of one feed");
    check(pieces.units == once.units, "pieces give the units of one feed");
    check(pieces.offsets == once.offsets, "pieces give the offsets of one feed");
    check(once.offsets.size() == once.units.size(), "one offset per unit");
    for (std::size_t i = 0; i < once.offsets.size(); ++i) {
        check(once.offsets[i] < content.size(), "an offset lies inside the content");
        check(i == 0 || once.offsets[i - 1] <= once.offsets[i], "offsets never go back");
    }
    return 0;
}
