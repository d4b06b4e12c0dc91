// One content pass under registration and scanning: whatever form a content
// takes and however it is split into pieces, the build and the scan see the
// same digests and the same windows of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build/Registration.h"
#include "content/ContentPass.h"
#include "content/InputWalk.h"
#include "scan/ContentScanner.h"
#include "writer/IndexWriter.h"

using namespace docindex;
using namespace docindex::pipeline;

namespace {

using Bytes = std::vector<unsigned char>;

// Words of random letters, so that no passage of a window's length comes
// twice; some capitals, accented and compatibility characters, and both
// kinds of line break, so that normalising moves every offset.
std::string varied(unsigned seed, std::size_t length) {
    // Each entry is two or three bytes of UTF-8, so positions counted in bytes and in decoded
    // units drift apart as the text goes on.
    static const char* const extras[] = {"\xC3\xA9", "\xE2\x80\x99", "\xEF\xBC\xA1", "\xEF\xAC\x81", "\xE2\x80\x94"};
    // The seed fixes the engine's sequence, so a test gets the same text on each run, and
    // different seeds give the forms different texts.
    std::mt19937 random(seed);
    std::string text;
    // The length is a minimum, tested only between words. A round adds at most nine letters, one
    // extra of three bytes and a gap of two, so the result can run up to 13 bytes over.
    while (text.size() < length) {
        const unsigned letters = 2 + random() % 8;
        for (unsigned i = 0; i < letters; ++i) {
            text += static_cast<char>((random() % 11 == 0 ? 'A' : 'a') + random() % 26);
        }
        if (random() % 13 == 0) {
            text += extras[random() % 5];
        }
        const unsigned gap = random() % 20;
        text += gap == 0 ? "\r\n" : gap == 1 ? ".\n" : gap == 2 ? "  " : " ";
    }
    return text;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16 of a UTF-8 text of characters below U+10000.
Bytes utf16(const std::string& utf8, bool bigEndian, bool mark) {
    std::vector<uint16_t> units;
    // The choice of UTF-8 is spelled out, so the units do not depend on the decoder recognising
    // the text.
    decodeContent(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), units, EncodingChoice::Utf8);
    Bytes out;
    if (mark) {
        // The mark goes in as a unit before the split into bytes, so it takes the byte order of
        // the rest: FF FE for little endian, FE FF for big endian.
        units.insert(units.begin(), 0xFEFF);
    }
    for (const uint16_t unit : units) {
        const auto high = static_cast<unsigned char>(unit >> 8);
        const auto low = static_cast<unsigned char>(unit);
        // The unit 0x00E9 has high byte 00 and low byte E9, and is written 00 E9 for big endian
        // and E9 00 for little endian.
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    }
    return out;
}

// A tar archive (ustar, its table of fields) of one member.
Bytes tarOf(const std::string& name, const Bytes& member) {
    // The zero fill ends each value that is shorter than its field and leaves the fields not set
    // below empty.
    Bytes header(512, 0);
    // Copies the characters only, with no terminator and no check of the field's width. A name
    // must fit in the 100 bytes before the next field, or it runs into it.
    const auto field = [&](std::size_t at, const std::string& value) {
        std::copy(value.begin(), value.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    };
    char octal[16];
    field(0, name);
    field(100, "0000644");
    field(108, "0000000");
    field(116, "0000000");
    // Sizes are octal text of eleven digits: a member of 30000 bytes is written 00000072460.
    std::snprintf(octal, sizeof octal, "%011o", static_cast<unsigned>(member.size()));
    field(124, octal);
    field(136, "00000000000");
    // The checksum is defined over the header with its own eight bytes taken as spaces, so they
    // must be spaces before the sum is made. The digits go in only afterwards.
    field(148, "        ");
    header[156] = '0';
    field(257, "ustar");
    field(263, "00");
    unsigned sum = 0;
    for (const unsigned char c : header) {
        sum += c;
    }
    std::snprintf(octal, sizeof octal, "%06o", sum);
    field(148, octal);
    header[155] = ' ';
    // The member's blocks, then two empty blocks.
    Bytes archive(512 + (member.size() + 511) / 512 * 512 + 1024, 0);
    // The archive is zero-filled at its full size, so these copies leave the padding and the
    // closing blocks as they must be. A member of 30000 bytes takes 59 blocks, 30208 bytes, and
    // the archive is 512 + 30208 + 1024 = 31744 bytes long.
    std::copy(header.begin(), header.end(), archive.begin());
    std::copy(member.begin(), member.end(), archive.begin() + 512);
    return archive;
}

// A file that cannot be opened gives an empty result rather than an error; the test using it
// asserts that the content is not empty.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(FORMAT_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One content of a walk as it came: where from, its bytes and its text.
struct Walked {
    ContentOrigin origin;
    Bytes bytes;
    std::string text;
};

// Gathers one content of a walk, however many calls it comes in, and hands it over only at its
// end. The vector belongs to the caller and must outlive the sink.
class Recorder : public ContentSink {
public:
    Recorder(const ContentOrigin& origin, std::vector<Walked>& walked) : walked_(walked) { seen_.origin = origin; }
    void bytes(const unsigned char* data, std::size_t length) override {
        seen_.bytes.insert(seen_.bytes.end(), data, data + length);
    }
    void text(const char* data, std::size_t length) override { seen_.text.append(data, length); }
    void end(const ContentEnd& end) override {
        // A content that ended in an error is dropped with what was gathered of it, so the tests
        // compare complete contents only.
        if (end.error.empty()) {
            walked_.push_back(seen_);
        }
    }

private:
    Walked seen_;
    std::vector<Walked>& walked_;
};

// Makes a new recorder for each origin the walk asks about, so contents never mix. The result is
// in the order in which the contents ended.
std::vector<Walked> walk(const std::string& name, const Bytes& content) {
    std::vector<Walked> walked;
    walkContent(name, content.data(), content.size(), ExtractionSettings{},
                [&](const ContentOrigin& origin) -> std::unique_ptr<ContentSink> {
                    return std::make_unique<Recorder>(origin, walked);
                });
    return walked;
}

// A walked content scanned alone, fed in pieces of `piece` bytes (0: whole).
ScanResult scanInPieces(const LoadedIndex& index, const ScanOptions& options, const Walked& content,
                        std::size_t piece) {
    // A plain content is scanned from its bytes, which the scanner decodes itself. For the other
    // formats the scanner is told that the text comes separately, through feedText.
    const bool plain = content.origin.format == extraction::Format::Plain;
    ContentScanner scanner(index, options, plain ? ContentForm::Decoded : ContentForm::Extracted);
    const std::size_t step = piece == 0 ? std::max<std::size_t>(1, content.bytes.size()) : piece;
    for (std::size_t at = 0; at < content.bytes.size(); at += step) {
        scanner.feed(content.bytes.data() + at, std::min(step, content.bytes.size() - at));
    }
    const std::size_t textStep = piece == 0 ? std::max<std::size_t>(1, content.text.size()) : piece;
    // The text is cut by bytes, not characters, so a piece can end inside a multi-byte sequence
    // and the scanner has to join it with the next one. Pieces of one byte cut every such
    // sequence.
    for (std::size_t at = 0; at < content.text.size(); at += textStep) {
        scanner.feedText(content.text.data() + at, std::min(textStep, content.text.size() - at));
    }
    return scanner.finish();
}

// How many windows the library's pass selects in a content's whole text,
// decoded and normalised at once.
std::size_t windowsOfWhole(const Walked& content, Normalization normalization) {
    // The same division as in scanInPieces: plain bytes are decoded with the encoding left to the
    // decoder, while extracted text is read as UTF-8.
    const bool plain = content.origin.format == extraction::Format::Plain;
    std::vector<uint16_t> units;
    if (plain) {
        decodeContent(content.bytes.data(), content.bytes.size(), units);
    } else {
        decodeContent(reinterpret_cast<const unsigned char*>(content.text.data()), content.text.size(), units,
                      EncodingChoice::Utf8);
    }
    const std::vector<uint16_t> text = normalizeText(normalization, units);
    std::vector<SelectedWindow> windows;
    // Default settings here stand beside the default BuildOptions of the test. The counts can
    // agree only while both select windows in the same way.
    IndexWriter(IndexSettings{}).selectedWindows(text.data(), text.size(), windows);
    return windows.size();
}

// The document a manifest names at a path.
const ManifestDocument* documentAt(const DocumentNames& names, const std::string& path) {
    // Record numbers start at 1 and the last one is included. Several records can belong to one
    // document, and the first whose owner has the path decides.
    for (uint32_t record = 1; record <= names.recordCount(); ++record) {
        const RecordOwner owner = names.ownerOf(record);
        if (owner.document != nullptr && owner.document->path == path) {
            return owner.document;
        }
    }
    return nullptr;
}

// One input of the first test. The name is both what the walk is given and the path the content is
// registered under.
struct Form {
    const char* what;
    std::string name;
    Bytes content;
    // Whether the walk must take a member or a text out of it (which a
    // build without extractors cannot).
    bool extracted;
};

std::vector<Form> forms() {
    const std::string text = varied(1, 150000);
    const std::string member = varied(2, 30000);
    std::string late = varied(3, 300000);
    // The NUL is the very last byte, so some 300000 bytes pass as text before the content proves
    // binary.
    late += '\0';
    return {
        {"utf-8 across many pieces of normalised text", "plain.txt", bytesOf(text), false},
        {"utf-16le with a byte order mark", "marked.txt", utf16(text, false, true), false},
        {"utf-16be recognised without a mark", "unmarked.txt", utf16(varied(4, 20000), true, false), false},
        {"a short text, one record", "short.txt", bytesOf(varied(5, 900)), false},
        {"a text that turns binary after its first pieces", "late-nul.txt", bytesOf(late), false},
        {"an extracted document", "page.html",
         bytesOf("<html><head><title>t</title></head><body><p>" + member + "</p></body></html>"), true},
        {"an office document", "contract.docx", fixture("contract.docx"), true},
        {"an archive member", "bundle.tar", tarOf("inner/member.txt", bytesOf(member)), true},
    };
}

// Each form gets an index of its own, holding nothing else. Its walked contents are then scanned
// one by one against that index, so an exact match can only come from the same registration.
TEST(ContentPass, RegistrationAndScanningAgreeOnEveryFormInPiecesOfAnySize) {
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.what);
        ASSERT_FALSE(form.content.empty());
        const std::vector<Walked> walked = walk(form.name, form.content);
        if (form.extracted && walked.size() == 1 && walked[0].text.empty()) {
            continue;  // built without its extractor: the plain forms still run
        }
        ProfileBuilder builder{BuildOptions{}};
        builder.add(form.name, form.content);
        builder.finish();
        const LoadedIndex index = builder.load();
        const DocumentNames names = builder.names();
        ScanOptions options;
        // The scan must normalise as the build did, so the setting is taken from what the build
        // recorded instead of being repeated here.
        options.normalization = names.normalization();
        options.explain = true;
        for (const Walked& content : walked) {
            SCOPED_TRACE(content.origin.name);
            // Looked up by the name the walk gave the content, since an archive's member does not
            // go by the archive's own name.
            const ManifestDocument* document = documentAt(names, content.origin.name);
            ASSERT_NE(document, nullptr) << "registered";
            const ScanResult whole = scanInPieces(index, options, content, 0);
            const std::size_t selected = windowsOfWhole(content, names.normalization());
            // One byte splits every sequence and every UTF-16 unit; seven, being odd, shifts the
            // cut against two-byte units from piece to piece; 4096 keeps them whole; 0 feeds
            // everything at once.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                const ScanResult result = scanInPieces(index, options, content, piece);
                // This has to stop the test on failure, because the next lines read the first
                // element.
                ASSERT_EQ(result.exact.size(), 1u) << "the digest the scan makes is the one registered";
                EXPECT_EQ(result.exact[0].document, document->number);
                EXPECT_EQ(result.exact[0].score, 200);
                EXPECT_EQ(result.windows.size(), whole.windows.size());
                // Order counts too: the windows must come in the same sequence. Given both ends,
                // the comparison yields false for lists of unequal length instead of reading past
                // the shorter one.
                EXPECT_TRUE(std::equal(result.windows.begin(), result.windows.end(), whole.windows.begin(),
                                       whole.windows.end(), [](const IndexedWindow& a, const IndexedWindow& b) {
                                           return a.record == b.record && a.start == b.start && a.end == b.end;
                                       }));
                EXPECT_EQ(result.lineFeeds, whole.lineFeeds);
                // The sum is zero only when the document has neither fingerprints nor sections.
                // Such a document, like a binary one, can match only exactly, so the window checks
                // below do not apply.
                if (result.binary() || document->fingerprints + document->sections.size() == 0) {
                    EXPECT_TRUE(result.partial.empty());
                    continue;
                }
                // The build kept every window the library's pass selects in
                // the whole text, and every record of the text scores 100
                // and holds exactly the windows the scan finds of it: as
                // many, over the same bytes.
                EXPECT_EQ(result.windows.size(), selected);
                // A document with sections has its windows under the sections' numbers, so they
                // are sorted by record before counting. Looking up an absent record adds an empty
                // entry, which then fails the comparison as a count or score of 0.
                std::map<uint32_t, std::vector<IndexedWindow>> byRecord;
                for (const IndexedWindow& window : result.windows) {
                    byRecord[window.record].push_back(window);
                }
                std::map<uint32_t, int32_t> scores;
                for (const Match& match : result.partial) {
                    scores[match.document] = match.score;
                }
                if (document->sections.empty()) {
                    EXPECT_EQ(scores[document->number], 100);
                    EXPECT_EQ(byRecord[document->number].size(), document->fingerprints);
                    EXPECT_EQ(byRecord.size(), 1u);
                }
                for (const ManifestSection& section : document->sections) {
                    // Relies on the windows of a record keeping the order of the result: the first
                    // must open the section and the last must close it.
                    const std::vector<IndexedWindow>& windows = byRecord[section.number];
                    EXPECT_EQ(scores[section.number], 100) << "section " << section.number;
                    ASSERT_EQ(windows.size(), section.fingerprints) << "section " << section.number;
                    EXPECT_EQ(windows.front().start, section.start) << "section " << section.number;
                    EXPECT_EQ(windows.back().end, section.end) << "section " << section.number;
                }
            }
        }
    }
}

