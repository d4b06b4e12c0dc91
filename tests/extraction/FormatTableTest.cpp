// The table of formats, walked row by row: every row is complete and
// consistent with the others, and every fixture of a format is recognised
// as that format's row (by its leading bytes, then by its members where the
// row lives inside a container).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Format;
using docindex::extraction::FormatRow;
using docindex::extraction::formatTable;
using docindex::extraction::Reading;
using Bytes = std::vector<unsigned char>;

Bytes fixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const FormatRow* rowNamed(const std::string& name) {
    for (const FormatRow* row : formatTable()) {
        if (name == row->name) {
            return row;
        }
    }
    return nullptr;
}

// What the walk makes of a content held whole.
Format seenAs(const Bytes& bytes) {
    const Format format = docindex::extraction::recognise(bytes.data(), bytes.size());
    return docindex::extraction::byMembers(format, bytes.data(), bytes.size());
}

TEST(FormatTable, EveryRowIsComplete) {
    std::set<std::string> names;
    for (const FormatRow* row : formatTable()) {
        ASSERT_NE(row->name, nullptr);
        const std::string name = row->name;
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << "two rows named " << name;
        EXPECT_NE(name, "text") << "the name reports give content of no format";
        EXPECT_EQ(Format::named(name).row(), row);
        ASSERT_NE(row->extractor, nullptr);
        EXPECT_FALSE(std::string(row->extractor).empty());

        // Recognised by its bytes, or by its members inside a container
        // that lists them: never both, never neither.
        EXPECT_NE(row->bid == nullptr, row->within == nullptr);
        EXPECT_EQ(row->within == nullptr, row->memberBid == nullptr);
        if (row->within != nullptr) {
            const FormatRow* container = rowNamed(row->within);
            ASSERT_NE(container, nullptr) << "inside " << row->within << ", which is no row";
            EXPECT_TRUE(container->hasMembers);
            EXPECT_NE(container->bid, nullptr);
            if (docindex::extraction::isBuiltIn(Format(row))) {
                EXPECT_NE(container->list, nullptr) << "built in, but its container cannot list its members";
            }
        }

        // A row gives text, members or both, and has the extractor for what
        // it gives once built in; read as it streams only for members.
        EXPECT_TRUE(row->hasText || row->hasMembers);
        EXPECT_TRUE(row->text == nullptr || row->hasText);
        EXPECT_TRUE(row->members == nullptr || row->hasMembers);
        // A helper program takes the place of a text extractor.
        EXPECT_TRUE(row->helper == nullptr || (row->hasText && row->text == nullptr));
        if (docindex::extraction::isBuiltIn(Format(row))) {
            EXPECT_TRUE(row->hasText ? row->text != nullptr || row->helper != nullptr : row->members != nullptr);
        }
        if (row->reading != Reading::Whole) {
            EXPECT_TRUE(row->hasMembers && !row->hasText);
        }
    }
}

TEST(FormatTable, TheVersionLineListsTheBuiltInRowsExtractorsOnce) {
    std::vector<std::string> expected;
    for (const FormatRow* row : formatTable()) {
        if (docindex::extraction::isBuiltIn(Format(row)) &&
            std::find(expected.begin(), expected.end(), row->extractor) == expected.end()) {
            expected.emplace_back(row->extractor);
        }
    }
    EXPECT_EQ(docindex::extraction::builtInExtractors(), expected);
    // Rows one library reads stand together, so the line names each once.
    std::set<std::string> ended;
    std::string current;
    for (const FormatRow* row : formatTable()) {
        if (current != row->extractor) {
            EXPECT_EQ(ended.count(row->extractor), 0u) << row->extractor << " is split by another extractor's rows";
            ended.insert(current);
            current = row->extractor;
        }
    }
}

