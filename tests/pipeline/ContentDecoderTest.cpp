// Which inputs are text, and their code units: registration and matching
// both decode with this, so a mistake here shows as a missed match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/ContentDecoder.h"

using docindex::pipeline::ContentDecoder;
using docindex::pipeline::decodeContent;
using docindex::pipeline::Encoding;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    Encoding encoding;
    std::vector<uint16_t> units;
};

std::vector<Case> cases() {
    using S = std::string;
    return {
        {"empty", "", Encoding::Utf8, {}},
        {"shorter than a byte order mark", "ab", Encoding::Utf8, {'a', 'b'}},
        {"UTF-8 mark dropped", S("\xEF\xBB\xBFok"), Encoding::Utf8, {'o', 'k'}},
        {"two, three and four bytes", S("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), Encoding::Utf8,
         {0x00E9, 0x20AC, 0xD83D, 0xDE00}},
        {"overlong form", S("a\xC0\x80"), Encoding::Binary, {}},
        {"encoded surrogate", S("\xED\xA0\x80"), Encoding::Binary, {}},
        {"past U+10FFFF", S("\xF4\x90\x80\x80"), Encoding::Binary, {}},
        {"stray continuation byte", S("a\x80z"), Encoding::Binary, {}},
        {"sequence cut off at the end", S("abc\xE2\x82"), Encoding::Binary, {}},
        {"NUL byte", S("ab\0cd", 5), Encoding::Binary, {}},
        {"UTF-16LE with mark", S("\xFF\xFE" "a\0\x3D\xD8\x00\xDE", 8), Encoding::Utf16LittleEndian,
         {'a', 0xD83D, 0xDE00}},
        {"UTF-16BE with mark, NUL allowed", S("\xFE\xFF\0a\0\0", 6), Encoding::Utf16BigEndian, {'a', 0}},
        {"UTF-16 with an odd byte count", S("\xFF\xFE" "a\0b", 5), Encoding::Binary, {}},
        {"UTF-16 without a mark is not text", S("a\0b\0", 4), Encoding::Binary, {}},
    };
}

TEST(ContentDecoder, WholeContents) {
    for (const auto& c : cases()) {
        std::vector<uint16_t> units;
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(decodeContent(data, c.bytes.size(), units), c.encoding) << c.name;
        EXPECT_EQ(units, c.units) << c.name;
    }
}

// Streamed input arrives in pieces that split byte order marks, UTF-8
// sequences and UTF-16 code units anywhere.
TEST(ContentDecoder, ByteByByteGivesTheSameAsWhole) {
    for (const auto& c : cases()) {
        ContentDecoder decoder;
        std::vector<uint16_t> units;
        for (const char byte : c.bytes) {
            const auto value = static_cast<unsigned char>(byte);
            decoder.feed(&value, 1, units);
        }
        const Encoding encoding = decoder.finish(units);
        EXPECT_EQ(encoding, c.encoding) << c.name;
        if (encoding != Encoding::Binary) {
            EXPECT_EQ(units, c.units) << c.name;
        }
    }
}

}  // namespace
