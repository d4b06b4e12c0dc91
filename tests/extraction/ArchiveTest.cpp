// The archive reader on files made by zip, tar, gzip, xz, bzip2, zstd and
// Python's zipfile and tarfile (fixtures/make-archive-fixtures.sh), and on a
// 7z written here byte by byte from the format's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "extraction/Formats.h"

namespace docindex::extraction {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(VELBRIN_EXTRACTION_FIXTURES) + "/archives/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct Listing {
    // Each member visited, with the bytes it yielded; a read that failed
    // leaves "<error: why>" after them.
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::pair<std::string, std::string>> failures;
    std::string reason;
    uint64_t expanded = 0;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& member : members) {
            out.push_back(member.first);
        }
        return out;
    }
    std::string content(const std::string& name) const {
        for (const auto& member : members) {
            if (member.first == name) {
                return member.second;
            }
        }
        return "<not visited>";
    }
};

enum class Visit { ReadAll, LeaveUnread };

// The bytes of a content as they would stream from a pipe: not held, so
// that a zip is read by its local headers.
class StreamedSource : public ByteSource {
public:
    explicit StreamedSource(const Bytes& bytes) : memory_(bytes.data(), bytes.size()) {}
    long read(unsigned char* buffer, std::size_t capacity) override { return memory_.read(buffer, capacity); }
    std::string error() const override { return std::string(); }

private:
    MemorySource memory_;
};

enum class Held { Whole, Streamed };

Listing list(Format format, const Bytes& bytes, const Limits& limits = Limits(), Visit visit = Visit::ReadAll,
             Held held = Held::Whole) {
    Listing listing;
    Budget budget(limits);
    MemorySource memory(bytes.data(), bytes.size());
    StreamedSource streamed(bytes);
    ByteSource& source = held == Held::Whole ? static_cast<ByteSource&>(memory) : streamed;
    listing.reason = readMembers(
        format, source, budget,
        [&](const std::string& name, ByteSource& content) {
            std::string got;
            if (visit == Visit::ReadAll) {
                unsigned char buffer[1000];
                long n;
                while ((n = content.read(buffer, sizeof buffer)) > 0) {
                    got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
                }
                if (n < 0) {
                    got += "<error: " + content.error() + ">";
                }
            }
            listing.members.emplace_back(name, got);
        },
        [&](const std::string& name, const std::string& reason) { listing.failures.emplace_back(name, reason); });
    listing.expanded = budget.expanded;
    return listing;
}

const std::string kLetter = "The quick brown fox jumps over the lazy dog.\n";
const std::string kNotes = "Pack my box with five dozen liquor jugs.\n";

#if defined(VELBRIN_HAVE_ARCHIVES)
#define SKIP_WITHOUT_ARCHIVES()
#else
#define SKIP_WITHOUT_ARCHIVES() GTEST_SKIP() << "archive extraction is not built in"
#endif

