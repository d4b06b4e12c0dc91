// The HTML extractor against pages pandoc made (fixtures/html, see
// make-html-fixtures.sh) and pages written here byte by byte: what a reader
// sees, one line per block, in the page's own encoding, and hostile pages
// (deep, slow, long) held to their limits.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::Format;
using docindex::extraction::Limits;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELBRIN_EXTRACTION_FIXTURES) + "/html/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the extractor is not built, every test skips before calling this.
Extracted extract(const std::string& page, Budget& budget) {
#if defined(VELBRIN_HAVE_HTML)
    return docindex::extraction::extractText(Format::named("html"), reinterpret_cast<const unsigned char*>(page.data()),
                                             page.size(), budget);
#else
    (void)page;
    (void)budget;
    return Extracted();
#endif
}

Extracted extract(const std::string& page, const Limits& limits = Limits()) {
    Budget budget(limits);
    return extract(page, budget);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

class HtmlTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VELBRIN_HAVE_HTML)
        GTEST_SKIP() << "built without the HTML extractor";
#endif
    }
};

// A standalone page: the title first, then a line per heading, paragraph,
// item and cell; the style sheet, the script and the comment left out; the
// preformatted block as written.
TEST_F(HtmlTest, PageGivesWhatAReaderSeesOneLinePerBlock) {
    const Extracted page = extract(fixture("article.html"));
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.text,
              "Tide Tables & Harbour Notes\n"
              "Tide Tables & Harbour Notes\n"
              "Spring tides\n"
              "The harbour master posts the tables at dawn; boats with a draught > 2 m wait for the flood & the "
              "pilot\u2019s \u201call clear\u201d.\n"
              "Low water at 06:12\n"
              "High water at 12:31\n"
              "Day\nHeight\nMonday\n4.2 m\n"
              "keep   this   spacing\n"
              "  and this indent\n"
              "Never trust a calm morning.");
    EXPECT_FALSE(page.truncated);
}

TEST_F(HtmlTest, HiddenContentIsLeftOut) {
    const Extracted page = extract(
        "<html><head><style>p { color: red }</style><script>var hidden = 1;</script></head><body>"
        "<p>shown<!-- not shown --> here</p><script type=\"text/javascript\">if (a < b) { hidden(); }</script>"
        "<noscript>turn scripts on</noscript><template><p>later</p></template><style>.x{}</style>"
        "<p>and after</p></body></html>");
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.text, "shown here\nand after");
}

// Inline white space collapses, blocks and breaks end lines, cells and
// items are lines of their own, <pre> keeps its text.
TEST_F(HtmlTest, WhiteSpaceAndLines) {
    struct Case {
        const char* page;
        const char* text;
    };
    const Case cases[] = {
        {"<p>  one \t two\r\n  three  </p>", "one two three"},
        {"<p>bold<b> word</b>s and <i>ital</i><i>ics</i></p>", "bold words and italics"},
        {"<div>one</div><div>two<span> three</span></div>four", "one\ntwo three\nfour"},
        {"first<br>second<br/><br>third<hr>fourth", "first\nsecond\nthird\nfourth"},
        {"<ul><li>a</li><li>b<ol><li>c</li></ol></li></ul>", "a\nb\nc"},
        {"<table><tr><td>c1</td><td> c2 </td></tr><tr><th>h</th></tr></table>", "c1\nc2\nh"},
        {"<dl><dt>term</dt><dd>meaning</dd></dl><blockquote>quote</blockquote>", "term\nmeaning\nquote"},
        {"<section><h2>Title</h2><article><p>body</p></article></section><footer>end</footer>",
         "Title\nbody\nend"},
        {"<pre>a  b\n   c\n</pre>after", "a  b\n   c\nafter"},
        {"<pre><b>bold  x</b>\n y</pre>", "bold  x\n y"},
        {"<p>before</p><pre>\n\none\n\n\ntwo\n\n</pre>", "before\n\none\n\n\ntwo"},
        {"<pre>\r\none\r\ntwo\rthree</pre>", "one\ntwo\nthree"},
        {"<p>   </p><div>\n</div><p>only</p>", "only"},
        {"<html><head><title>\n The  Title </title></head><body><h1>Heading</h1></body></html>",
         "The Title\nHeading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Extracted page = extract(c.page);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(page.text, c.text);
    }
}

TEST_F(HtmlTest, EntitiesAreDecoded) {
    const Extracted page = extract("<p>&amp; &lt;tag&gt; &quot;q&quot; caf&eacute; &#8364;5 &#x41;&#66; a&nbsp;b</p>");
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.text, "& <tag> \"q\" caf\u00e9 \u20ac5 AB a\u00a0b");
}

