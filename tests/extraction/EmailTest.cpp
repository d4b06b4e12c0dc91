// The e-mail extractor against messages written by Python's email package
// (fixtures/email, made by fixtures/make-email-fixtures.sh) and hostile
// variants of them: the text it takes, the members it hands out and the
// limits it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::ByteSource;
using docindex::extraction::Extracted;
using docindex::extraction::Format;
using docindex::extraction::Limits;
using docindex::extraction::recognise;

std::string fixture(const std::string& name) {
    const std::string path = std::string(VELBRIN_EXTRACTION_FIXTURES) + "/email/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const kFixtures[] = {"plain-qp-latin1.eml", "base64-utf8-crlf.eml", "alternative.eml",
                                 "html-only.eml",       "attachments.eml",      "forwarded.eml",
                                 "signed.eml",          "encrypted.eml"};

TEST(EmailRecognition, EveryFixtureIsAMessage) {
    for (const char* name : kFixtures) {
        const std::string bytes = fixture(name);
        EXPECT_EQ(recognise(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), Format::named("email"))
            << name;
    }
}

#if defined(VELBRIN_HAVE_EMAIL)

using docindex::extraction::extractText;

struct Member {
    std::string name;
    std::string bytes;
    bool operator==(const Member& o) const { return name == o.name && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << m.name << " (" << m.bytes.size() << " bytes)";
}

struct Outcome {
    Extracted extracted;
    std::vector<Member> members;
    std::vector<std::pair<std::string, std::string>> failures;
};

// Reads a member in small pieces, as the pipeline's digest does.
std::string readAll(ByteSource& source) {
    std::string bytes;
    unsigned char piece[7];
    for (;;) {
        const long n = source.read(piece, sizeof piece);
        EXPECT_GE(n, 0) << source.error();
        if (n <= 0) {
            return bytes;
        }
        bytes.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(n));
    }
}

Outcome extract(const std::string& message, const Limits& limits = Limits()) {
    Budget budget(limits);
    Outcome outcome;
    outcome.extracted = extractText(
        Format::named("email"), reinterpret_cast<const unsigned char*>(message.data()), message.size(), budget,
        [&](const std::string& name, ByteSource& content) {
            outcome.members.push_back({name, readAll(content)});
        },
        [&](const std::string& name, const std::string& reason) { outcome.failures.emplace_back(name, reason); });
    return outcome;
}

std::vector<std::string> namesOf(const Outcome& outcome) {
    std::vector<std::string> names;
    for (const Member& m : outcome.members) {
        names.push_back(m.name);
    }
    return names;
}

std::string allBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// A message of one text part with the given Content-Type parameters and body.
std::string textMessage(const std::string& contentType, const std::string& body) {
    return "From: a@example.org\nTo: b@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: " + contentType +
           "\nContent-Transfer-Encoding: 8bit\n\n" + body;
}