TEST(ArchiveTest, RegularFilesComeOutWithTheirPathsAndNothingElse) {
    SKIP_WITHOUT_ARCHIVES();
    // The tree: docs/letter.txt, docs/empty/ (a folder), notes.txt, link.txt
    // (a symbolic link to the letter) and inner.zip, handed on unopened.
    const struct {
        const char* file;
        Format format;
    } cases[] = {
        {"tree.zip", Format::named("zip")},
        {"tree.tar", Format::named("tar")},
        {"tree.tar.gz", Format::named("tar")},
        {"tree.tar.xz", Format::named("tar")},
        {"tree.tar.zst", Format::named("tar")},
        // A compressed tar taken for a lone compressed stream still yields
        // the tar's members, not one member holding the tar.
        {"tree.tar.gz", Format::named("compressed")},
    };
    for (const auto& c : cases) {
        for (const Held held : {Held::Whole, Held::Streamed}) {
            SCOPED_TRACE(std::string(c.file) + (held == Held::Whole ? " held whole" : " streamed"));
            const Listing listing = list(c.format, fixture(c.file), Limits(), Visit::ReadAll, held);
            EXPECT_EQ(listing.reason, "");
            EXPECT_TRUE(listing.failures.empty());
            std::vector<std::string> names = listing.names();
            std::sort(names.begin(), names.end());
            // A zip read as it streams only learns a member's mode from the
            // directory at its end: there the link is a small file holding its
            // target, and a zip read by its directory hands it on alike.
            // Nothing is written to disk, so that is only a name.
            if (c.format == Format::named("zip")) {
                EXPECT_EQ(names, (std::vector<std::string>{"docs/letter.txt", "inner.zip", "link.txt", "notes.txt"}));
                EXPECT_EQ(listing.content("link.txt"), "docs/letter.txt");
            } else {
                EXPECT_EQ(names, (std::vector<std::string>{"docs/letter.txt", "inner.zip", "notes.txt"}));
            }
            EXPECT_EQ(listing.content("docs/letter.txt"), kLetter);
            EXPECT_EQ(listing.content("notes.txt"), kNotes);
            EXPECT_EQ(listing.content("inner.zip").compare(0, 4, "PK\x03\x04"), 0);
        }
    }
}

TEST(ArchiveTest, ALoneCompressedStreamIsOneMemberNamedFromItsGzipHeader) {
    SKIP_WITHOUT_ARCHIVES();
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"letter.txt.gz", "letter.txt"},  // gzip stored the name
        {"noname.gz", "content"},         // gzip -n
        {"letter.txt.xz", "content"},    {"letter.txt.bz2", "content"}, {"letter.txt.zst", "content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Listing listing = list(Format::named("compressed"), fixture(c.file));
        EXPECT_EQ(listing.reason, "");
        ASSERT_EQ(listing.names(), std::vector<std::string>{c.name});
        EXPECT_EQ(listing.members[0].second, kLetter);
        EXPECT_EQ(listing.expanded, kLetter.size());
    }
    // Bytes that no filter unpacks are not a compressed stream, though raw
    // reading would take them.
    const std::string plain = "just text";
    const Listing listing = list(Format::named("compressed"), Bytes(plain.begin(), plain.end()));
    EXPECT_TRUE(listing.members.empty());
    EXPECT_EQ(listing.reason, "not a compressed stream");
}

TEST(ArchiveTest, SevenZipMembersComeOut) {
    SKIP_WITHOUT_ARCHIVES();
    // Signature header: "7z\xBC\xAF\x27\x1C", version 0.4, the start header's
    // CRC, then the next header's offset (86, after the packed stream), size
    // (64) and CRC. The packed stream: both texts, stored (coder 00, copy).
    // The header: PackInfo (one stream of 86 bytes), UnpackInfo (one folder
    // of one copy coder, 86 bytes out), SubStreamsInfo (two streams, the
    // first 45 bytes), FilesInfo (two files, names in UTF-16LE).
    const Bytes sevenZip = fromHex(
        "377abcaf271c0004ba8d84e156000000000000004000000000000000e421d2bb"
        "54686520717569636b2062726f776e20666f78206a756d7073206f766572207468"
        "65206c617a7920646f672e0a5061636b206d7920626f782077697468206669766520"
        "646f7a656e206c6971756f72206a7567732e0a"
        "0104060001095600070b01000101000c5600080d02092d0000"
        "050211210061002e0074007800740000006400690072002f0062002e0074007800740000000000");
    const Listing listing = list(Format::named("7z"), sevenZip);
    EXPECT_EQ(listing.reason, "");
    EXPECT_EQ(listing.names(), (std::vector<std::string>{"a.txt", "dir/b.txt"}));
    EXPECT_EQ(listing.content("a.txt"), kLetter);
    EXPECT_EQ(listing.content("dir/b.txt"), kNotes);

    // Without its last bytes the header's CRC fails: no member, a reason.
    const Bytes cut(sevenZip.begin(), sevenZip.end() - 10);
    const Listing broken = list(Format::named("7z"), cut);
    EXPECT_TRUE(broken.members.empty());
    EXPECT_NE(broken.reason, "");

    // A 7z is held whole, within the document limit.
    Limits small;
    small.maxDocumentBytes = 100;
    const Listing held = list(Format::named("7z"), sevenZip, small);
    EXPECT_TRUE(held.members.empty());
    EXPECT_EQ(held.reason, "a 7z archive is read whole, and this one is larger than the limit of 100 bytes");
}