// What a consumer of the pass sees: each piece as it came.
class PieceRecorder : public TextConsumer {
public:
    // The units before index `fresh` repeat the end of the previous piece, and `base` is the
    // position of the first unit in the whole normalised text. With 47 units carried after 1000
    // units of text, fresh is 47 and base is 953.
    struct Piece {
        std::vector<uint16_t> units;
        std::size_t fresh;
        uint64_t base;
        std::vector<uint64_t> offsets;
    };
    void piece(const TextPiece& piece) override {
        // Units and offsets are copied, so they can be compared after the pass has finished.
        Piece seen{
            std::vector<uint16_t>(piece.units(), piece.units() + piece.count()), piece.fresh(), piece.base(), {}};
        for (std::size_t i = 0; i < piece.count(); ++i) {
            seen.offsets.push_back(piece.byteOffset(i));
        }
        pieces.push_back(std::move(seen));
    }
    void end(uint64_t at) override { ended = at; }

    std::vector<Piece> pieces;
    uint64_t ended = 0;
};

TEST(ContentPass, PiecesCarryTheirTailAndAreTheSameTextForAnySplit) {
    const Bytes content = utf16(varied(6, 200000), false, true);
    std::vector<uint16_t> decoded;
    decodeContent(content.data(), content.size(), decoded);
    const std::vector<uint16_t> normalised = normalizeText(Normalization::Standard, decoded);
    // The carried tail shows only where one piece follows another, so the text has to be well
    // longer than a single piece.
    ASSERT_GT(normalised.size(), 2 * kPieceUnits);
    constexpr std::size_t kCarried = 47;
    std::vector<uint16_t> wholeText;
    std::vector<uint64_t> wholeOffsets;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, content.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        PieceRecorder recorder;
        ContentPassOptions options;
        options.normalization = Normalization::Standard;
        options.consumer = &recorder;
        options.carried = kCarried;
        options.offsets = true;
        ContentPass pass(ContentForm::Decoded, options);
        for (std::size_t at = 0; at < content.size(); at += piece) {
            pass.feed(content.data() + at, std::min(piece, content.size() - at));
        }
        const PassedContent passed = pass.finish();
        EXPECT_EQ(passed.encoding, Encoding::Utf16LittleEndian);
        EXPECT_EQ(passed.codeUnits, decoded.size());
        // The expected digest is made from the decoded units, not the normalised ones: normalising
        // changes what the consumer sees but must not change the key or the count of code units.
        TextDigest digest;
        digest.update(decoded.data(), decoded.size());
        EXPECT_EQ(passed.digest, digest.finish());
        EXPECT_EQ(recorder.ended, content.size());

        // Only the fresh part of each piece is joined on, so the carried units are not counted
        // twice and the result can be compared with the text normalised at once.
        std::vector<uint16_t> text;
        std::vector<uint64_t> offsets;
        for (std::size_t k = 0; k < recorder.pieces.size(); ++k) {
            const PieceRecorder::Piece& seen = recorder.pieces[k];
            // Holds only if the new units begin exactly where the text so far ends, with no gap
            // and no overlap.
            EXPECT_EQ(seen.base + seen.fresh, text.size()) << "piece " << k;
            // Must stop the test on failure, since the next check steps back that many units from
            // the end of the text. The first piece has nothing before it to carry.
            ASSERT_EQ(seen.fresh, k == 0 ? 0 : kCarried) << "piece " << k;
            EXPECT_TRUE(std::equal(seen.units.begin(), seen.units.begin() + static_cast<std::ptrdiff_t>(seen.fresh),
                                   text.end() - static_cast<std::ptrdiff_t>(seen.fresh)))
                << "piece " << k << " starts with the tail of the one before";
            // The last piece is exempt, as it takes whatever is left.
            if (k + 1 < recorder.pieces.size()) {
                EXPECT_GE(seen.units.size() - seen.fresh, kPieceUnits) << "piece " << k;
            }
            text.insert(text.end(), seen.units.begin() + static_cast<std::ptrdiff_t>(seen.fresh), seen.units.end());
            offsets.insert(offsets.end(), seen.offsets.begin() + static_cast<std::ptrdiff_t>(seen.fresh),
                           seen.offsets.end());
        }
        EXPECT_EQ(text, normalised);
        ASSERT_EQ(offsets.size(), text.size());
        // Equal neighbours are allowed, so several units may share the offset of one source
        // character.
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        EXPECT_LT(offsets.back(), content.size());
        // The first round, in pieces of one byte, sets the offsets that the later rounds are held
        // to.
        if (wholeText.empty()) {
            wholeText = text;
            wholeOffsets = offsets;
        }
        EXPECT_EQ(offsets, wholeOffsets) << "offsets do not depend on the pieces";
    }
}

