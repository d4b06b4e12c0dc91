// The walk of an input through extraction: which contents come out, in what
// order, under what names, and what each limit leaves out. The inputs are the
// format tests' fixtures, made by tar, gzip, zip, pandoc, LibreOffice and
// Python's email package.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/InputWalk.h"

namespace {

using docindex::extraction::Format;
using docindex::pipeline::ContentEnd;
using docindex::pipeline::ContentOrigin;
using docindex::pipeline::ContentSink;
using docindex::pipeline::ExtractionSettings;

// Feeds inputs to the walk with a callback that makes one Recorder for each content, then checks
// the list of Seen records that comes back. A Recorder gathers bytes and text on its own and joins
// the shared list when its end is called, so the list is in the order in which contents end. The
// tests of archives and documents first ask whether the formats they need are built in, and skip
// themselves if not. Fixtures are read from the folder named here, or through container from a
// second one.
const std::string kFixtures = FORMAT_FIXTURES;

// Binary mode keeps the bytes as they are on disk, which the comparisons of whole contents need. A
// file that does not open gives an empty vector and no failure here.
std::vector<unsigned char> fixture(const std::string& name) {
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a sink saw of one content.
struct Seen {
    ContentOrigin origin;
    std::vector<unsigned char> bytes;
    std::string text;
    ContentEnd end;
};

// A content that is never ended leaves no record and one ended twice leaves two, so the size
// checks in the tests also check that each content ends exactly once.
class Recorder : public ContentSink {
public:
    Recorder(const ContentOrigin& origin, std::vector<Seen>& seen) : seen_(seen) { mine_.origin = origin; }
    void bytes(const unsigned char* data, std::size_t length) override {
        // Appends, as a content may come in several pieces; the record then holds its own copy and
        // not the walk's buffer.
        mine_.bytes.insert(mine_.bytes.end(), data, data + length);
    }
    void text(const char* data, std::size_t length) override { mine_.text.append(data, length); }
    void end(const ContentEnd& end) override {
        mine_.end = end;
        seen_.push_back(mine_);
    }

private:
    Seen mine_;
    // The caller's list, shared by the recorders of one walk; it must outlive them all.
    std::vector<Seen>& seen_;
};

// The name is both the fixture to read and the root of the names that come out: "mail.eml" gives
// "mail.eml!excerpt.docx" for its attachment.
std::vector<Seen> walk(const std::string& name, const ExtractionSettings& settings) {
    const std::vector<unsigned char> content = fixture(name);
    std::vector<Seen> seen;
    docindex::pipeline::walkContent(name, content.data(), content.size(), settings,
                                    [&seen](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                                        // A new recorder for each content keeps a member's bytes
                                        // apart from those of its container.
                                        return std::make_unique<Recorder>(origin, seen);
                                    });
    return seen;
}

bool built(Format format) { return docindex::extraction::isBuiltIn(format); }

// The fixture nests notes.txt in drop/inner.zip in the archive. The gzip and tar layers together
// make one content, so three come out and not four.
TEST(InputWalk, MembersComeBeforeTheirContainersWithTheirBytesAndNames) {
    if (!built(Format::named("tar")) || !built(Format::named("docx"))) {
        GTEST_SKIP() << "built without archives";
    }
    const std::vector<Seen> seen = walk("bundle.tar.gz", ExtractionSettings{});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].origin.name, "bundle.tar.gz!drop/inner.zip!notes.txt");
    EXPECT_EQ(seen[0].origin.format, Format::Plain);
    // The container is the format of the nearest holder, here the zip and not the outer archive;
    // the input itself has none. The depth counts the steps down from the input, one for each "!"
    // in the name.
    EXPECT_EQ(seen[0].origin.container, "zip");
    EXPECT_EQ(seen[0].origin.depth, 2u);
    EXPECT_EQ(seen[1].origin.name, "bundle.tar.gz!drop/inner.zip");
    EXPECT_EQ(seen[1].origin.format, Format::named("zip"));
    EXPECT_EQ(seen[2].origin.name, "bundle.tar.gz");
    EXPECT_EQ(seen[2].origin.container, "");
    // Every content's own bytes reach its sink whole: the archive's are the
    // file's, so its digest is the file's.
    EXPECT_EQ(seen[2].bytes, fixture("bundle.tar.gz"));
    const std::vector<unsigned char> paragraph = fixture("paragraph.txt");
    const std::string notes(seen[0].bytes.begin(), seen[0].bytes.end());
    // Searched for and not compared, so notes.txt may hold more than the paragraph.
    EXPECT_NE(notes.find(std::string(paragraph.begin(), paragraph.end())), std::string::npos) << notes;
    for (const Seen& content : seen) {
        EXPECT_EQ(content.end.error, "");
        EXPECT_EQ(content.end.note, "");
        EXPECT_EQ(content.text, "") << "archives and plain texts get no extracted text";
    }
}