TEST(ArchiveTest, APathLeavingTheArchiveFailsThatMemberOnly) {
    SKIP_WITHOUT_ARCHIVES();
    const struct {
        const char* file;
        Format format;
    } cases[] = {{"traversal.zip", Format::named("zip")}, {"traversal.tar", Format::named("tar")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Listing listing = list(c.format, fixture(c.file));
        EXPECT_EQ(listing.reason, "");
        EXPECT_EQ(listing.names(), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(listing.content("ok.txt"), "stays\n");
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"../evil.txt", "member path leaves the archive: ../evil.txt"},
            {"/etc/absolute.txt", "member path leaves the archive: /etc/absolute.txt"},
            {"a/../../up.txt", "member path leaves the archive: a/../../up.txt"},
        };
        EXPECT_EQ(listing.failures, expected);
    }
}

TEST(ArchiveTest, AnEncryptedMemberFailsAndTheNextIsRead) {
    SKIP_WITHOUT_ARCHIVES();
    const Listing listing = list(Format::named("zip"), fixture("encrypted.zip"));
    EXPECT_EQ(listing.reason, "");
    EXPECT_EQ(listing.failures, (std::vector<std::pair<std::string, std::string>>{{"secret.txt", "encrypted member"}}));
    EXPECT_EQ(listing.names(), std::vector<std::string>{"letter.txt"});
    EXPECT_EQ(listing.content("letter.txt"), kLetter);
}