// The key of exact matching is that of the whole content, whether its bytes
// were held until it was known to be text or digested as they came, and
// whether it turned binary before its text went anywhere, after some of it
// had, or only at its end.
TEST(ContentPass, DigestIsTheWholeContentsWhereverItTurnsBinary) {
    const std::string longText = varied(7, 400000);
    struct Case {
        const char* what;
        Bytes content;
        bool binary;
    };
    std::string lateNul = longText;
    lateNul += '\0';
    // The loop gives 3000 bytes, 1200 of them control bytes and none a NUL, so no single byte
    // settles the matter as in the two cases before.
    std::string controls;
    for (int i = 0; i < 600; ++i) {
        controls += "abc\x01\x02";
    }
    // The string with a NUL near its start is given its length of 5, as a plain literal would end
    // at the NUL.
    const std::vector<Case> cases = {
        {"a short text", bytesOf(varied(8, 3000)), false},
        {"a text past the bytes held", bytesOf(longText), false},
        {"a NUL in the first bytes", bytesOf(std::string("ab\0cd", 5) + longText), true},
        {"a NUL after pieces of text went on", bytesOf(lateNul), true},
        {"control bytes judged at the end", bytesOf(controls), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Md5Digest expected;
        // Binary content is keyed by its raw bytes and text by its decoded units. The limit of
        // UINT64_MAX keeps the binary digest from stopping short of the content's end.
        if (c.binary) {
            BinaryDigest digest(UINT64_MAX);
            digest.update(c.content.data(), c.content.size());
            expected = digest.finish();
        } else {
            std::vector<uint16_t> units;
            decodeContent(c.content.data(), c.content.size(), units);
            TextDigest digest;
            digest.update(units.data(), units.size());
            expected = digest.finish();
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, c.content.size()}) {
            // Without a consumer the pass has only digests to make; with one it also normalises
            // and hands on text. Both ways must give the same key.
            for (const bool normalising : {false, true}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece) + (normalising ? ", normalised" : ""));
                PieceRecorder recorder;
                ContentPassOptions options;
                options.normalization = Normalization::Standard;
                options.consumer = normalising ? &recorder : nullptr;
                options.offsets = true;
                options.prefix = 100;
                ContentPass pass(ContentForm::Decoded, options);
                for (std::size_t at = 0; at < c.content.size(); at += piece) {
                    pass.feed(c.content.data() + at, std::min(piece, c.content.size() - at));
                }
                const PassedContent passed = pass.finish();
                EXPECT_EQ(passed.binary(), c.binary);
                EXPECT_EQ(passed.digest, expected);
                EXPECT_EQ(passed.bytes, c.content.size());
                // The prefix digest covers the first 100 raw bytes for text and binary content
                // alike. Its limit does the cutting, so the whole content can be given to it.
                BinaryDigest prefix(100);
                prefix.update(c.content.data(), c.content.size());
                ASSERT_TRUE(passed.prefixDigest.has_value());
                EXPECT_EQ(*passed.prefixDigest, prefix.finish());
            }
        }
    }
}

}  // namespace