TEST(InputWalk, EachLimitLeavesOutWhatItSaysAndSaysSo) {
    if (!built(Format::named("tar")) || !built(Format::named("pdf")) || !built(Format::named("email")) ||
        !built(Format::named("docx"))) {
        GTEST_SKIP() << "built without every extractor";
    }
    {
        SCOPED_TRACE("a container deeper than --max-depth is matched by its bytes");
        ExtractionSettings settings;
        // The inner zip is one level down and still comes out, but it is not opened: notes.txt at
        // depth 2 is missing, and two contents are left of three. The note is on the zip that
        // stayed closed, not on the outer archive.
        settings.limits.maxDepth = 1;
        const std::vector<Seen> seen = walk("bundle.tar.gz", settings);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].origin.name, "bundle.tar.gz!drop/inner.zip");
        EXPECT_NE(seen[0].end.note.find("--max-depth"), std::string::npos) << seen[0].end.note;
        EXPECT_EQ(seen[1].end.note, "");
    }
    {
        SCOPED_TRACE("an e-mail at the depth limit keeps its text but opens no attachment");
        ExtractionSettings settings;
        // Zero still admits the input itself. The attachment, which is a content of its own under
        // the default limits, is gone.
        settings.limits.maxDepth = 0;
        const std::vector<Seen> seen = walk("mail.eml", settings);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].origin.format, Format::named("email"));
        EXPECT_NE(seen[0].text.find("excerpt attached"), std::string::npos) << seen[0].text;
        EXPECT_NE(seen[0].end.note.find("--max-depth"), std::string::npos);
    }
    {
        SCOPED_TRACE("a document larger than --max-document-size gives no text, only its bytes");
        ExtractionSettings settings;
        // The fixture has to be larger than this for the limit to apply. The limit holds back only
        // the extracted text: the bytes still arrive whole.
        settings.limits.maxDocumentBytes = 4096;
        const std::vector<Seen> seen = walk("contract.pdf", settings);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].origin.format, Format::named("pdf"));
        EXPECT_EQ(seen[0].text, "");
        EXPECT_EQ(seen[0].bytes, fixture("contract.pdf"));
        EXPECT_NE(seen[0].end.note.find("larger than the limit of 4096 bytes"), std::string::npos);
    }
    {
        SCOPED_TRACE("without extraction every input is one plain content");
        ExtractionSettings settings;
        // Nothing is recognised or opened, so even the archive and the mail give one content each.
        settings.enabled = false;
        for (const char* name : {"bundle.tar.gz", "mail.eml", "contract.pdf", "page.html"}) {
            const std::vector<Seen> seen = walk(name, settings);
            ASSERT_EQ(seen.size(), 1u) << name;
            EXPECT_EQ(seen[0].origin.format, Format::Plain) << name;
            EXPECT_EQ(seen[0].bytes, fixture(name)) << name;
        }
    }
}

TEST(InputWalk, DocumentsGetTheirTextAndAttachmentsAreMembers) {
    if (!built(Format::named("pdf")) || !built(Format::named("email")) || !built(Format::named("docx")) ||
        !built(Format::named("html"))) {
        GTEST_SKIP() << "built without every extractor";
    }
    const std::vector<unsigned char> paragraphBytes = fixture("paragraph.txt");
    const std::string paragraph(paragraphBytes.begin(), paragraphBytes.end());
    // Only the first 30 bytes are looked for, so the extracted text need not match the paragraph
    // to its end.
    const std::string firstWords = paragraph.substr(0, 30);
    const std::vector<Seen> mail = walk("mail.eml", ExtractionSettings{});
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].origin.name, "mail.eml!excerpt.docx");
    EXPECT_EQ(mail[0].origin.format, Format::named("docx"));
    EXPECT_EQ(mail[0].origin.container, "email");
    EXPECT_NE(mail[0].text.find(firstWords), std::string::npos) << mail[0].text;
    EXPECT_EQ(mail[1].origin.format, Format::named("email"));

    const std::vector<Seen> page = walk("page.html", ExtractionSettings{});
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].origin.format, Format::named("html"));
    EXPECT_NE(page[0].text.find(firstWords), std::string::npos) << page[0].text;
    EXPECT_EQ(page[0].text.find("var seen"), std::string::npos) << "scripts are not text";
}