TEST(ArchiveTest, ACutArchiveStopsWithTheLibrarysReasonAfterTheMembersBeforeTheCut) {
    SKIP_WITHOUT_ARCHIVES();
    const struct {
        const char* file;
        Format format;
    } cases[] = {{"truncated.zip", Format::named("zip")}, {"truncated.tar", Format::named("tar")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Listing listing = list(c.format, fixture(c.file));
        ASSERT_GE(listing.members.size(), 1u);
        EXPECT_EQ(listing.members[0], std::make_pair(std::string("letter.txt"), kLetter));
        EXPECT_EQ(listing.reason.rfind("corrupt archive: ", 0), 0u) << listing.reason;
        EXPECT_GT(listing.reason.size(), std::string("corrupt archive: ").size());
        // The member the cut went through could not be read to its end.
        if (listing.members.size() > 1) {
            EXPECT_NE(listing.members[1].second.find("<error: "), std::string::npos);
        }
    }
    const std::string junk = "PK\x03\x04 this is no zip at all, only its first four bytes are";
    const Listing listing = list(Format::named("zip"), Bytes(junk.begin(), junk.end()));
    EXPECT_TRUE(listing.members.empty());
    EXPECT_NE(listing.reason, "");
}

TEST(ArchiveTest, AZipBombStopsAtTheRatioOrTheExpandedLimit) {
    SKIP_WITHOUT_ARCHIVES();
    // Each holds letter.txt, then zeros.bin: 10 MiB of zeros in ~10 KiB.
    Limits byRatio;  // the default ratio of 200
    Limits byTotal;
    byTotal.maxExpansionRatio = 1e9;
    byTotal.maxExpandedBytes = 2 << 20;
    const struct {
        const char* file;
        Format format;
    } cases[] = {{"bomb.zip", Format::named("zip")}, {"bomb.tar.gz", Format::named("tar")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bomb = fixture(c.file);
        const Listing ratio = list(c.format, bomb, byRatio);
        EXPECT_NE(ratio.reason.find(" times its packed size (limit 200): a zip bomb?"), std::string::npos)
            << ratio.reason;
        EXPECT_EQ(ratio.reason.rfind("expands ", 0), 0u) << ratio.reason;
        EXPECT_EQ(ratio.content("letter.txt"), kLetter);
        // The member being read when the limit struck reads as failed, with
        // the same reason; nothing after it is read.
        EXPECT_EQ(ratio.names().back(), "zeros.bin");
        EXPECT_NE(ratio.content("zeros.bin").find("<error: expands "), std::string::npos);
        EXPECT_LT(ratio.expanded, uint64_t{10} << 20);

        const Listing total = list(c.format, bomb, byTotal);
        EXPECT_EQ(total.reason, "expanded past the limit of 2097152 bytes");
        EXPECT_GT(total.expanded, uint64_t{2} << 20);
        EXPECT_LT(total.expanded, uint64_t{10} << 20);
    }
    // Through a compression filter, members a visitor leaves unread are
    // unpacked to be skipped, and count alike.
    const Listing unread = list(Format::named("tar"), fixture("bomb.tar.gz"), byRatio, Visit::LeaveUnread);
    EXPECT_EQ(unread.reason.rfind("expands ", 0), 0u) << unread.reason;
}

TEST(ArchiveTest, MoreMembersThanTheLimitStopTheArchive) {
    SKIP_WITHOUT_ARCHIVES();
    Limits limits;
    limits.maxMembers = 5;
    const Listing listing = list(Format::named("zip"), fixture("many.zip"), limits);
    EXPECT_EQ(listing.reason, "more than the limit of 5 members");
    EXPECT_EQ(listing.members.size(), 5u);
    limits.maxMembers = 20;
    EXPECT_EQ(list(Format::named("zip"), fixture("many.zip"), limits).reason, "");
}

TEST(ArchiveTest, APassedDeadlineStopsTheArchive) {
    SKIP_WITHOUT_ARCHIVES();
    Limits limits;
    limits.maxTime = std::chrono::milliseconds(-1);
    for (Format format : {Format::named("zip"), Format::named("7z")}) {
        const Listing listing = list(format, fixture("tree.zip"), limits);
        EXPECT_EQ(listing.reason.rfind("took longer than the limit of ", 0), 0u) << listing.reason;
        EXPECT_TRUE(listing.members.empty());
    }
}

// A source that fails after handing out its first bytes, as a broken pipe.
class FailingSource : public ByteSource {
public:
    FailingSource(const Bytes& bytes, std::size_t failAt) : bytes_(bytes), failAt_(failAt) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        if (at_ >= failAt_) {
            return -1;
        }
        const std::size_t n = std::min(capacity, failAt_ - at_);
        std::copy(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + n), buffer);
        at_ += n;
        return static_cast<long>(n);
    }
    std::string error() const override { return "the disk went away"; }

private:
    const Bytes& bytes_;
    std::size_t failAt_;
    std::size_t at_ = 0;
};

TEST(ArchiveTest, TheSourcesFailureIsTheReason) {
    SKIP_WITHOUT_ARCHIVES();
    const Bytes tar = fixture("tree.tar");
    FailingSource source(tar, 2048);
    Limits limits;
    Budget budget(limits);
    std::vector<std::string> names;
    const std::string reason = readMembers(
        Format::named("tar"), source, budget, [&](const std::string& name, ByteSource&) { names.push_back(name); },
        [](const std::string&, const std::string&) {});
    EXPECT_EQ(reason, "the archive could not be read: the disk went away");
    EXPECT_FALSE(names.empty());
}

