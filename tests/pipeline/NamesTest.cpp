// Names as people see them and as members are named: hostile bytes shown in
// a form that cannot forge or move a line, bytes kept exactly in base64,
// and member names whose separators cannot be forged by a member's own name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/JsonText.h"
#include "base/ShownName.h"
#include "content/MemberNames.h"

namespace docindex::pipeline {
namespace {

using namespace std::string_literals;

TEST(ShownName, EscapesControlsBadBytesAndWhatMovesText) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"corpA/doc001.txt", "corpA/doc001.txt"},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x93\x84 a\\b", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x93\x84 a\\b"},
        {"evil\n  exact  corpA/doc009.txt\nx", "evil\\n  exact  corpA/doc009.txt\\nx"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1B[2J\x07", "\\x1B[2J\\x07"},
        {"a\0b.txt"s, "a\\x00b.txt"},
        {"del\x7F", "del\\x7F"},
        // C1 controls, written in UTF-8: shown by their code.
        {"nel\xC2\x85 csi\xC2\x9B", "nel\\x85 csi\\x9B"},
        {"\xC2\xA0", "\xC2\xA0"},
        // Not UTF-8: a stray byte, an overlong "/", a surrogate, past
        // U+10FFFF, a sequence cut short at the end.
        {"bad\xFF.txt", "bad\\xFF.txt"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"end\xE2\x80", "end\\xE2\\x80"},
        // What breaks or reorders lines: separators, embeddings,
        // overrides, isolates; a mark that reorders nothing on its own
        // (U+200F) is left.
        {"a\xE2\x80\xA8z \xE2\x80\xA9", "a\\u{2028}z \\u{2029}"},
        {"rtl\xE2\x80\xAEtxt.exe", "rtl\\u{202E}txt.exe"},
        {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u{202A}\\u{2066}\\u{2069}"},
        {"\xE2\x80\x8F", "\xE2\x80\x8F"},
    };
    for (const auto& c : cases) {
        const std::string shown = shownName(c.name);
        EXPECT_EQ(shown, c.shown) << c.shown;
        EXPECT_EQ(shownName(shown), shown) << "shown again: " << c.shown;
        EXPECT_TRUE(isUtf8(shown)) << c.shown;
    }
}

TEST(ShownName, TellsUtf8FromOtherBytes) {
    for (const std::string& good : {""s, "plain"s, "\xC3\xA9"s, "\xEF\xBF\xBD"s, "\xF4\x8F\xBF\xBF"s, "a\0b"s}) {
        EXPECT_TRUE(isUtf8(good)) << shownName(good);
    }
    for (const std::string& bad :
         {"\x80"s, "\xC3"s, "\xC1\xBF"s, "\xE0\x80\xAF"s, "\xED\xBF\xBF"s, "\xF5\x80\x80\x80"s, "ok\xFE"s}) {
        EXPECT_FALSE(isUtf8(bad)) << shownName(bad);
    }
}

TEST(Base64, WritesTheStandardAlphabetPadded) {
    // RFC 4648's vectors, and bytes past ASCII, NUL and the two last letters.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\0"s, "//4A"},
        {"bad\xFF\n.txt", "YmFk/woudHh0"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Of(bytes), text) << shownName(bytes);
    }
}

TEST(MemberNames, EscapeTheSeparatorTheEscapeAndNulAndSplitBack) {
    const struct {
        std::string member;
        std::string written;
    } cases[] = {
        {"inner/file.docx", "inner/file.docx"},   {"x.zip!y.txt", "x.zip\\!y.txt"},
        {"back\\slash.txt", "back\\\\slash.txt"}, {"a\0b.txt"s, "a\\0b.txt"},
        {"\\!\\0!", "\\\\\\!\\\\0\\!"},           {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapedMemberName(c.member), c.written) << shownName(c.member);
        const auto split = memberNamesOf(c.written);
        ASSERT_TRUE(split.has_value()) << c.written;
        EXPECT_EQ(*split, std::vector<std::string>{c.member}) << c.written;
    }
    // A member of a member, and a member named like that pair: two names.
    const std::string nested = memberNameIn(memberNameIn("arch.zip", "x.zip"), "y.txt");
    const std::string literal = memberNameIn("arch.zip", "x.zip!y.txt");
    EXPECT_EQ(nested, "arch.zip!x.zip!y.txt");
    EXPECT_EQ(literal, "arch.zip!x.zip\\!y.txt");
    EXPECT_EQ(memberNamesOf(nested.substr(9)), (std::vector<std::string>{"x.zip", "y.txt"}));
    EXPECT_EQ(memberNamesOf(literal.substr(9)), (std::vector<std::string>{"x.zip!y.txt"}));
    for (const std::string& unwritten : {"a\\"s, "a\\q"s, "a\\!b\\"s, "a\\#"s, "a\\#0"s, "a\\#2x"s, "a\\#1!b"s}) {
        EXPECT_FALSE(memberNamesOf(unwritten).has_value()) << unwritten;
    }
}

TEST(MemberNames, AContainerThatRepeatsANameGivesEachMemberItsOwn) {
    // A zip may list one name twice, and a name cut at a NUL may meet
    // another; a failed member counts as one of them.
    MemberNaming naming("arch.zip");
    EXPECT_EQ(naming("a.txt"), "arch.zip!a.txt");
    EXPECT_EQ(naming("b!c"), "arch.zip!b\\!c");
    EXPECT_EQ(naming("a.txt"), "arch.zip!a.txt\\#2");
    EXPECT_EQ(naming("a.txt"), "arch.zip!a.txt\\#3");
    EXPECT_EQ(naming("b!c"), "arch.zip!b\\!c\\#2");
    // A member whose own name reads like a mark is escaped, so it stays told apart.
    EXPECT_EQ(naming("a.txt\\#2"), "arch.zip!a.txt\\\\#2");
    const std::string repeatedInside = MemberNaming("arch.zip!a.txt\\#2")("y");
    EXPECT_EQ(inputEnds(repeatedInside), (std::vector<std::size_t>{17, 8}));
    EXPECT_EQ(memberNamesOf(std::string_view(repeatedInside).substr(9)), (std::vector<std::string>{"a.txt", "y"}));
}

TEST(MemberNames, InputEndsAreTheSeparatorsBeforeWellWrittenMembers) {
    // An input's own name is as the file system has it, "!" and "\" too; the
    // members after it are written escaped.
    const struct {
        std::string name;
        std::vector<std::size_t> ends;
    } cases[] = {
        {"plain.txt", {}},
        {"arch.zip!x.zip!y.txt", {14, 8}},
        {"arch.zip!x.zip\\!y.txt", {15, 8}},
        {memberNameIn("odd!dir\\", "m\\!"), {13, 8, 3}},
        {"a!b\\q", {}},
        {"!lead", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inputEnds(c.name), c.ends) << c.name;
        for (const std::size_t end : c.ends) {
            EXPECT_TRUE(memberNamesOf(std::string_view(c.name).substr(end + 1)).has_value()) << c.name << " at " << end;
        }
    }
}

}  // namespace
}  // namespace docindex::pipeline
