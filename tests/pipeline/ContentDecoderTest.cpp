// Which inputs are text, and their code units: registration and matching
// both decode with this, so a mistake here shows as a missed match.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "content/ContentDecoder.h"

using docindex::pipeline::ContentDecoder;
using docindex::pipeline::decodeContent;
using docindex::pipeline::Encoding;
using docindex::pipeline::EncodingChoice;
using docindex::pipeline::encodingChoiceName;
using docindex::pipeline::encodingChoiceNamed;
using docindex::pipeline::encodingName;

namespace {

using S = std::string;
using Units = std::vector<uint16_t>;

// The units of bytes that each stand for themselves (ASCII and Latin-1
// letters, read as 8-bit text).
Units widened(const S& bytes) {
    Units units;
    for (const char byte : bytes) {
        // Going through unsigned char keeps bytes from 0x80 up in range: where char is signed,
        // '\xE9' converted straight to uint16_t would become 0xFFE9 instead of 0x00E9.
        units.push_back(static_cast<unsigned char>(byte));
    }
    return units;
}

// Adds no byte order mark and checks nothing, so a row can ask for unpaired surrogates or NUL
// units simply by listing them. Example: 0x20AC gives the bytes AC 20 when little is true and 20
// AC when it is false.
S utf16(const Units& units, bool little) {
    S bytes;
    for (const uint16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        // The braces matter: S{low, high} is a string of these two characters, while S(low, high)
        // would mean low copies of high.
        bytes += little ? S{low, high} : S{high, low};
    }
    return bytes;
}

// Takes its left side by value, so the rows that write licence + Units{...} extend a copy and the
// shared licence units stay as they are for the rows after them.
Units operator+(Units a, const Units& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Longer than the 512 bytes held back to recognise UTF-16 without a mark.
const S kLicence =
    "This program is free software; you can redistribute it and/or modify\n"
    "it under the terms of the licence as published by its authors; either\n"
    "version 2 of the licence, or (at your option) any later version.\n\n"
    "This program is distributed in the hope that it will be useful,\n"
    "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
    "licence for more details.\n\n"
    "You should have received a copy of the licence along with this\n"
    "program; if not, write to the authors.\n";

// The generator is local and has a fixed seed, so each call with the same arguments returns the
// same bytes and a failing row can be repeated. Without NUL, zero bytes are skipped and further
// ones drawn, so the result still has exactly count bytes.
S randomBytes(std::size_t count, bool withNul) {
    std::mt19937 random(7);
    S bytes;
    while (bytes.size() < count) {
        const char byte = static_cast<char>(random() & 0xFF);
        if (byte != 0 || withNul) {
            bytes += byte;
        }
    }
    return bytes;
}

// A 64-bit ELF file header: the magic, then mostly zeros and small numbers.
S elfHeader() {
    // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
    // the E of ELF is one. The four parts add up to 7 + 9 + 24 + 24 = 64 bytes, an even number, so
    // an odd length cannot be what makes this content binary.
    S bytes("\x7F" "ELF\x02\x01\x01", 7);
    bytes += S(9, '\0');
    // The length has to be given: built from the literal alone, the string would end at the first
    // zero byte, after \x02.
    bytes += S("\x02\0\x3E\0\x01\0\0\0\x40\x10\x40\0\0\0\0\0\x40\0\0\0\0\0\0\0", 24);
    bytes += S(24, '\0');
    return bytes;
}

// The numbers 1 to 255 as little-endian units, 510 bytes in all. Each high byte is zero, just as
// in Latin text stored as UTF-16LE, so that pattern of zeros alone must not be enough to call
// content text.
S sixteenBitTable() {
    Units numbers;
    // Starts at 1 so that the table holds no NUL unit, which would be a reason of its own to
    // refuse it.
    for (uint16_t n = 1; n < 256; ++n) {
        numbers.push_back(n);
    }
    return utf16(numbers, true);
}

// One input with the result it must give. The rows of cases() are filled by position, so the order
// of the fields must not change. For binary content units stays empty, and WholeContents does
// compare it.
struct Case {
    const char* name;
    S bytes;
    Encoding encoding;
    Units units;
    // Rows that end before this field get Auto, where the decoder has to find the encoding itself.
    EncodingChoice choice = EncodingChoice::Auto;
};

std::vector<Case> cases() {
    const Units licence = widened(kLicence);
    // U+20AC is here because neither of its bytes, 20 and AC, is zero: recognition that wanted a
    // zero byte in every unit would refuse the unmarked rows built from this text.
    const Units hello = {'H', 0xE9, 'l', 'l', 'o', ',', ' ', 0x20AC, '\r', '\n'};
    // Bytes that include a zero are given with their length, since the string would otherwise stop
    // there. A traced row, the broken pieces under forced UTF-8: C0 and 80 give one U+FFFD each,
    // E2 82 gives one because it is a valid start that z cuts short, ED A0 80 gives three because
    // A0 may not follow ED, and the unfinished F0 9F 98 at the end gives one.
    return {
        {"empty", "", Encoding::Utf8, {}},
        {"shorter than a byte order mark", "ab", Encoding::Utf8, {'a', 'b'}},
        {"UTF-8 mark dropped", S("\xEF\xBB\xBFok"), Encoding::Utf8, {'o', 'k'}},
        {"two, three and four bytes", S("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), Encoding::Utf8,
         {0x00E9, 0x20AC, 0xD83D, 0xDE00}},
        {"UTF-8 past the held-back head", kLicence + "\xC3\xA9", Encoding::Utf8, licence + Units{0xE9}},
        {"layout controls are text", S("a\tb\nc\x0B\x0C\r\x1B[0m"), Encoding::Utf8, widened("a\tb\nc\x0B\x0C\r\x1B[0m")},

        // Not UTF-8: from the first broken sequence on, Windows-1252. Where
        // the switch happens shows that each form below is refused as UTF-8.
        {"overlong form", S("a\xC0\x80"), Encoding::Windows1252, {'a', 0xC0, 0x20AC}},
        {"overlong three-byte slash", S("\xE0\x80\xAF"), Encoding::Windows1252, {0xE0, 0x20AC, 0xAF}},
        {"overlong four-byte form", S("\xF0\x8F\xBF\xBF"), Encoding::Windows1252, {0xF0, 0x8F, 0xBF, 0xBF}},
        {"encoded surrogate", S("\xED\xA0\x80"), Encoding::Windows1252, {0xED, 0xA0, 0x20AC}},
        {"past U+10FFFF", S("\xF4\x90\x80\x80"), Encoding::Windows1252, {0xF4, 0x0090, 0x20AC, 0x20AC}},
        {"stray continuation byte", S("a\x80z"), Encoding::Windows1252, {'a', 0x20AC, 'z'}},
        {"sequence cut off at the end", S("abc\xE2\x82"), Encoding::Windows1252, {'a', 'b', 'c', 0xE2, 0x201A}},
        {"Latin-1 letter that starts a UTF-8 pair", S("Stra\xDF" "e"), Encoding::Windows1252,
         {'S', 't', 'r', 'a', 0xDF, 'e'}},
        {"sequence broken by ASCII", S("\xE2\x82z"), Encoding::Windows1252, {0xE2, 0x201A, 'z'}},
        {"a Latin-1 line before a licence", "Ren\xE9 M\xFCller\n" + kLicence, Encoding::Windows1252,
         widened("Ren\xE9 M\xFCller\n" + kLicence)},
        {"UTF-8, then Latin-1 to the end", S("caf\xC3\xA9 na\xEFve caf\xC3\xA9"), Encoding::Windows1252,
         {'c', 'a', 'f', 0xE9, ' ', 'n', 'a', 0xEF, 'v', 'e', ' ', 'c', 'a', 'f', 0xC3, 0xA9}},
        {"Windows-1252 punctuation, undefined bytes as C1", S("\x93q\x94\x85\x81\x8D\x8F\x90\x9D\x9F"),
         Encoding::Windows1252, {0x201C, 'q', 0x201D, 0x2026, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x178}},

        {"NUL byte", S("ab\0cd", 5), Encoding::Binary, {}},
        {"NUL byte between letters", S("\xC3\xA9\0\xC3\xA9", 5), Encoding::Binary, {}},
        {"NUL byte in Windows-1252", S("\xE9t\xE9\0", 4), Encoding::Binary, {}},
        // More than one control byte in 32, over the whole content.
        {"one control byte in 32", S(31, 'a') + "\x01", Encoding::Utf8, widened(S(31, 'a') + "\x01")},
        {"one control byte in 31", S(12, 'a') + "\x7F" + S(18, 'a'), Encoding::Binary, {}},
        {"controls early, diluted later", S("\x01\x02") + kLicence, Encoding::Utf8, widened("\x01\x02" + kLicence)},
        {"controls in Windows-1252", S("\xE9\x01\x02\x03\x04\x05\x06\x07"), Encoding::Binary, {}},

        {"UTF-16LE with mark", S("\xFF\xFE" "a\0\x3D\xD8\x00\xDE", 8), Encoding::Utf16LittleEndian,
         {'a', 0xD83D, 0xDE00}},
        {"UTF-16BE with mark, NUL allowed", S("\xFE\xFF\0a\0\0", 6), Encoding::Utf16BigEndian, {'a', 0}},
        {"UTF-16 with an odd byte count", S("\xFF\xFE" "a\0b", 5), Encoding::Binary, {}},
        // Was binary until UTF-16 was recognised without a mark.
        {"UTF-16LE without a mark, two units", S("a\0b\0", 4), Encoding::Utf16LittleEndian, {'a', 'b'}},
        {"UTF-16LE without a mark", utf16(hello, true), Encoding::Utf16LittleEndian, hello},
        {"UTF-16BE without a mark", utf16(hello, false), Encoding::Utf16BigEndian, hello},
        {"UTF-16LE without a mark, a licence", utf16(licence + Units{0xD83D, 0xDE00}, true),
         Encoding::Utf16LittleEndian, licence + Units{0xD83D, 0xDE00}},
        {"unmarked UTF-16, odd byte count", utf16(hello, true) + "x", Encoding::Binary, {}},
        {"unmarked UTF-16, unpaired surrogate after the head", utf16(licence + Units{0xDE00, 'a'}, false),
         Encoding::Binary, {}},
        {"unmarked UTF-16, high surrogate at the end", utf16(licence + Units{0xD83D}, true), Encoding::Binary, {}},
        {"unmarked UTF-16, NUL unit after the head", utf16(licence + Units{0, 'a'}, true), Encoding::Binary, {}},

        // Binary that must not pass for UTF-16 (or for text at all).
        {"ELF header", elfHeader(), Encoding::Binary, {}},
        {"PNG header", S("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x01\0\0\0\0\xC8\x08\x06\0\0\0", 29), Encoding::Binary, {}},
        {"UTF-32LE text", S("H\0\0\0e\0\0\0l\0\0\0l\0\0\0o\0\0\0 \0\0\0w\0\0\0o\0\0\0r\0\0\0l\0\0\0d\0\0\0", 44),
         Encoding::Binary, {}},
        {"16-bit numbers", sixteenBitTable(), Encoding::Binary, {}},
        {"16-bit units with zeros on both sides", utf16(widened(S(8, 'a')) + Units{0x0100, 'b', 0x0200, 'c'}, true),
         Encoding::Binary, {}},
        {"random bytes", randomBytes(4096, true), Encoding::Binary, {}},
        {"random bytes without NUL", randomBytes(4096, false), Encoding::Binary, {}},
        {"three bytes", S("a\0b", 3), Encoding::Binary, {}},

        // Forced choices decode with that encoding only.
        {"forced UTF-8: mark dropped", S("\xEF\xBB\xBFok"), Encoding::Utf8, {'o', 'k'}, EncodingChoice::Utf8},
        {"forced UTF-8: one U+FFFD per broken piece", S("a\xC0\x80\xE2\x82z\xED\xA0\x80\xF0\x9F\x98"), Encoding::Utf8,
         {'a', 0xFFFD, 0xFFFD, 0xFFFD, 'z', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, EncodingChoice::Utf8},
        {"forced UTF-8: NUL and controls", S("a\0\x01\x02", 4), Encoding::Utf8, {'a', 0, 1, 2}, EncodingChoice::Utf8},
        {"forced UTF-8 on UTF-16", S("\xFF\xFE" "a\0", 4), Encoding::Utf8, {0xFFFD, 0xFFFD, 'a', 0},
         EncodingChoice::Utf8},
        {"forced UTF-16LE: mark dropped", S("\xFF\xFE" "a\0", 4), Encoding::Utf16LittleEndian, {'a'},
         EncodingChoice::Utf16LittleEndian},
        {"forced UTF-16LE: the other mark kept", S("\xFE\xFF" "a\0", 4), Encoding::Utf16LittleEndian, {0xFFFE, 'a'},
         EncodingChoice::Utf16LittleEndian},
        {"forced UTF-16LE: any script, odd byte as U+FFFD", S("\x1F\x04\x40\x04\0\0\xDE", 7),
         Encoding::Utf16LittleEndian, {0x041F, 0x0440, 0, 0xFFFD}, EncodingChoice::Utf16LittleEndian},
        {"forced UTF-16BE: unpaired surrogate kept", S("\xFE\xFF\xDC\0\0a", 6), Encoding::Utf16BigEndian,
         {0xDC00, 'a'}, EncodingChoice::Utf16BigEndian},
        {"forced UTF-16BE on ASCII", "ab", Encoding::Utf16BigEndian, {0x6162}, EncodingChoice::Utf16BigEndian},
        {"forced Windows-1252: UTF-8 read byte by byte", S("\xEF\xBB\xBF\xC3\xA9\x80\0", 7), Encoding::Windows1252,
         {0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0x20AC, 0}, EncodingChoice::Windows1252},
        {"forced binary", "plain text", Encoding::Binary, {}, EncodingChoice::Binary},
    };
}

// What one run of the decoder produced. offsets runs parallel to units, with one entry for each
// unit, so the two halves of a surrogate pair have an entry each.
struct Decoded {
    Encoding encoding;
    Units units;
    std::vector<uint64_t> offsets;
};

// Feeds the content in pieces that end at the given offsets (then the rest).
Decoded decodeInPieces(const Case& c, const std::vector<std::size_t>& ends) {
    // A new decoder for every call, because it carries state from one feed to the next. Of the
    // case only choice and bytes are read here, so callers may put anything in the expected
    // encoding and units.
    ContentDecoder decoder(c.choice);
    Decoded decoded;
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    std::size_t at = 0;
    for (const std::size_t end : ends) {
        // The ends must ascend and stay within the content, or the unsigned end - at would wrap
        // round to a huge length. Equal neighbours, or a first end of 0, are allowed and feed an
        // empty piece.
        decoder.feed(data + at, end - at, decoded.units, &decoded.offsets);
        at = end;
    }
    // With no ends at all this is the only feed and passes the whole content at once.
    decoder.feed(data + at, c.bytes.size() - at, decoded.units, &decoded.offsets);
    // Has to come after the last feed: only here does the decoder learn that no more bytes follow,
    // so a sequence cut off at the end is settled now. That is why it also takes the units and
    // offsets.
    decoded.encoding = decoder.finish(decoded.units, &decoded.offsets);
    return decoded;
}

TEST(ContentDecoder, WholeContents) {
    for (const auto& c : cases()) {
        Units units;
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(decodeContent(data, c.bytes.size(), units, c.choice), c.encoding) << c.name;
        // Compared for binary rows too: decodeContent must leave units empty for them.
        EXPECT_EQ(units, c.units) << c.name;
    }
}

// Streamed input arrives in pieces that split byte order marks, the held-back
// head, UTF-8 sequences and UTF-16 code units anywhere; the kind, the units
// and their offsets must not depend on it.
TEST(ContentDecoder, PiecesGiveTheSameAsWhole) {
    std::mt19937 random(2024);
    for (const auto& c : cases()) {
        // The cases list no offsets, so those of a single feed serve as the reference for every
        // split below.
        const Decoded whole = decodeInPieces(c, {});
        EXPECT_EQ(whole.encoding, c.encoding) << c.name;
        std::vector<std::vector<std::size_t>> splits;
        std::vector<std::size_t> everyByte;
        // Ends at 1 to size - 1, so each piece is one byte, the last one coming from the closing
        // feed. Contents of no or one byte get an empty list and are fed whole.
        for (std::size_t end = 1; end < c.bytes.size(); ++end) {
            everyByte.push_back(end);
        }
        splits.push_back(everyByte);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> ends;
            // Steps of 0 to 699 bytes let cuts fall on either side of the 512 held-back bytes in
            // the longer contents. A step of 0 repeats an end and so feeds an empty piece; the
            // loop still finishes because each step is drawn anew.
            for (std::size_t end = random() % 700; end < c.bytes.size(); end += random() % 700) {
                ends.push_back(end);
            }
            splits.push_back(ends);
        }
        for (const auto& ends : splits) {
            const Decoded pieces = decodeInPieces(c, ends);
            ASSERT_EQ(pieces.encoding, c.encoding) << c.name << " in " << ends.size() + 1 << " pieces";
            // For binary content only the kind is compared; this test asks nothing of the units
            // and offsets gathered along the way.
            if (c.encoding != Encoding::Binary) {
                ASSERT_EQ(pieces.units, c.units) << c.name << " in " << ends.size() + 1 << " pieces";
                ASSERT_EQ(pieces.offsets, whole.offsets) << c.name << " in " << ends.size() + 1 << " pieces";
            }
        }
    }
}

// Each unit's offset is that of its character's first byte: past a dropped
// mark, across multi-byte sequences, both halves of a surrogate pair alike.
TEST(ContentDecoder, OffsetsOfCharacters) {
    // Traced for the first row: the mark fills bytes 0 to 2, a is at 3, the two-byte letter at 4,
    // the four-byte character at 6 with two units and so 6 twice, the three-byte one at 10 and z
    // at 13. In the last row the odd final byte still gives a unit, at offset 6.
    const struct {
        const char* name;
        S bytes;
        EncodingChoice choice;
        std::vector<uint64_t> offsets;
    } offsetCases[] = {
        {"UTF-8 with mark", S("\xEF\xBB\xBF" "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xACz"), EncodingChoice::Auto,
         {3, 4, 6, 6, 10, 13}},
        {"UTF-8 turning Windows-1252", S("\xC3\xA9\xE2\x82z\xE9"), EncodingChoice::Auto, {0, 2, 3, 4, 5}},
        {"UTF-16LE with mark", S("\xFF\xFE" "a\0\x3D\xD8\x00\xDE" "b\0", 10), EncodingChoice::Auto, {2, 4, 4, 8}},
        {"UTF-16BE without mark", S("\0a\xD8\x3D\xDE\x01\0b\0c", 10), EncodingChoice::Auto, {0, 2, 2, 6, 8}},
        {"Latin-1 after the head", S(600, 'a') + "\xE9", EncodingChoice::Auto, {}},
        {"forced UTF-8, broken pieces", S("a\xE2\x82z\x80"), EncodingChoice::Utf8, {0, 1, 3, 4}},
        {"forced UTF-16BE, unpaired surrogates", S("\xD8\x3D\xD8\x3D\xDE\x00" "a", 7), EncodingChoice::Utf16BigEndian,
         {0, 2, 2, 6}},
    };
    for (const auto& c : offsetCases) {
        std::vector<uint64_t> expected = c.offsets;
        // An empty list stands for one unit per byte: the row with 600 letters and \xE9 expects
        // the offsets 0 to 600.
        if (expected.empty()) {
            for (uint64_t at = 0; at < c.bytes.size(); ++at) {
                expected.push_back(at);
            }
        }
        // Undecided and the empty units only fill the fields of Case; decodeInPieces does not look
        // at them.
        const Decoded decoded = decodeInPieces({c.name, c.bytes, Encoding::Undecided, {}, c.choice}, {});
        EXPECT_NE(decoded.encoding, Encoding::Binary) << c.name;
        EXPECT_EQ(decoded.offsets, expected) << c.name;
        EXPECT_EQ(decoded.offsets.size(), decoded.units.size()) << c.name;
    }
}

// Runs of ASCII are taken 16 bytes at a time. Every byte value below 0x80 and
// a two-byte UTF-8 letter at every place of a block, past the held-back head
// and in pieces split just before and after it: ASCII and the letter decode
// to their own units, NUL makes the content binary, and the controls that
// count against text are still counted (one in 32 bytes is too many).
TEST(ContentDecoder, EveryAsciiByteAtEveryPlaceOfABlock) {
    // 40 places in a row cover every position within a 16-byte block at least twice, wherever the
    // blocks happen to begin.
    for (std::size_t place = 0; place < 40; ++place) {
        // From 520 to 559, past the 512 bytes of the head. At least 540 bytes follow in the text
        // of 1100, so ASCII runs continue well beyond the tested byte.
        const std::size_t at = 520 + place;
        for (int byte = 0; byte < 0x80; ++byte) {
            S bytes(1100, 'w');
            bytes[at] = static_cast<char>(byte);
            const Units expected = widened(bytes);
            // A single control byte does not tip the balance, as 1 * 32 is far below 1100. Only
            // NUL makes the content binary, whatever the proportion.
            const Encoding encoding = byte == 0 ? Encoding::Binary : Encoding::Utf8;
            const Decoded whole = decodeInPieces({"", bytes, encoding, expected, EncodingChoice::Auto}, {});
            ASSERT_EQ(whole.encoding, encoding) << "byte " << byte << " at " << at;
            // The two ends feed the tested byte as a piece of its own.
            const Decoded split = decodeInPieces({"", bytes, encoding, expected, EncodingChoice::Auto}, {at, at + 1});
            ASSERT_EQ(split.encoding, encoding) << "byte " << byte << " at " << at;
            if (byte != 0) {
                ASSERT_EQ(whole.units, expected) << "byte " << byte << " at " << at;
                ASSERT_EQ(split.units, expected) << "byte " << byte << " at " << at;
            }
        }
        S accented = S(at, 'w') + "\xC3\xA9" + S(500, 'w');
        // The letter's bytes lie at at and at + 1, so this cut falls between them and the decoder
        // has to keep C3 until the next feed.
        const Decoded letter = decodeInPieces({"", accented, Encoding::Utf8, {}, EncodingChoice::Auto}, {at + 1});
        EXPECT_EQ(letter.units, widened(S(at, 'w') + "\xE9" + S(500, 'w'))) << "letter at " << at;
        // Counted controls: one in 32 bytes is text still, one more is not.
        S controls(1024 + place, 'w');
        // The length is 1024 + place and the marks begin at place, so there are always 32 of them:
        // for place 0 at 0, 32, up to 992.
        for (std::size_t k = place; k < controls.size(); k += 32) {
            controls[k] = '\x01';
        }
        // Rounds up, as the last stretch may be shorter than 32 bytes: (1024 + 31) / 32 = 32. Then
        // 32 * 32 = 1024 never exceeds the length, and the first check expects text at every
        // place.
        const std::size_t counted = (controls.size() - place + 31) / 32;
        Units units;
        EXPECT_EQ(decodeContent(reinterpret_cast<const unsigned char*>(controls.data()), controls.size(), units),
                  counted * 32 > controls.size() ? Encoding::Binary : Encoding::Utf8)
            << "controls from " << place;
        // Adds a control near the end, 1 to 7 bytes before it, where no mark stands yet, so the
        // count really becomes 33. 33 * 32 = 1056 exceeds 1024 + place up to place 31, which is
        // binary; from place 32 on the content is long enough to be text again.
        controls[controls.size() - 1 - place % 7] = '\x02';
        // Only the returned encoding is checked, so it does not matter that units has been through
        // the call above.
        EXPECT_EQ(decodeContent(reinterpret_cast<const unsigned char*>(controls.data()), controls.size(), units),
                  (counted + 1) * 32 > controls.size() ? Encoding::Binary : Encoding::Utf8)
            << "controls from " << place;
    }
}

TEST(ContentDecoder, ChoicesByName) {
    for (const auto choice : {EncodingChoice::Auto, EncodingChoice::Utf8, EncodingChoice::Utf16LittleEndian,
                              EncodingChoice::Utf16BigEndian, EncodingChoice::Windows1252, EncodingChoice::Binary}) {
        // The lookup returns an optional. A name it did not know would give an empty one, which
        // equals no choice, so the check fails rather than reading a missing value.
        EXPECT_EQ(encodingChoiceNamed(encodingChoiceName(choice)), choice) << encodingChoiceName(choice);
    }
    // Both Latin-1 names select Windows-1252; there is no separate choice for Latin-1. The
    // upper-case spellings here and below must be accepted as well.
    EXPECT_EQ(encodingChoiceNamed("latin-1"), EncodingChoice::Windows1252);
    EXPECT_EQ(encodingChoiceNamed("ISO-8859-1"), EncodingChoice::Windows1252);
    EXPECT_EQ(encodingChoiceNamed("UTF-8"), EncodingChoice::Utf8);
    // Unknown and empty names must give no choice at all, not fall back to Auto, so that a caller
    // can tell a mistyped name from a real one.
    EXPECT_EQ(encodingChoiceNamed("utf-32"), std::nullopt);
    EXPECT_EQ(encodingChoiceNamed(""), std::nullopt);
    EXPECT_STREQ(encodingName(Encoding::Windows1252), "windows-1252");
}

}  // namespace
