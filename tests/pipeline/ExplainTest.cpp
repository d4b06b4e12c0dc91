// What `match --explain` shows of a stretch: the input's own text, in UTF-8
// whatever its encoding, from a word's start to a word's end, on one line
// and bounded; the stretch's offsets and lines are those of the input's
// bytes (of a document's extracted text), and only the text around the
// matched windows is kept while the input streams through.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/ShownName.h"
#include "build/Registration.h"
#include "content/ContentDecoder.h"
#include "scan/ContentScanner.h"
#include "scan/MatchReport.h"
#include "support/IndexBytes.h"

using namespace docindex;
using namespace docindex::pipeline;

using testsupport::prose;

namespace {

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Latin-1 bytes are the code points below 256, so E9 becomes E9 00. Character k of the text lies
// at byte 2 + 2k of the input, which the offset checks below count on.
std::string utf16le(const std::string& latin1) {
    std::string bytes = "\xFF\xFE";
    for (const char c : latin1) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Latin-1 text as UTF-8.
std::string utf8Of(const std::string& latin1) {
    std::string text;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // E9 splits into its top two bits, 3, and its low six, 29 hex, and gives C3 A9. This
            // holds for Windows-1252 too as long as inputs avoid 80 to 9F, where the two encodings
            // differ; the cases below use C3, AA and E9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Bytes from 0x80 up count as part of a word, so neither a Latin-1 letter nor a byte of a UTF-8
// sequence passes for a word boundary. The cast comes first because std::isalnum is not defined
// for negative character values.
bool isWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

// The text as an excerpt's line: runs of white space as one space.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    return line;
}

// Cuts the excerpt at three dots between two spaces and steps over those five characters: "ab ...
// cd" is cut at 2 and goes on at 7. Dots at the very start, with no space before them, stay in
// their part. An empty excerpt gives one empty part.
std::vector<std::string> partsOf(const std::string& excerpt) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t cut; (cut = excerpt.find(" ... ", at)) != std::string::npos; at = cut + 5) {
        parts.push_back(excerpt.substr(at, cut - at));
    }
    parts.push_back(excerpt.substr(at));
    return parts;
}

// Each part of the excerpt is a run of whole words of the input's text.
void expectWholeWordsOf(const std::string& excerpt, const std::string& text) {
    EXPECT_TRUE(isUtf8(excerpt)) << excerpt;
    EXPECT_EQ(excerpt.find_first_of("\r\n\t"), std::string::npos) << excerpt;
    EXPECT_LE(excerpt.size(), 240u) << excerpt;
    const std::string line = oneLine(text);
    for (const std::string& part : partsOf(excerpt)) {
        ASSERT_FALSE(part.empty()) << excerpt;
        const std::size_t at = line.find(part);
        ASSERT_NE(at, std::string::npos) << "not the input's text: " << part;
        // Here and below, an edge is good if it is an end of the line or if at least one of the
        // two bytes that meet there is no word byte. A cut after "caf" in "café" fails, because f
        // and C3 are both word bytes.
        EXPECT_TRUE(at == 0 || !isWordByte(line[at - 1]) || !isWordByte(part.front()))
            << "starts inside a word: " << part;
        const std::size_t end = at + part.size();
        EXPECT_TRUE(end == line.size() || !isWordByte(line[end]) || !isWordByte(part.back()))
            << "ends inside a word: " << part;
    }
}

// Holds an index of one registered text, built once for the suite and then only read by the tests.
// The members are static because GoogleTest makes a new fixture object for each test.
class Explain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registered_ = new std::string(prose(31, 6000));
        builder_ = new ProfileBuilder(BuildOptions{});
        builder_->add("registered.txt", bytesOf(*registered_));
        builder_->finish();
        index_ = new LoadedIndex(builder_->load());
        names_ = new DocumentNames(builder_->names());
    }
    static void TearDownTestSuite() {
        delete names_;
        delete index_;
        delete builder_;
        delete registered_;
    }

    static ScanOptions options() {
        ScanOptions options;
        options.explain = true;
        options.normalization = names_->normalization();
        return options;
    }

    // The input's own result, fed in small pieces.
    static ScanResult scan(const std::string& name, const std::string& content) {
        // The callback can be called for several results; the one with an empty container is the
        // input itself and is copied out. If none came, a default result would be returned.
        ScanResult own;
        scanContentOf(*index_, options(), name, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                      [&](const ScanResult& result) {
                          if (result.container.empty()) {
                              own = result;
                          }
                      });
        return own;
    }

    static std::string* registered_;
    static ProfileBuilder* builder_;
    static LoadedIndex* index_;
    static DocumentNames* names_;
};