TEST(FormatTable, EveryFixtureIsRecognisedAsItsRow) {
    const std::string extraction = VELBRIN_EXTRACTION_FIXTURES;
    const std::string formats = VELBRIN_FORMAT_FIXTURES;
    // A fixture of each kind the folders hold, and a 7z's signature (its
    // archives are built by the archive tests).
    const std::map<std::string, std::vector<std::string>> fixtures = {
        {"pdf", {formats + "/contract.pdf", extraction + "/pdf/encrypted.pdf", extraction + "/pdf/no-text.pdf"}},
        {"docx", {formats + "/contract.docx", extraction + "/office/features.docx"}},
        {"xlsx", {extraction + "/office/sheet.xlsx"}},
        {"pptx", {extraction + "/office/slides.pptx"}},
        {"odt", {extraction + "/office/document.odt", extraction + "/office/features.odt"}},
        {"ods", {extraction + "/office/sheet.ods"}},
        {"odp", {extraction + "/office/slides.odp"}},
        {"html", {formats + "/page.html", extraction + "/html/bom.html", extraction + "/html/windows-1252.html"}},
        {"email", {formats + "/mail.eml", extraction + "/email/signed.eml", extraction + "/email/forwarded.eml"}},
        {"zip", {extraction + "/archives/tree.zip", extraction + "/archives/encrypted.zip"}},
        {"tar", {extraction + "/archives/tree.tar", extraction + "/archives/traversal.tar"}},
        {"compressed",
         {formats + "/bundle.tar.gz", extraction + "/archives/letter.txt.bz2", extraction + "/archives/letter.txt.xz",
          extraction + "/archives/letter.txt.zst"}},
        {"text", {formats + "/paragraph.txt"}},
    };
    const Bytes sevenZip = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    EXPECT_EQ(seenAs(sevenZip), Format::named("7z"));

    std::set<std::string> covered = {"7z"};
    for (const auto& [name, paths] : fixtures) {
        covered.insert(name);
        const Format expected = Format::named(name);
        const FormatRow* row = expected.row();
        ASSERT_TRUE(row != nullptr || name == "text") << name;
        // A format inside a container is told from it only where this
        // build can open it.
        const bool told = row == nullptr || row->within == nullptr || docindex::extraction::isBuiltIn(expected);
        for (const std::string& path : paths) {
            const Format seen = seenAs(fixture(path));
            EXPECT_EQ(seen, told ? expected : Format::named(row->within)) << path;
        }
    }
    for (const FormatRow* row : formatTable()) {
        EXPECT_EQ(covered.count(row->name), 1u) << row->name << " has no fixture here";
    }
}

// A zip too large to be held whole is told to be a document by its first
// member, whether or not this build reads that document.
TEST(FormatTable, AZipTooLargeToHoldIsClaimedByItsFirstMember) {
    const auto localHeader = [](const std::string& name) {
        Bytes zip = {'P', 'K', 3, 4};
        zip.resize(26, 0);
        zip.push_back(static_cast<unsigned char>(name.size()));
        zip.push_back(0);
        zip.push_back(0);
        zip.push_back(0);
        zip.insert(zip.end(), name.begin(), name.end());
        return zip;
    };
    const struct {
        const char* first;
        bool claimed;
    } cases[] = {
        {"[Content_Types].xml", true}, {"_rels/.rels", true},        {"word/document.xml", true},
        {"xl/workbook.xml", true},     {"ppt/slides/a.xml", true},   {"mimetype", true},
        {"notes/readme.txt", false},   {"Word/document.xml", false}, {"mimetype.txt", false},
    };
    const Format zip = Format::named("zip");
    for (const auto& c : cases) {
        const Bytes head = localHeader(c.first);
        EXPECT_EQ(docindex::extraction::claimedByFirstMember(zip, head.data(), head.size()), c.claimed) << c.first;
    }
    // A header cut before its name's end claims nothing.
    Bytes cut = localHeader("word/document.xml");
    cut.resize(35);
    EXPECT_FALSE(docindex::extraction::claimedByFirstMember(zip, cut.data(), cut.size()));
    EXPECT_FALSE(docindex::extraction::claimedByFirstMember(Format::named("7z"), cut.data(), cut.size()));
}

}  // namespace