Bytes containerFixture(const std::string& name) {
    std::ifstream in(std::string(VELBRIN_EXTRACTION_FIXTURES) + "/containers/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ArchiveTest, AZipHeldWholeIsReadByItsDirectory) {
    SKIP_WITHOUT_ARCHIVES();
    // Each holds note.txt and copy.txt (fixtures/make-container-fixtures.py):
    // after one byte, after 70,002 bytes of a program, and with copy.txt's
    // local header claiming 0 bytes where the directory says 5,381, and with
    // the sizes in data descriptors after the members' bytes.
    const Bytes letter = containerFixture("letter.txt");
    const std::string copy(letter.begin(), letter.end());
    for (const char* file : {"prefixed.zip", "self-extracting.zip", "lying.zip", "descriptors.zip"}) {
        SCOPED_TRACE(file);
        const Listing listing = list(Format::named("zip"), containerFixture(file));
        EXPECT_EQ(listing.reason, "");
        EXPECT_TRUE(listing.failures.empty());
        EXPECT_EQ(listing.names(), (std::vector<std::string>{"note.txt", "copy.txt"}));
        EXPECT_EQ(listing.content("copy.txt"), copy);
    }
}

TEST(ArchiveTest, AMemberTheDirectoryLeavesOutIsNamed) {
    SKIP_WITHOUT_ARCHIVES();
    // hidden.txt's local header and bytes sit between note.txt and copy.txt;
    // the directory lists only those two. Read by the directory, the zip
    // names it; read as it streams, its local header reaches it.
    const Listing held = list(Format::named("zip"), containerFixture("unlisted.zip"));
    EXPECT_EQ(held.names(), (std::vector<std::string>{"note.txt", "copy.txt"}));
    EXPECT_EQ(held.reason,
              "1 member(s) with a local header that the directory at its end does not list, not read: hidden.txt");
    const Listing streamed =
        list(Format::named("zip"), containerFixture("unlisted.zip"), Limits(), Visit::ReadAll, Held::Streamed);
    EXPECT_EQ(streamed.names(), (std::vector<std::string>{"note.txt", "hidden.txt", "copy.txt"}));
    EXPECT_EQ(streamed.reason, "");
    // Zips whose every local header is listed say nothing.
    for (const char* file : {"prefixed.zip", "self-extracting.zip", "lying.zip", "descriptors.zip"}) {
        EXPECT_EQ(list(Format::named("zip"), containerFixture(file)).reason, "") << file;
    }
}

TEST(ArchiveTest, AZipReadAsItStreamsIsCheckedAgainstItsDirectory) {
    SKIP_WITHOUT_ARCHIVES();
    const Bytes letter = containerFixture("letter.txt");
    const std::string copy(letter.begin(), letter.end());
    // Read by its local headers, the lying member comes out empty: the
    // directory at the end says so, in the zip's reason.
    const Listing lying =
        list(Format::named("zip"), containerFixture("lying.zip"), Limits(), Visit::ReadAll, Held::Streamed);
    EXPECT_EQ(lying.names(), (std::vector<std::string>{"note.txt", "copy.txt"}));
    EXPECT_EQ(lying.reason,
              "read as it streams, by its local headers, which disagree with the directory at its end: copy.txt has 0 "
              "bytes where the directory says 5381");
    // Sizes kept in data descriptors after the members' bytes are no lie,
    // whether the members are read or left unread.
    for (const Visit visit : {Visit::ReadAll, Visit::LeaveUnread}) {
        const Listing described =
            list(Format::named("zip"), containerFixture("descriptors.zip"), Limits(), visit, Held::Streamed);
        EXPECT_EQ(described.reason, "");
        EXPECT_EQ(described.names(), (std::vector<std::string>{"note.txt", "copy.txt"}));
        if (visit == Visit::ReadAll) {
            EXPECT_EQ(described.content("copy.txt"), copy);
        }
    }
    // Bytes before the zip: its local headers cannot be found as it streams.
    const Listing prefixed =
        list(Format::named("zip"), containerFixture("prefixed.zip"), Limits(), Visit::ReadAll, Held::Streamed);
    EXPECT_TRUE(prefixed.members.empty());
    EXPECT_EQ(prefixed.reason.rfind("not a readable zip archive: ", 0), 0u) << prefixed.reason;
}

// A zip of one stored member "a.txt" holding "x", written from the format's
// tables: local header, central directory entry, end of central directory
// (its central directory at 36, 51 bytes long, no comment).
const std::string kOneMemberZip = std::string(
    "PK\x03\x04"
    "\x0a\x00"
    "\x00\x00"
    "\x00\x00"
    "\x00\x00\x21\x28"
    "\x83\x16\xdc\x8c"
    "\x01\x00\x00\x00"
    "\x01\x00\x00\x00"
    "\x05\x00"
    "\x00\x00"
    "a.txt"
    "x"
    "PK\x01\x02"
    "\x14\x00"
    "\x0a\x00"
    "\x00\x00"
    "\x00\x00"
    "\x00\x00\x21\x28"
    "\x83\x16\xdc\x8c"
    "\x01\x00\x00\x00"
    "\x01\x00\x00\x00"
    "\x05\x00"
    "\x00\x00"
    "\x00\x00"
    "\x00\x00"
    "\x00\x00"
    "\x00\x00\x00\x00"
    "\x00\x00\x00\x00"
    "a.txt"
    "PK\x05\x06"
    "\x00\x00"
    "\x00\x00"
    "\x01\x00"
    "\x01\x00"
    "\x33\x00\x00\x00"
    "\x24\x00\x00\x00"
    "\x00\x00",
    36 + 51 + 22);

TEST(ArchiveTest, AZipIsFoundByTheEndOfItsDirectory) {
    const auto ends = [](const std::string& content) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
        const std::size_t tail = std::min(content.size(), kZipTrailerBytes);
        return endsAsZip(bytes + content.size() - tail, tail, content.size());
    };
    const auto patched = [](std::string content, std::size_t fromEnd, const std::string& bytes) {
        content.replace(content.size() - fromEnd, bytes.size(), bytes);
        return content;
    };
    const std::string zip = kOneMemberZip;
    const struct {
        const char* what;
        std::string content;
        bool found;
    } cases[] = {
        {"the zip itself", zip, true},
        {"after one byte", "X" + zip, true},
        {"after a program longer than the record's reach", std::string(100000, '\0') + zip, true},
        {"with a comment", patched(zip, 2, std::string("\x04\x00", 2)) + "note", true},
        {"a comment running past the end", patched(zip, 2, std::string("\x05\x00", 2)) + "note", false},
        {"on another disk", patched(zip, 18, std::string("\x01\x00", 2)), false},
        {"counts that disagree", patched(zip, 14, std::string("\x02\x00", 2)), false},
        {"no entries", patched(zip, 14, std::string("\x00\x00\x00\x00", 4)), false},
        {"a directory larger than what comes before it", patched(zip, 10, std::string("\xff\x00\x00\x00", 4)), false},
        {"a directory that does not start with an entry", patched(zip, 10, std::string("\x34\x00\x00\x00", 4)), false},
        {"the record alone", zip.substr(zip.size() - 22), false},
        {"cut inside the record", zip.substr(0, zip.size() - 1), false},
        {"text", "PK\x05\x06 is how the record starts, said in a text", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ends(c.content), c.found) << c.what;
    }
    // Only a head that is not text has its end looked at: one with a NUL
    // byte, or a zip's local header after a script.
    const auto mayEnd = [](const std::string& head) {
        return mayEndAsZip(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    };
    EXPECT_TRUE(mayEnd("X" + zip.substr(0, 40)));
    EXPECT_TRUE(mayEnd("#!/bin/sh\nexit 0\nPK\x03\x04"));
    EXPECT_FALSE(mayEnd("Dear reader,\nthe letter goes on.\n"));
    EXPECT_FALSE(mayEndAsZip(nullptr, 0)) << "an empty content (a vector's data() may be null)";
}

}  // namespace
}  // namespace docindex::extraction