TEST(EmailText, SubjectThenBodyDecodedToUtf8) {
    const struct {
        const char* fixture;
        const char* text;
    } cases[] = {
        {"plain-qp-latin1.eml",
         "Latin-1 notes\nGr\u00fc\u00dfe aus K\u00f6ln: the caf\u00e9 opens at nine.\n"
         "Zweite Zeile mit Umlauten \u00e4\u00f6\u00fc.\n"},
        // CR LF line ends come out as line feeds.
        {"base64-utf8-crlf.eml",
         "UTF-8 notes\n\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac and \u65e5\u672c\u8a9e in one body.\n"
         "Second line.\n"},
        // Of a signed part the content only; the signature is no member.
        {"signed.eml", "Signed\nSigned words of the sender.\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = extract(fixture(c.fixture));
        EXPECT_EQ(outcome.extracted.error, "") << c.fixture;
        EXPECT_EQ(outcome.extracted.text, c.text) << c.fixture;
        EXPECT_FALSE(outcome.extracted.truncated) << c.fixture;
        EXPECT_TRUE(outcome.members.empty()) << c.fixture;
        EXPECT_TRUE(outcome.failures.empty()) << c.fixture;
    }
}

// What a part's charset says, and what is done when it says nothing useful.
TEST(EmailText, Charsets) {
    const struct {
        const char* contentType;
        std::string body;
        std::string text;
    } cases[] = {
        {"text/plain; charset=windows-1252", "\x93quoted\x94", "\u201cquoted\u201d"},
        {"text/plain; charset=koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        // Without a charset, or with one nobody knows: UTF-8 when the bytes
        // are UTF-8, else windows-1252.
        {"text/plain", "caf\xc3\xa9", "caf\u00e9"},
        {"text/plain", "caf\xe9 \x93x\x94", "caf\u00e9 \u201cx\u201d"},
        {"text/plain; charset=x-no-such-charset", "caf\xc3\xa9", "caf\u00e9"},
        {"text/plain; charset=x-no-such-charset", "caf\xe9", "caf\u00e9"},
        // US-ASCII is what mail programs say of 8-bit text too.
        {"text/plain; charset=us-ascii", "caf\xe9", "caf\u00e9"},
        // A sequence the charset does not allow is replaced, the rest kept.
        {"text/plain; charset=utf-8", "a\xff" "b", "a\ufffd" "b"},
        {"text/plain; charset=utf-8", "end \xe2\x82", "end \ufffd"},
        // Past U+10FFFF, which iconv lets through from UTF-8.
        {"text/plain; charset=utf-8", "a\xf5\xbc\x90\x91" "b", "a\ufffd\ufffd\ufffd\ufffd" "b"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = extract(textMessage(c.contentType, c.body));
        EXPECT_EQ(outcome.extracted.error, "") << c.contentType;
        EXPECT_EQ(outcome.extracted.text, "s\n" + c.text) << c.contentType << " " << c.body;
    }
}

TEST(EmailText, AlternativesCountOnceAndTheirAttachmentsStillCome) {
    const Outcome outcome = extract(fixture("alternative.eml"));
    EXPECT_EQ(outcome.extracted.error, "");
    EXPECT_EQ(outcome.extracted.text, "Alternatives\nThe meeting moves to Thursday afternoon.\n");
    // The page's image has no name: it is the third leaf part.
    ASSERT_EQ(outcome.members.size(), 1u);
    EXPECT_EQ(outcome.members[0].name, "part-3");
    EXPECT_EQ(outcome.members[0].bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_TRUE(outcome.failures.empty());
}

TEST(EmailText, HtmlBody) {
    const Outcome outcome = extract(fixture("html-only.eml"));
    EXPECT_EQ(outcome.extracted.error, "");
#if defined(VELBRIN_HAVE_HTML)
    EXPECT_EQ(outcome.extracted.text.rfind("Newsletter\n", 0), 0u) << outcome.extracted.text;
    EXPECT_NE(outcome.extracted.text.find("Spring issue"), std::string::npos) << outcome.extracted.text;
    EXPECT_NE(outcome.extracted.text.find("Our garden report for April."), std::string::npos);
    EXPECT_EQ(outcome.extracted.text.find("<p>"), std::string::npos);

    // The part's charset wins over the page's own claim.
    const Outcome koi8 = extract(textMessage("text/html; charset=koi8-r",
                                             "<html><head><meta charset=\"utf-8\"></head><body><p>"
                                             "\xf0\xd2\xc9\xd7\xc5\xd4</p></body></html>\n"));
    EXPECT_EQ(koi8.extracted.error, "");
    EXPECT_EQ(koi8.extracted.text, "s\n\u041f\u0440\u0438\u0432\u0435\u0442");
#else
    // Without the HTML extractor a page is left out rather than taken as text.
    EXPECT_EQ(outcome.extracted.text, "Newsletter");
#endif
    EXPECT_TRUE(outcome.members.empty());
}

TEST(EmailMembers, AttachmentsWithTheirNamesAndDecodedBytes) {
    const Outcome outcome = extract(fixture("attachments.eml"));
    EXPECT_EQ(outcome.extracted.error, "");
    EXPECT_EQ(outcome.extracted.text, "Files attached\nPlease find the files attached.\n");
    const std::vector<Member> expected = {
        {"notes.txt", "First notes file.\n"},
        {"table.bin", allBytes()},
        {"x.txt", "Tried to climb out.\n"},      // "../../x.txt"
        {"notes.txt (2)", "Second notes file.\n"},
        {"report.txt", "Windows path.\n"},       // "C:\Users\ada\report.txt"
        {"part-7", "no name at all"},            // the seventh leaf part
    };
    EXPECT_EQ(outcome.members, expected);
    EXPECT_TRUE(outcome.failures.empty());
}

// Names that must not be taken as they stand.
TEST(EmailMembers, NamesAreLastPathComponentsAndUnique) {
    const struct {
        std::string disposition;
        const char* name;
    } cases[] = {
        {"attachment; filename=\"a\x01" "b\x7f" "c.txt\"", "abc.txt"},
        {"attachment; filename=\"..\"", "part-2"},
        {"attachment; filename=\"dir/..\"", "part-2"},
        {"attachment; filename=\"folder/\"", "part-2"},
        {"attachment; filename=\"\"", "part-2"},
        {"attachment; filename*=utf-8''%C3%A9t%C3%A9.txt", "\u00e9t\u00e9.txt"},
        {"attachment; filename=\"=?utf-8?b?w6l0w6kudHh0?=\"", "\u00e9t\u00e9.txt"},
        // A name that would take "part-2" itself still leaves the names unique.
        {"attachment; filename=\"part-2\"", "part-2"},
    };
    for (const auto& c : cases) {
        const std::string message =
            "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\n\nbody\n"
            "--b\nContent-Type: application/octet-stream\nContent-Disposition: " +
            c.disposition + "\n\nfirst\n--b\nContent-Type: application/octet-stream\n"
                            "Content-Disposition: attachment; filename=part-2\n\nsecond\n--b--\n";
        const Outcome outcome = extract(message);
        EXPECT_EQ(outcome.extracted.error, "");
        ASSERT_EQ(outcome.members.size(), 2u) << c.disposition;
        EXPECT_EQ(outcome.members[0], (Member{c.name, "first"})) << c.disposition;
        EXPECT_EQ(outcome.members[1].name, std::string(c.name) == "part-2" ? "part-2 (2)" : "part-2")
            << c.disposition;
    }
}

TEST(EmailMembers, ForwardedMessageIsAMessageOfItsOwn) {
    const Outcome outcome = extract(fixture("forwarded.eml"));
    EXPECT_EQ(outcome.extracted.error, "");
    EXPECT_EQ(outcome.extracted.text, "Fwd: Original question\nSee the message below.\n");
    ASSERT_EQ(namesOf(outcome), std::vector<std::string>{"message-1.eml"});
    const std::string& inner = outcome.members[0].bytes;
    EXPECT_EQ(recognise(reinterpret_cast<const unsigned char*>(inner.data()), inner.size()), Format::named("email"));
    const Outcome read = extract(inner);
    EXPECT_EQ(read.extracted.error, "");
    EXPECT_EQ(read.extracted.text, "Original question\nIs the bridge open on Sunday?\n");
}

TEST(EmailMembers, EncryptedPartFailsAndTheRestGoesOn) {
    const Outcome outcome = extract(fixture("encrypted.eml"));
    EXPECT_EQ(outcome.extracted.error, "");
    EXPECT_EQ(outcome.extracted.text, "Encrypted\nReadable covering note.\n");
    EXPECT_TRUE(outcome.members.empty());
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].first, "part-2");
    EXPECT_EQ(outcome.failures[0].second, "encrypted part");
}

TEST(EmailLimits, AttachmentLargerThanADocument) {
    Limits limits;
    limits.maxDocumentBytes = 100;
    const Outcome outcome = extract(fixture("attachments.eml"), limits);
    EXPECT_EQ(outcome.extracted.error, "");
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].first, "table.bin");
    EXPECT_EQ(outcome.failures[0].second, "attachment larger than the limit of 100 bytes");
    EXPECT_EQ(namesOf(outcome),
              (std::vector<std::string>{"notes.txt", "x.txt", "notes.txt (2)", "report.txt", "part-7"}));
}