std::string* Explain::registered_ = nullptr;
ProfileBuilder* Explain::builder_ = nullptr;
LoadedIndex* Explain::index_ = nullptr;
DocumentNames* Explain::names_ = nullptr;

// A passage of the registered text from a window's start inside a word to a
// window's end inside a word, glued to other letters of the input: the
// excerpt widens to the input's words, in whatever encoding the input came.
TEST_F(Explain, ExcerptsAreWholeWordsOfTheInputInEveryEncoding) {
    const ScanResult alone = scan("registered.txt", *registered_);
    const std::string& text = *registered_;
    // Picks the first listed window at or after `from` that starts inside a word, and the first
    // reaching `to` that ends inside one, and cuts between them. Whole windows thus lie at both
    // ends, so the matched stretch can be expected to be the passage exactly. A start of 0 means
    // not yet found, and testing it against `from` first keeps start - 1 from wrapping.
    const auto passage = [&](uint64_t from, uint64_t to) {
        uint64_t start = 0;
        uint64_t end = 0;
        for (const IndexedWindow& window : alone.windows) {
            if (start == 0 && window.start >= from && isWordByte(text[window.start - 1]) &&
                isWordByte(text[window.start])) {
                start = window.start;
            }
            if (end == 0 && window.end >= to && isWordByte(text[window.end - 1]) && isWordByte(text[window.end])) {
                end = window.end;
            }
        }
        return text.substr(start, end - start);
    };
    const std::string shortOne = passage(1000, 1500);
    const std::string longOne = passage(500, 4500);
    ASSERT_FALSE(shortOne.empty());
    ASSERT_FALSE(longOne.empty());
    std::string crlf = shortOne;
    // Breaks the passage at spaces at least 40 characters apart: a space at 43 becomes two bytes
    // and the search goes on from 83. The stretch is still expected to cover the whole, now
    // longer, passage.
    for (std::size_t at = 0; (at = crlf.find(' ', at + 40)) != std::string::npos;) {
        crlf.replace(at, 1, "\r\n");
    }
    struct Case {
        const char* name;
        // Latin-1
        std::string before;
        std::string passage;
        std::string after;
        bool utf16;
    };
    // zq and xk sit directly against the passage, so the excerpt has to take in letters that are
    // not part of the match. Literals are split where the letters after an escape, as in face and
    // caf, are hex digits and would be read into it.
    const std::vector<Case> cases = {
        {"utf-8, starting and ending inside words", prose(32, 400) + " zq", shortOne, "xk " + prose(33, 400), false},
        {"utf-16le",
         "Pr\xE9"
         "face " +
             prose(34, 300) + " \xE9t\xE9",
         shortOne, "\xE9 fin.", true},
        // After the first byte that is not UTF-8, what looks like UTF-8 is
        // Latin-1 too.
        {"latin-1", "R\xE9sum\xE9 " + prose(35, 300) + " naive", shortOne,
         "\xC3\xAA"
         "caf\xE9 " +
             prose(36, 300),
         false},
        {"longer than an excerpt", prose(37, 200) + "\n", longOne, "\n" + prose(38, 200), false},
        {"at the very start and end", "", shortOne, "", false},
        {"over crlf lines", "first\r\nsecond\r\nx", crlf, "y\r\nlast\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string latin1 = c.before + c.passage + c.after;
        const std::string content = c.utf16 ? utf16le(latin1) : latin1;
        const ScanResult result = scan("in.txt", content);
        const MatchReport report = reportOf(result, *names_, 0);
        ASSERT_EQ(report.partial.size(), 1u);
        const std::vector<MatchedStretch>& stretches = report.partial[0].stretches;
        ASSERT_EQ(stretches.size(), 1u);
        const MatchedStretch& stretch = stretches[0];
        // Offsets of the input's bytes, lines counted by its line feeds.
        const uint64_t unit = c.utf16 ? 2 : 1;
        const uint64_t mark = c.utf16 ? 2 : 0;
        EXPECT_EQ(stretch.start, mark + unit * c.before.size());
        EXPECT_EQ(stretch.end, mark + unit * (c.before.size() + c.passage.size()));
        const auto lineAt = [&](uint64_t offset) {
            return 1 + std::count(latin1.begin(), latin1.begin() + static_cast<std::ptrdiff_t>((offset - mark) / unit),
                                  '\n');
        };
        EXPECT_EQ(stretch.firstLine, static_cast<uint64_t>(lineAt(stretch.start)));
        // The end is exclusive, so the last matched byte is at end - 1. In UTF-16 that is the high
        // byte of the last unit, and the division still gives that unit's index.
        EXPECT_EQ(stretch.lastLine, static_cast<uint64_t>(lineAt(stretch.end - 1)));
        const std::string excerpt = excerptOf(result, stretch.start, stretch.end);
        expectWholeWordsOf(excerpt, utf8Of(latin1));
        EXPECT_EQ(reportJson(result, report)["partial"][0]["matched"][0]["text"], excerpt);
        // Counts the characters of `before` that touch the passage: 2 for a text ending in " zq",
        // 0 after a line break. Without a separator find_last_of returns npos, npos + 1 wraps to
        // 0, and the whole of `before` counts as glued.
        const std::size_t glued = c.before.size() - std::min(c.before.size(), c.before.find_last_of(" \n") + 1);
        const std::string shown = utf8Of(c.before.substr(c.before.size() - glued) + oneLine(c.passage) +
                                         c.after.substr(0, c.after.find_first_of(" \r\n")));
        if (shown.size() <= 240) {
            EXPECT_EQ(excerpt, shown);
        } else {
            const std::vector<std::string> ends = partsOf(excerpt);
            ASSERT_EQ(ends.size(), 2u) << excerpt;
            EXPECT_EQ(shown.find(ends[0]), 0u) << excerpt;
            EXPECT_EQ(shown.rfind(ends[1]), shown.size() - ends[1].size()) << excerpt;
        }
    }
}

// A document's extracted text is shown the same way, its offsets those of
// the text.
TEST_F(Explain, AnExtractedDocumentShowsItsText) {
    const std::string passage = registered_->substr(2000, 700);
    const std::string html =
        "<html><head><title>t</title></head><body><p>Some words before</p><p>" + passage + "</p></body></html>";
    const ScanResult result = scan("page.html", html);
    if (result.kind != "html") {
        GTEST_SKIP() << "built without extractors";
    }
    const MatchReport report = reportOf(result, *names_, 0);
    ASSERT_EQ(report.partial.size(), 1u);
    ASSERT_EQ(report.partial[0].stretches.size(), 1u);
    const MatchedStretch& stretch = report.partial[0].stretches[0];
    // Counted in the html's bytes, the passage ends exactly where the 18 characters of closing
    // tags begin. The tags in front of it are not part of the extracted text, so an offset in that
    // text lies below that point.
    EXPECT_LT(stretch.end, html.size() - std::string("</p></body></html>").size());
    expectWholeWordsOf(excerptOf(result, stretch.start, stretch.end), "Some words before\n" + passage);
}

// Kept runs decoded and cut as shown: the widening has a bound, a run may
// begin inside a UTF-8 sequence, and a long stretch is cut at words without
// splitting a character.
TEST(ExplainExcerpt, CutsAtWordsAndCharacters) {
    const std::string e = "\xC3\xA9";  // é
    struct Case {
        const char* name;
        Encoding encoding;
        KeptBytes run;
        uint64_t start;
        uint64_t end;
        std::string shown;
        // Up to this offset the kept bytes are read as UTF-8 although the encoding is
        // Windows-1252. With 10, C3 B1 at offset 2 is one character and E9 at 10 a single byte;
        // with 0, C3 B1 are two characters.
        uint64_t windows1252From = 0;
    };
    const std::string longWord(80, 'w');
    std::string manyAccents;
    for (int i = 0; i < 60; ++i) {
        manyAccents += "caf" + e + " ";
    }
    // Offsets are those of the input. In the first case 2 falls inside alpha and 9 inside beta,
    // and both words are shown whole. In the second the stretch starts 40 bytes into a word of 80,
    // which gives way to dots. In the third the run begins at 7 with the second byte of a
    // character, and the stretch from 9 to 15 is the accented word and a space that is not shown.
    const std::vector<Case> cases = {
        {"widened to both words", Encoding::Utf8, {0, "alpha beta gamma"}, 2, 9, "alpha beta"},
        {"a word too long to widen to is left out",
         Encoding::Utf8,
         {0, longWord + " then more"},
         40,
         90,
         "...then more"},
        {"a run that starts inside a character",
         Encoding::Utf8,
         {7, "\xA9 " + e + "t" + e + " fin"},
         9,
         15,
         e + "t" + e},
        {"line breaks and tabs are one space", Encoding::Utf8, {0, "one\r\n\ttwo\n three"}, 0, 16, "one two three"},
        {"a long stretch's two ends", Encoding::Utf8, {0, manyAccents}, 0, manyAccents.size(), ""},
        {"utf-8 up to where windows-1252 began",
         Encoding::Windows1252,
         {0, "se\xC3\xB1or caf\xE9 na\xEFve"},
         0,
         17,
         "se\xC3\xB1or caf" + e + " na\xC3\xAFve",
         10},
        {"windows-1252 chosen",
         Encoding::Windows1252,
         {0, "se\xC3\xB1or caf\xE9"},
         0,
         11,
         "se\xC3\x83\xC2\xB1or caf" + e,
         0},
        {"nothing kept there", Encoding::Utf8, {500, "far away"}, 0, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanResult result;
        result.kind = "text";
        result.encoding = c.encoding;
        result.windows1252From = c.windows1252From;
        result.kept = {c.run};
        const std::string shown = excerptOf(result, c.start, c.end);
        EXPECT_TRUE(isUtf8(shown)) << shown;
        if (c.run.bytes == manyAccents) {
            const std::vector<std::string> ends = partsOf(shown);
            ASSERT_EQ(ends.size(), 2u) << shown;
            EXPECT_LE(shown.size(), 240u);
            EXPECT_EQ(manyAccents.find(ends[0]), 0u);
            // Sixty words of six bytes make 360, more than the 240 allowed, and the final space at
            // offset 359 is not shown. A last part of n bytes must therefore be the n bytes just
            // before 359.
            EXPECT_EQ(ends[1], manyAccents.substr(manyAccents.size() - 1 - ends[1].size(), ends[1].size()));
            continue;
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Whatever the kept bytes hold (they are the input's) and wherever a
// stretch lies, the excerpt is valid UTF-8, on one line and bounded.
TEST(ExplainExcerpt, AnyBytesGiveAnExcerptOfValidUtf8) {
    std::mt19937 random(41);
    // The length is given because the string contains a zero byte. Besides characters of two,
    // three and four bytes it holds ED A0 80, a surrogate, which UTF-8 does not allow, and FF,
    // which occurs in no UTF-8 text. Bytes are drawn singly, so sequences come out broken as well.
    const std::string alphabet =
        std::string("ab \n\r\t.\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80\xED\xA0\x80\xFF\x00\x1B", 22);
    for (const Encoding encoding : {Encoding::Utf8, Encoding::Utf16LittleEndian, Encoding::Utf16BigEndian,
                                    Encoding::Windows1252, Encoding::Binary, Encoding::Undecided}) {
        for (int round = 0; round < 300; ++round) {
            ScanResult result;
            result.kind = round % 3 == 0 ? "html" : "text";
            result.encoding = encoding;
            uint64_t at = random() % 5;
            for (int run = 0; run < 3; ++run) {
                std::string bytes;
                const std::size_t length = random() % 1500;
                for (std::size_t i = 0; i < length; ++i) {
                    bytes += random() % 4 == 0 ? alphabet[random() % alphabet.size()]
                                               : static_cast<char>('a' + random() % 3);
                }
                result.kept.push_back({at, bytes});
                at += length + 1 + random() % 50;
            }
            // Runs are in order with gaps of 1 to 50 offsets between them, so the stretch can
            // begin before the first, inside a run, in a gap or past the last one, and it can be
            // empty.
            const uint64_t start = random() % (at + 10);
            const uint64_t end = start + random() % 2000;
            const std::string shown = excerptOf(result, start, end);
            EXPECT_TRUE(isUtf8(shown)) << round;
            EXPECT_EQ(shown.find_first_of("\r\n\t"), std::string::npos) << round;
            EXPECT_LE(shown.size(), 246u) << round;
        }
    }
}

// Where Windows-1252 decoding began, however the bytes came in pieces: a
// sequence the first piece began and the next broke turns it at the
// sequence's first byte.
TEST(ExplainExcerpt, Windows1252BeginsWhereTheDecoderTurned) {
    const std::string ascii(600, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        EncodingChoice choice;
        uint64_t from;
    };
    // In the first input the lead byte is at 600, so a piece of 601 bytes ends right after it and
    // only the next piece shows that no continuation follows. In the third only finish can tell
    // that E2 80 lacks its last byte. The fourth is valid UTF-8, yet a chosen Windows-1252 applies
    // from 0.
    const std::vector<Case> cases = {
        {"a lead byte and no continuation", ascii + "\xC3" + "xyz", EncodingChoice::Auto, 600},
        {"in the head", "ab\xE9 cd", EncodingChoice::Auto, 2},
        {"a sequence cut short by the end", ascii + "\xE2\x80", EncodingChoice::Auto, 600},
        {"chosen", ascii + "\xC3\xA9", EncodingChoice::Windows1252, 0},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {c.bytes.size(), std::size_t{601}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ContentDecoder decoder(c.choice);
            std::vector<uint16_t> units;
            const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                decoder.feed(data + at, std::min(piece, c.bytes.size() - at), units);
            }
            EXPECT_EQ(decoder.finish(units), Encoding::Windows1252);
            EXPECT_EQ(decoder.windows1252From(), c.from);
        }
    }
}

// While a large input streams through, only the bytes around its matched
// windows are kept, and shards' runs of one input unite.
TEST_F(Explain, KeepsOnlyTheTextAroundMatches) {
    const std::string filler = prose(39, 3000000);
    const std::string content = filler + " " + registered_->substr(3000, 600) + " " + filler;
    const ScanResult result = scan("big.txt", content);
    ASSERT_FALSE(result.windows.empty());
    std::size_t kept = 0;
    for (const KeptBytes& run : result.kept) {
        kept += run.bytes.size();
        EXPECT_EQ(run.bytes, content.substr(run.start, run.bytes.size()));
    }
    // The passage itself takes 600 bytes, so the bound leaves room for it and some text around its
    // windows, but not for the filler on either side.
    EXPECT_LT(kept, 2000u);

    // Overlapping runs merge, as 0 to 6 with 4 to 8, and so do runs that only meet, as 20 to 23
    // with the one at 23. The run at 2 lies inside the first and adds nothing, and k at 10 stays
    // alone. The second list is deliberately not in order of start.
    const std::vector<KeptBytes> united =
        unitedRuns({{0, "abcdef"}, {20, "uvw"}}, {{4, "efgh"}, {10, "k"}, {23, "xy"}, {2, "c"}});
    ASSERT_EQ(united.size(), 3u);
    EXPECT_EQ(std::tie(united[0].start, united[0].bytes), std::make_tuple(uint64_t{0}, std::string("abcdefgh")));
    EXPECT_EQ(std::tie(united[1].start, united[1].bytes), std::make_tuple(uint64_t{10}, std::string("k")));
    EXPECT_EQ(std::tie(united[2].start, united[2].bytes), std::make_tuple(uint64_t{20}, std::string("uvwxy")));
}

}  // namespace
