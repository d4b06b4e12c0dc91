// Office and OpenDocument text on files written by pandoc and LibreOffice,
// and on small packages and hostile XML written from the formats' schemas
// and zipped by zip (fixtures/make-office-fixtures.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extraction/Formats.h"

namespace docindex::extraction {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes fixture(const std::string& path) {
    std::ifstream in(std::string(VELBRIN_EXTRACTION_FIXTURES) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Extracted extract(Format format, const Bytes& bytes, const Limits& limits = Limits()) {
    Budget budget(limits);
    return extractText(format, bytes.data(), bytes.size(), budget);
}

#if defined(VELBRIN_HAVE_OFFICE)
#define SKIP_WITHOUT_OFFICE()
#else
#define SKIP_WITHOUT_OFFICE() GTEST_SKIP() << "Office extraction is not built in"
#endif

TEST(OfficeTest, EachKindIsToldByItsMembers) {
    SKIP_WITHOUT_OFFICE();
    const struct {
        const char* file;
        Format format;
    } cases[] = {
        {"office/document.docx", Format::named("docx")},
        {"office/features.docx", Format::named("docx")},
        {"office/sheet.xlsx", Format::named("xlsx")},
        {"office/slides.pptx", Format::named("pptx")},
        {"office/document.odt", Format::named("odt")},
        {"office/sheet.ods", Format::named("ods")},
        {"office/slides.odp", Format::named("odp")},
        {"archives/tree.zip", Format::named("zip")},
        // A name alone does not make a package: this zip holds no
        // [Content_Types].xml.
        {"archives/traversal.zip", Format::named("zip")},
        // Nor do the names of a package's parts (fixtures/
        // make-container-fixtures.py): dummy content types and document; a
        // package whose relations name another main part, or whose main part
        // is typed as a workbook's; an OpenDocument text without its
        // manifest. Well made, with embeddings, they are packages.
        {"containers/fake.docx", Format::named("zip")},
        {"containers/other-main.docx", Format::named("zip")},
        {"containers/sheet-typed.docx", Format::named("zip")},
        {"containers/no-manifest.odt", Format::named("zip")},
        {"containers/embedded.docx", Format::named("docx")},
        {"containers/embedded.odt", Format::named("odt")},
    };
    for (const auto& c : cases) {
        const Bytes bytes = fixture(c.file);
        EXPECT_EQ(byMembers(Format::named("zip"), bytes.data(), bytes.size()), c.format) << c.file;
    }
    // Any bytes at all: a cut package, or none.
    const Bytes docx = fixture("office/document.docx");
    for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{100}, docx.size() / 2, docx.size() - 1}) {
        EXPECT_EQ(byMembers(Format::named("zip"), docx.data(), length), Format::named("zip")) << length;
    }
}

TEST(OfficeTest, APackagesEmbeddedAndForeignMembersAreHandedOnAndItsOwnPartsAreNot) {
    SKIP_WITHOUT_OFFICE();
    const auto handedOn = [](Format format, const Bytes& bytes, std::string& text) {
        Limits limits;
        Budget budget(limits);
        std::vector<std::string> names;
        const Extracted extracted = extractText(
            format, bytes.data(), bytes.size(), budget,
            [&names](const std::string& name, ByteSource&) { names.push_back(name); },
            [&names](const std::string& name, const std::string& why) { names.push_back(name + ": " + why); });
        EXPECT_EQ(extracted.error, "");
        text = extracted.text;
        return names;
    };
    std::string text;
    // Its image, relations and XML parts are the package's own.
    EXPECT_EQ(handedOn(Format::named("docx"), fixture("containers/embedded.docx"), text),
              (std::vector<std::string>{"word/embeddings/inner.docx", "notes.txt", "copy.txt"}));
    EXPECT_EQ(text, "The package's own text.\n");
    // Its picture and its object's XML are the text's own.
    EXPECT_EQ(handedOn(Format::named("odt"), fixture("containers/embedded.odt"), text),
              std::vector<std::string>{"copy.txt"});
    EXPECT_EQ(text, "The text's own words.\n");
    // Files made by pandoc and LibreOffice hand nothing on: their media,
    // thumbnails, settings and properties are their own.
    const struct {
        const char* file;
        Format format;
    } ordinary[] = {
        {"office/document.docx", Format::named("docx")}, {"office/features.docx", Format::named("docx")},
        {"office/sheet.xlsx", Format::named("xlsx")},    {"office/slides.pptx", Format::named("pptx")},
        {"office/document.odt", Format::named("odt")},   {"office/sheet.ods", Format::named("ods")},
        {"office/slides.odp", Format::named("odp")},
    };
    for (const auto& c : ordinary) {
        EXPECT_EQ(handedOn(c.format, fixture(c.file), text), std::vector<std::string>{}) << c.file;
    }
}

TEST(OfficeTest, WordText) {
    SKIP_WITHOUT_OFFICE();
    // Paragraphs, a line break, the footnote after the body; the tracked
    // deletion left out.
    const Extracted document = extract(Format::named("docx"), fixture("office/document.docx"));
    EXPECT_EQ(document.error, "");
    EXPECT_FALSE(document.truncated);
    const std::string& text = document.text;
    EXPECT_EQ(text.rfind("The quick brown fox jumps over the lazy dog.\n"
                         "A second paragraph with a footnote. It goes on,\n"
                         "after a line break, and drops the deleted words.\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("The footnote tells its own sentence.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("deleted words."), text.rfind("deleted"));

    // Under another prefix: a tab in the text (the tab stop in the
    // paragraph's properties is not one), spaces kept, breaks, and the
    // alternative content once.
    const Extracted features = extract(Format::named("docx"), fixture("office/features.docx"));
    EXPECT_EQ(features.error, "");
    EXPECT_EQ(features.text, "Name\tValue\ntwo   spaces\nnext line\nafter a carriage return\nshape text\n");
}

TEST(OfficeTest, OpenDocumentText) {
    SKIP_WITHOUT_OFFICE();
    // LibreOffice's conversions of the two Word documents: its spaces,
    // tabs and line breaks as elements, the deletion as a tracked change.
    const Extracted features = extract(Format::named("odt"), fixture("office/features.odt"));
    EXPECT_EQ(features.error, "");
    EXPECT_EQ(features.text, "Name\tValue\ntwo   spaces\nnext line\nafter a carriage return\nshape text\n");

    const Extracted document = extract(Format::named("odt"), fixture("office/document.odt"));
    EXPECT_EQ(document.error, "");
    EXPECT_NE(document.text.find("The quick brown fox jumps over the lazy dog.\n"), std::string::npos);
    EXPECT_NE(document.text.find("The footnote tells its own sentence."), std::string::npos) << document.text;
    EXPECT_EQ(document.text.find("words that were deleted"), std::string::npos) << document.text;
}

TEST(OfficeTest, SpreadsheetText) {
    SKIP_WITHOUT_OFFICE();
    // Shared strings in their order, then the sheet's inline string; the
    // phonetic guide and the numbers left out.
    const Extracted xlsx = extract(Format::named("xlsx"), fixture("office/sheet.xlsx"));
    EXPECT_EQ(xlsx.error, "");
    EXPECT_EQ(xlsx.text, "Name\nApples\nPears and plums\nAmount\n");
    // Every cell is a paragraph in OpenDocument, its shown value included.
    const Extracted ods = extract(Format::named("ods"), fixture("office/sheet.ods"));
    EXPECT_EQ(ods.error, "");
    EXPECT_EQ(ods.text, "Name\nAmount\nApples\n42\nPears and plums\n7\n");
}

TEST(OfficeTest, PresentationText) {
    SKIP_WITHOUT_OFFICE();
    // Slides by number, though slide10.xml comes before slide2.xml in the zip.
    const Extracted pptx = extract(Format::named("pptx"), fixture("office/slides.pptx"));
    EXPECT_EQ(pptx.error, "");
    std::string expected;
    for (int i = 1; i <= 10; ++i) {
        expected += "Slide " + std::to_string(i) + "\nSentence number " + std::to_string(i) + " on its slide.\n";
    }
    EXPECT_EQ(pptx.text, expected);
    const Extracted odp = extract(Format::named("odp"), fixture("office/slides.odp"));
    EXPECT_EQ(odp.error, "");
    EXPECT_EQ(odp.text.rfind("Slide 1\nSentence number 1 on its slide.\nSlide 2\nSentence number 2 on its slide.\n", 0),
              0u)
        << odp.text;
}

TEST(OfficeTest, TheTextLimitCutsAtACharacter) {
    SKIP_WITHOUT_OFFICE();
    Limits limits;
    limits.maxTextBytes = 10;
    const Extracted cut = extract(Format::named("docx"), fixture("office/document.docx"), limits);
    EXPECT_EQ(cut.error, "");
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text, "The quick ");
    // text:s asks for a count of spaces; the limit holds it too.
    limits.maxTextBytes = 6;
    const Extracted spaces = extract(Format::named("odt"), fixture("office/features.odt"), limits);
    EXPECT_TRUE(spaces.truncated);
    EXPECT_EQ(spaces.text, "Name\tV");
}

TEST(OfficeTest, HostileXmlGivesAnErrorOrNothingOfIt) {
    SKIP_WITHOUT_OFFICE();
    // Entities are not substituted: a billion laughs expands to nothing
    // (libxml2 may also call it a loop), and an external entity is never
    // read.
    const Extracted laughs = extract(Format::named("docx"), fixture("office/billion-laughs.docx"));
    EXPECT_LT(laughs.text.size(), 100u);
    EXPECT_EQ(laughs.text.find("lollol"), std::string::npos);
    if (laughs.error.empty()) {
        EXPECT_EQ(laughs.text, "Laughs: \n");
    } else {
        EXPECT_EQ(laughs.error.rfind("malformed XML in word/document.xml: ", 0), 0u) << laughs.error;
    }
    const Extracted external = extract(Format::named("docx"), fixture("office/external-entity.docx"));
    EXPECT_EQ(external.error, "");
    EXPECT_EQ(external.text, "Before  after.\n");

    const Extracted cut = extract(Format::named("docx"), fixture("office/malformed.docx"));
    EXPECT_EQ(cut.error.rfind("malformed XML in word/document.xml: ", 0), 0u) << cut.error;
    EXPECT_GT(cut.error.size(), std::string("malformed XML in word/document.xml: ").size());
}

TEST(OfficeTest, AFileWithoutItsMainPartOrNotAZipSaysSo) {
    SKIP_WITHOUT_OFFICE();
    const Bytes zip = fixture("archives/tree.zip");
    const struct {
        Format format;
        const char* error;
    } cases[] = {
        {Format::named("docx"), "not a DOCX file: word/document.xml is missing"},
        {Format::named("xlsx"), "not an XLSX file: xl/workbook.xml is missing"},
        {Format::named("pptx"), "not a PPTX file: ppt/presentation.xml is missing"},
        {Format::named("odt"), "not an ODT file: content.xml is missing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract(c.format, zip).error, c.error);
    }
    const std::string text = "plain words";
    const Extracted plain = extract(Format::named("docx"), Bytes(text.begin(), text.end()));
    EXPECT_EQ(plain.error.rfind("not a readable DOCX file: ", 0), 0u) << plain.error;
    EXPECT_EQ(extract(Format::named("zip"), zip).error, "no text to extract from zip");
}

TEST(OfficeTest, TheArchiveLimitsHoldForTheParts) {
    SKIP_WITHOUT_OFFICE();
    Limits limits;
    limits.maxDocumentBytes = 1000;
    const Extracted held = extract(Format::named("docx"), fixture("office/document.docx"), limits);
    EXPECT_EQ(held.error, "the parts holding its text are larger than the limit of 1000 bytes");
    EXPECT_EQ(held.text, "");

    Limits expanded;
    expanded.maxExpandedBytes = 1000;
    const Extracted stopped = extract(Format::named("docx"), fixture("office/document.docx"), expanded);
    EXPECT_NE(stopped.error.find("expanded past the limit of 1000 bytes"), std::string::npos) << stopped.error;
}

}  // namespace
}  // namespace docindex::extraction