// For bytes without a fixture name of their own. "given" has no extension that could hint at a
// format.
std::vector<Seen> walkBytes(const std::vector<unsigned char>& content, const ExtractionSettings& settings) {
    std::vector<Seen> seen;
    docindex::pipeline::walkContent("given", content.data(), content.size(), settings,
                                    [&seen](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                                        return std::make_unique<Recorder>(origin, seen);
                                    });
    return seen;
}

// Unlike fixture, this reports a file that does not open, by name; the test still goes on, with an
// empty vector.
std::vector<unsigned char> container(const std::string& name) {
    std::ifstream in(std::string(CONTAINER_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(InputWalk, AZipAfterOtherBytesIsFoundByItsEndInMemoryAndAsAMember) {
    if (!built(Format::named("zip"))) {
        GTEST_SKIP() << "built without archives";
    }
    // 70,002 bytes of a program before the zip, held in memory; and the same
    // as the member setup.exe of a zip, which streams.
    const std::vector<Seen> held = walkBytes(container("self-extracting.zip"), ExtractionSettings{});
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[1].origin.name, "given!copy.txt");
    EXPECT_EQ(held[2].origin.format, Format::named("zip"));
    EXPECT_EQ(held[2].bytes, container("self-extracting.zip"));
    const std::vector<Seen> member = walkBytes(container("holds-self-extracting.zip"), ExtractionSettings{});
    // The three contents of the walk above, now one level deeper, and the outer zip that holds
    // them.
    ASSERT_EQ(member.size(), 4u);
    EXPECT_EQ(member[1].origin.name, "given!setup.exe!copy.txt");
    EXPECT_EQ(member[1].bytes, container("letter.txt"));
    EXPECT_EQ(member[2].origin.format, Format::named("zip"));
    for (const Seen& content : member) {
        EXPECT_EQ(content.end.note, "") << content.origin.name;
    }
    // Binary bytes that end in no zip stay binary, every byte passed on,
    // whether they fit the document limit (held to see their end) or not.
    std::vector<unsigned char> binary(100000, 0);
    // Zip signatures begin with "PK", so a lone 'P' as the last byte looks like the start of one
    // that never comes. It must still be passed on.
    binary[99999] = 'P';
    // 1,048,576 is above the 100,000 bytes of the input and 50,000 is below, so both sides of the
    // limit are walked.
    for (const uint64_t limit : {uint64_t{1} << 20, uint64_t{50000}}) {
        ExtractionSettings settings;
        settings.limits.maxDocumentBytes = limit;
        const std::vector<Seen> plain = walkBytes(binary, settings);
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(plain[0].origin.format, Format::Plain);
        EXPECT_EQ(plain[0].bytes, binary);
        EXPECT_EQ(plain[0].end.note, "");
    }
    // Too large to be held, the zip is matched by its bytes, and says why.
    ExtractionSettings small;
    // Far below the 70,002 bytes that come before the zip. The format is still told as zip, but no
    // member comes out: one content where the default limits gave three.
    small.limits.maxDocumentBytes = 1000;
    const std::vector<Seen> large = walkBytes(container("self-extracting.zip"), small);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].origin.format, Format::named("zip"));
    EXPECT_EQ(large[0].end.note,
              "a zip after other bytes, larger than the limit of 1000 bytes for extraction: matched by its bytes only");
}

TEST(InputWalk, AnInputThatCannotBeOpenedIsOneContentWithItsError) {
    std::vector<Seen> seen;
    docindex::pipeline::walkInput("/nonexistent/velbrin-input", ExtractionSettings{},
                                  [&seen](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                                      return std::make_unique<Recorder>(origin, seen);
                                  });
    // The callback is asked for a sink even though nothing could be read, so a failed input shows
    // up in the results under the path it was given.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].origin.name, "/nonexistent/velbrin-input");
    EXPECT_NE(seen[0].end.error, "");
}

}  // namespace