// A byte order mark wins, then a <meta> declaration, then UTF-8 when the
// bytes are valid UTF-8, else windows-1252.
TEST_F(HtmlTest, EncodingOfThePage) {
    EXPECT_EQ(extract(fixture("windows-1252.html")).text,
              "Caf\u00e9\nCaf\u00e9\nA na\u00efve \u201cquoted\u201d price of 5 \u20ac \u2013 paid in full.");
    const std::string german =
        "Gr\u00fc\u00dfe\nGr\u00fc\u00dfe\nStra\u00dfe, \u00d6lfeld und B\u00e4ckerei \u2013 se\u00f1or "
        "M\u00fcller\u2019s 20 \u00b0C.";
    EXPECT_EQ(extract(fixture("utf8-undeclared.html")).text, german);
    EXPECT_EQ(extract(fixture("bom.html")).text, german);

    struct Case {
        const char* name;
        std::string page;
        const char* text;
    };
    const std::string utf16le("\xff\xfe<\0p\0>\0\xfc\0\xac\x20<\0/\0p\0>\0", 20);
    const std::string utf16be("\xfe\xff\0<\0p\0>\0\xfc\x20\xac\0<\0/\0p\0>", 20);
    const Case cases[] = {
        {"undeclared, not UTF-8", "<p>na\xefve \x93quoted\x94 \x80</p>", "na\u00efve \u201cquoted\u201d \u20ac"},
        {"ISO-8859-1 read as windows-1252", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
                                            "<p>it\x92s \xe9t\xe9</p>",
         "it\u2019s \u00e9t\u00e9"},
        {"undefined windows-1252 bytes", "<p>a\x81\x8d\x8f\x90\x9d" "b</p>", "a\u0081\u008d\u008f\u0090\u009d" "b"},
        {"declared KOI8-R", "<meta http-equiv=Content-Type content='text/html;charset=koi8-r'><p>\xf0\xd2\xc9\xd7\xc5\xd4</p>",
         "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"<meta charset> after a comment", "<!-- <meta charset=\"koi8-r\"> --><head><meta charset=\"UTF-8\"><p>\xc3\xa9</p>",
         "\u00e9"},
        {"declared UTF-8 with a bad byte", "<meta charset=utf-8><p>a\xff" "b \xc3\xa9</p>", "a\ufffd" "b \u00e9"},
        {"declared UTF-16 in ASCII bytes", "<meta charset=\"utf-16\"><p>\xc3\xa9</p>", "\u00e9"},
        {"unknown charset", "<meta charset=\"no-such-charset\"><p>\xc3\xa9</p>", "\u00e9"},
        {"not a charset's name", std::string("<meta charset=\"utf-8\0x\"><p>caf\xe9</p>", 35), "caf\u00e9"},
        {"UTF-16LE with its mark", utf16le, "\u00fc\u20ac"},
        {"UTF-16BE with its mark", utf16be, "\u00fc\u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted page = extract(c.page);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(page.text, c.text);
    }
}

// Broken markup recovers; a page that is no markup at all is text.
TEST_F(HtmlTest, BrokenPagesRecover) {
    struct Case {
        std::string page;
        const char* text;
    };
    const Case cases[] = {
        {"<p>unclosed <b>bold <i>both</p> after</div></span>", "unclosed bold both\nafter"},
        {"<table><td>cell<tr>row</table>tail", "cell\nrow\ntail"},
        {"<p a=\"unterminated>text", ""},
        {"<p>a < b > c &unknown; & d</p", "a < b > c &unknown; & d"},
        {"just text", "just text"},
        {"", ""},
        {"   \n  ", ""},
        {std::string("<p>nul\0byte</p>", 15), "nulbyte"},
        {std::string("<p title=\"a\0b\">kept</p><p>after</p>", 35), "kept\nafter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Extracted page = extract(c.page);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(page.text, c.text);
    }
}

// Pages nested 100 000 deep: the parser keeps going, and the text after
// the deepest point is there too.
TEST_F(HtmlTest, DeepNestingCostsNoStack) {
    const std::size_t depth = 100000;
    for (const char* open : {"<div>", "<span><b>", "<table><tr><td>", "<ul><li>"}) {
        SCOPED_TRACE(open);
        const std::string page = "<html><body>" + repeated(open, depth) + "deep text</body>after";
        const Extracted deep = extract(page);
        EXPECT_EQ(deep.error, "");
        EXPECT_EQ(deep.text.substr(0, 9), "deep text");
        EXPECT_NE(deep.text.find("after"), std::string::npos);
    }
    const Extracted closed = extract(repeated("<div>", depth) + "inside" + repeated("</div>", depth) + "outside");
    EXPECT_EQ(closed.error, "");
    EXPECT_EQ(closed.text, "inside\noutside");
}

// The limit cuts at every length, never inside a character: the text so
// far is kept, valid UTF-8.
TEST_F(HtmlTest, TextStopsAtTheLimit) {
    const std::string page = "<title>Gr\u00fc\u00dfe</title><p>K\u00f6ln \u20ac</p><p>tail</p>";
    const std::string whole = "Gr\u00fc\u00dfe\nK\u00f6ln \u20ac\ntail";
    ASSERT_EQ(extract(page).text, whole);
    for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
        SCOPED_TRACE(limit);
        std::size_t cut = std::min(limit, whole.size());
        while (cut > 0 && cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        Limits limits;
        limits.maxTextBytes = limit;
        const Extracted cutShort = extract(page, limits);
        EXPECT_EQ(cutShort.error, "");
        EXPECT_EQ(cutShort.text, whole.substr(0, cut));
        EXPECT_EQ(cutShort.truncated, limit < whole.size());
    }
}

// Past the deadline a long page stops early with the text so far; so does
// one that is slow to parse and has no events but errors (end tags that
// match nothing, each looked for among the open elements).
TEST_F(HtmlTest, DeadlineStopsTheParser) {
    Limits limits;
    limits.maxTime = std::chrono::milliseconds(0);
    const std::string paragraphs = repeated("<p>a line of text</p>", 100000) + "<p>tail</p>";
    const std::string unmatched = repeated("<div>", 100) + repeated("</nothing>", 100000) + "tail";
    for (const std::string* page : {&paragraphs, &unmatched}) {
        Budget budget(limits);
        while (!budget.deadline.passed()) {
        }
        const Extracted late = extract(*page, budget);
        EXPECT_EQ(late.error, "took longer than the limit of 0 s");
        EXPECT_EQ(late.text.find("tail"), std::string::npos);
        EXPECT_EQ(late.text, extract(*page).text.substr(0, late.text.size()));
    }
}

// Pages parsed on several threads at once each get their own text: the
// parser's error handlers and the page's state are the thread's own.
TEST_F(HtmlTest, ThreadsParseTheirOwnPages) {
    std::vector<std::string> pages;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        pages.push_back("<title>page " + std::to_string(i) + "</title><p>broken <b>" + repeated("</x>", 2000) +
                        "<pre> kept  " + std::to_string(i) + "</pre>");
        expected.push_back(extract(pages.back()).text);
    }
    std::vector<std::string> results(pages.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                results[i] = extract(pages[i]).text;
                if (results[i] != expected[i]) {
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(results[i], expected[i]);
        EXPECT_EQ(results[i], "page " + std::to_string(i) + "\nbroken\n kept  " + std::to_string(i));
    }
}

}  // namespace