TEST(EmailLimits, UnpackedBytesStopTheMessageAndKeepWhatCameBefore) {
    Limits limits;
    // The body and the first file fit, the second file's 256 bytes do not.
    limits.maxExpandedBytes = 100;
    const Outcome outcome = extract(fixture("attachments.eml"), limits);
    EXPECT_EQ(outcome.extracted.error, "expanded past the limit of 100 bytes");
    EXPECT_EQ(namesOf(outcome), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(outcome.extracted.text, "Files attached\nPlease find the files attached.\n");
}

TEST(EmailLimits, TextCutAtACharacter) {
    Limits limits;
    // "UTF-8 notes\n" is 12 bytes, each Greek letter 2: the third byte of the
    // body would cut the second letter.
    limits.maxTextBytes = 15;
    const Outcome outcome = extract(fixture("base64-utf8-crlf.eml"), limits);
    EXPECT_EQ(outcome.extracted.error, "");
    EXPECT_TRUE(outcome.extracted.truncated);
    EXPECT_EQ(outcome.extracted.text, "UTF-8 notes\n\u0395");
}

TEST(EmailLimits, MembersAndTime) {
    Limits limits;
    limits.maxMembers = 2;
    Outcome outcome = extract(fixture("attachments.eml"), limits);
    EXPECT_EQ(outcome.extracted.error, "more than the limit of 2 attachments");
    EXPECT_EQ(namesOf(outcome), (std::vector<std::string>{"notes.txt", "table.bin"}));

    // A deadline already passed stops the message before its first part.
    Limits late;
    late.maxTime = std::chrono::milliseconds(-1);
    outcome = extract(fixture("attachments.eml"), late);
    EXPECT_NE(outcome.extracted.error.find("time limit"), std::string::npos) << outcome.extracted.error;
    EXPECT_TRUE(outcome.members.empty());
}

TEST(EmailLimits, DeepNestingIsAnErrorNotAStackOverflow) {
    const struct {
        int levels;
        bool readable;
    } cases[] = {{64, true}, {65, false}, {5000, false}};
    for (const auto& c : cases) {
        std::string message = "From: a@example.org\nSubject: deep\n";
        for (int i = 0; i < c.levels; ++i) {
            message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                       std::to_string(i) + "\n";
        }
        message += "Content-Type: text/plain\n\ninnermost\n";
        for (int i = c.levels - 1; i >= 0; --i) {
            message += "--b" + std::to_string(i) + "--\n";
        }
        const Outcome outcome = extract(message);
        if (c.readable) {
            EXPECT_EQ(outcome.extracted.error, "") << c.levels;
            // The line end before a boundary belongs to the boundary.
            EXPECT_EQ(outcome.extracted.text, "deep\ninnermost") << c.levels;
        } else {
            EXPECT_EQ(outcome.extracted.error, "multiparts nested deeper than 64 levels") << c.levels;
        }
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Structure that would cost GMime a hundred times its size is refused before
// it is parsed; the same lines in a body are only text.
TEST(EmailHostile, StructureBoundedBeforeParsing) {
    const std::string head = "From: a@example.org\nSubject: s\n";
    const std::string mixed = head + "Content-Type: multipart/mixed; boundary=b\n\n";
    const struct {
        std::string message;
        const char* error;
    } cases[] = {
        {head + repeated("X: y\n", 100001) + "\nbody\n", "more header fields than the limit of 100000"},
        {head + "To: " + repeated("a@b,", 530000) + "c@d\n\nbody\n",
         "header fields larger than the limit of 2097152 bytes"},
        {mixed + repeated("--b\n\n", 50001) + "--b--\n", "more part boundaries than the limit of 50000"},
        // The header of a forwarded message counts too.
        {head + "Content-Type: message/rfc822\n\n" + repeated("X: y\n", 100001) + "\nbody\n",
         "more header fields than the limit of 100000"},
        {mixed + "--b\nContent-Type:\n message/rfc822\n\n" + repeated("X: y\n", 100001) + "\nbody\n--b--\n",
         "more header fields than the limit of 100000"},
        // Lines like fields in a body are no header.
        {head + "\n" + repeated("Key: value\n", 100001), ""},
        {mixed + "--b\nContent-Type: text/plain\n\n" + repeated("Key: value\n", 100001) + "--b--\n", ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = extract(c.message);
        EXPECT_EQ(outcome.extracted.error, c.error) << c.message.substr(0, 120);
    }
}

TEST(EmailHostile, NotAMessage) {
    const std::string cases[] = {
        std::string(),
        "just some text\nwithout any header\n",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
    };
    for (const std::string& bytes : cases) {
        const Outcome outcome = extract(bytes);
        EXPECT_EQ(outcome.extracted.error, "not a readable e-mail message") << bytes;
        EXPECT_EQ(outcome.extracted.text, "");
        EXPECT_TRUE(outcome.members.empty());
    }
}

// A message cut anywhere is read as far as it goes, or refused when too
// little is left to be a message; the names it hands out stay safe and
// unique whatever the cut leaves of the header fields.
TEST(EmailHostile, TruncatedAnywhere) {
    for (const char* name : {"attachments.eml", "forwarded.eml", "alternative.eml", "encrypted.eml"}) {
        const std::string whole = fixture(name);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const Outcome cut = extract(whole.substr(0, length));
            if (!cut.extracted.error.empty()) {
                EXPECT_EQ(cut.extracted.error, "not a readable e-mail message") << name << " " << length;
                continue;
            }
            std::set<std::string> names;
            for (const Member& m : cut.members) {
                EXPECT_TRUE(names.insert(m.name).second) << name << " " << length << " " << m.name;
                EXPECT_FALSE(m.name.empty() || m.name == ".." || m.name.find_first_of("/\\") != std::string::npos)
                    << name << " " << length << " " << m.name;
            }
        }
    }
    // Cut inside the binary attachment: what came before it is all there.
    const std::string whole = fixture("attachments.eml");
    const Outcome cut = extract(whole.substr(0, whole.find("OTo7PD0")));
    EXPECT_EQ(cut.extracted.error, "");
    EXPECT_EQ(cut.extracted.text, "Files attached\nPlease find the files attached.\n");
    ASSERT_EQ(cut.members.size(), 2u);
    EXPECT_EQ(cut.members[0], (Member{"notes.txt", "First notes file.\n"}));
    EXPECT_EQ(cut.members[1].name, "table.bin");
    EXPECT_EQ(cut.members[1].bytes, allBytes().substr(0, cut.members[1].bytes.size()));
}

#else

TEST(Email, SkippedWithoutTheExtractor) { GTEST_SKIP() << "built without the e-mail extractor (GMime)"; }

#endif

}  // namespace
