// One input's path through the pipeline: pieces in, matches out. Front ends
// feed inputs in whatever pieces they read, so the answer must not depend on
// where the pieces break.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/IndexBytes.h"
#include "scan/ContentScanner.h"
#include "scan/LoadedIndex.h"
#include "writer/IndexWriter.h"

using namespace docindex;
using namespace docindex::pipeline;

using testsupport::prose;

namespace {

// Each char is widened to one 16-bit unit by plain conversion, which is right for ASCII only:
// where char is signed, byte 0xE9 would become 0xFFE9 instead of 0x00E9.
std::vector<uint16_t> asUnits(const std::string& ascii) { return std::vector<uint16_t>(ascii.begin(), ascii.end()); }

// An index built in memory: every document as text of one byte per code unit,
// except those registered as binary.
LoadedIndex indexOf(const std::vector<std::string>& texts, const std::vector<std::string>& binaries,
                    const IndexSettings& settings = IndexSettings{}, uint32_t number = 1) {
    // Documents are numbered upwards from `number`, the texts first and then the binaries, so two
    // texts and one binary starting at 1 give the binary number 3. The tests below rely on that
    // order when they name the document they expect.
    IndexWriter writer{settings};
    for (const auto& text : texts) {
        const auto units = asUnits(text);
        writer.addText(number++, static_cast<uint32_t>(text.size()), units.data(), units.size());
    }
    for (const auto& binary : binaries) {
        writer.addBinary(number++, reinterpret_cast<const unsigned char*>(binary.data()), binary.size());
    }
    std::stringstream bytes;
    writer.write(bytes);
    return LoadedIndex::load(bytes);
}

// Feeds pieces of 1 to largestPiece bytes, drawn from the caller's generator, which moves on from
// call to call. largestPiece must not be 0, since it is the divisor of the modulo. Empty content
// makes no call to feed and goes straight to finish.
ScanResult scanInPieces(const LoadedIndex& index, const ScanOptions& options, const std::string& content,
                        std::mt19937& random, std::size_t largestPiece) {
    ContentScanner scanner(index, options);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t piece = std::min(content.size() - at, 1 + random() % largestPiece);
        scanner.feed(data + at, piece);
        at += piece;
    }
    return scanner.finish();
}

// The reference answer. For empty content this is one feed of zero bytes, where scanInPieces makes
// none, so the two cover both ways in which an empty input can arrive.
ScanResult scanWhole(const LoadedIndex& index, const ScanOptions& options, const std::string& content) {
    ContentScanner scanner(index, options);
    scanner.feed(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return scanner.finish();
}

std::string utf16le(const std::string& ascii) {
    // FF FE is the little-endian byte order mark. Each ASCII character follows as its own byte and
    // a zero high byte, so "a" becomes FF FE 61 00 and n characters take 2 + 2n bytes.
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(ContentScanner, PiecesOfAnySizeGiveTheAnswerOfTheWholeContent) {
    // Long enough that the text crosses several of the library's update
    // chunks (64 Ki code units).
    const std::string registered = prose(1, 300000);
    const std::string other = prose(2, 5000);
    // The literal is split after \x7F because E and F are hex digits and would be read into the
    // escape. The zeros make the content binary while its tail is ordinary prose, so the empty
    // partial result expected below is not for want of text.
    const std::string blob = "\x7F" "ELF" + std::string(3000, '\0') + prose(3, 2000);
    const LoadedIndex index = indexOf({registered, other}, {blob});
    struct Case {
        const char* name;
        std::string content;
        Encoding encoding;
    };
    // The checks after the loop use cases[1] by position, so the excerpt must stay second. In the
    // late-binary case one zero byte after 150000 characters changes the verdict on the whole
    // input, and it arrives in the third piece at the earliest when pieces hold at most 70000
    // bytes.
    const std::vector<Case> cases = {
        {"registered text", registered, Encoding::Utf8},
        {"excerpt inside other text", prose(4, 4000) + registered.substr(100000, 60000) + other, Encoding::Utf8},
        {"UTF-16 with a byte order mark", utf16le(other), Encoding::Utf16LittleEndian},
        {"registered binary", blob, Encoding::Binary},
        {"text that turns binary late", registered.substr(0, 150000) + std::string(1, '\0'), Encoding::Binary},
        {"empty", "", Encoding::Utf8},
    };
    const ScanOptions options;
    for (const auto& c : cases) {
        const ScanResult whole = scanWhole(index, options, c.content);
        EXPECT_EQ(whole.encoding, c.encoding) << c.name;
        EXPECT_EQ(whole.bytes, c.content.size()) << c.name;
        std::mt19937 random(7);
        // Pieces of one byte separate the two bytes of the byte order mark and of each UTF-16
        // unit; 70000 exceeds 65536, so a piece can be larger than one update chunk.
        for (const std::size_t largest : {1u, 3u, 4097u, 70000u}) {
            if (largest == 1 && c.content.size() > 20000) {
                continue;  // byte by byte only where it stays quick
            }
            const ScanResult pieces = scanInPieces(index, options, c.content, random, largest);
            EXPECT_EQ(pieces.encoding, whole.encoding) << c.name << ", pieces up to " << largest;
            EXPECT_EQ(pieces.exact, whole.exact) << c.name << ", pieces up to " << largest;
            EXPECT_EQ(pieces.partial, whole.partial) << c.name << ", pieces up to " << largest;
        }
    }
    // And the answers themselves: each registered content finds its document.
    const ScanResult text = scanWhole(index, options, registered);
    ASSERT_EQ(text.exact.size(), 1u);
    EXPECT_EQ(text.exact[0].document, 1u);
    ASSERT_FALSE(text.partial.empty());
    EXPECT_EQ(text.partial[0].document, 1u);
    EXPECT_EQ(text.partial[0].score, 100);
    const ScanResult binary = scanWhole(index, options, blob);
    ASSERT_EQ(binary.exact.size(), 1u);
    EXPECT_EQ(binary.exact[0].document, 3u);
    EXPECT_TRUE(binary.partial.empty());
    const ScanResult excerpt = scanWhole(index, options, cases[1].content);
    EXPECT_TRUE(excerpt.exact.empty());
    // The whole of the other document, and a fifth of the long one.
    ASSERT_EQ(excerpt.partial.size(), 2u);
    // The order is part of the expectation: document 2, contained in full, comes before document
    // 1, of which only a passage of 60000 characters is present. The second score is left open.
    EXPECT_EQ(excerpt.partial[0], (Match{2, 100}));
    EXPECT_EQ(excerpt.partial[1].document, 1u);
}

// The binary limit means what it means to callers of the library: only the
// leading bytes of a binary input are digested, however they arrive.
TEST(ContentScanner, BinaryLimitDigestsTheLeadingBytesOnly) {
    std::string content(5000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Only the low byte of the sum is kept, so the content starts 7, 138, 13 and, 131 being
        // odd, runs through all 256 byte values before it repeats. The first zero byte falls at i
        // = 211, where the sum is 27648 = 108 * 256.
        content[i] = static_cast<char>(i * 131 + 7);
    }
    // Only the first 1000 bytes are registered, so the digests agree at a limit of exactly 1000;
    // one byte fewer or one more gives another digest and no match.
    const LoadedIndex index = indexOf({}, {content.substr(0, 1000)});
    std::mt19937 random(3);
    for (const auto& [limit, matches] : std::vector<std::pair<int64_t, bool>>{{999, false}, {1000, true}, {1001, false}}) {
        ScanOptions options;
        options.binaryLimit = limit;
        EXPECT_EQ(scanWhole(index, options, content).exact.size(), matches ? 1u : 0u) << "limit " << limit;
        // With pieces of at most 300 bytes the first 1000 take at least four feeds, so the limit
        // has to be counted across feeds and can fall in the middle of one.
        EXPECT_EQ(scanInPieces(index, options, content, random, 300).exact.size(), matches ? 1u : 0u)
            << "limit " << limit << ", in pieces";
    }
    EXPECT_TRUE(scanWhole(index, ScanOptions{}, content).exact.empty());
}

// Several indexes scanned at once (the loaded shards of a set) share one
// pass over the content; each must still answer exactly as a scanner of that
// index alone, whatever the mix of indexes: one without fingerprints, one of
// another window length, and with the text kept to explain matches.
TEST(ContentScanner, SeveralIndexesAtOnceAnswerAsEachAlone) {
    const std::string first = prose(11, 90000);
    const std::string second = prose(12, 4000);
    const std::string blob = std::string("\x7F") + "ELF" + std::string(500, '\0') + prose(13, 300);
    IndexSettings exactOnly;
    exactOnly.partialMatching = false;
    IndexSettings shortWindows;
    shortWindows.windowLength = 24;
    // The vector is filled inside the lambda and const from then on, so its elements stay where
    // they are and the pointers taken below remain valid. Document numbers run on across the
    // indexes: 1 in the first, 2 and 3 in the second, 4 and 5 in the third.
    const std::vector<LoadedIndex> loaded = [&] {
        std::vector<LoadedIndex> indexes;
        indexes.push_back(indexOf({first}, {}, IndexSettings{}, 1));
        indexes.push_back(indexOf({second}, {blob}, exactOnly, 2));
        indexes.push_back(indexOf({second, first.substr(20000, 30000)}, {}, shortWindows, 4));
        return indexes;
    }();
    std::vector<const LoadedIndex*> indexes;
    for (const LoadedIndex& index : loaded) {
        indexes.push_back(&index);
    }
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"registered in the first", first},
        {"registered exactly in the second", second},
        {"passages of several, over lines",
         prose(14, 3000) + "\n" + first.substr(30000, 20000) + "\n\n" + second + prose(15, 2000)},
        {"binary", blob},
        {"text that turns binary late", first.substr(0, 70000) + std::string(1, '\0')},
        {"empty", ""},
    };
    for (const bool explain : {false, true}) {
        ScanOptions options;
        options.explain = explain;
        // The limit falls inside the blob, which has 500 zeros after its first four bytes. In the
        // late-binary case the deciding zero arrives only after 70000 bytes, long past the 200
        // that the limit covers.
        options.binaryLimit = 200;
        for (const auto& c : cases) {
            const std::string label = std::string(c.name) + (explain ? ", explained" : "");
            ContentScanner together(indexes, options);
            std::mt19937 random(5);
            const auto* data = reinterpret_cast<const unsigned char*>(c.content.data());
            for (std::size_t at = 0; at < c.content.size();) {
                // The template argument is spelled out because the generator's result type need
                // not be std::size_t, and std::min cannot deduce one type from two different ones.
                const std::size_t piece = std::min<std::size_t>(c.content.size() - at, 1 + random() % 9000);
                together.feed(data + at, piece);
                at += piece;
            }
            const std::vector<ScanResult> each = together.finishEach();
            ASSERT_EQ(each.size(), indexes.size()) << label;
            for (std::size_t i = 0; i < indexes.size(); ++i) {
                // The reference scanner has a single index and gets the content in one piece, so a
                // difference can come either from sharing the pass or from where the pieces break.
                const ScanResult alone = scanWhole(*indexes[i], options, c.content);
                const std::string where = label + ", index " + std::to_string(i);
                EXPECT_EQ(each[i].kind, alone.kind) << where;
                EXPECT_EQ(each[i].encoding, alone.encoding) << where;
                EXPECT_EQ(each[i].bytes, alone.bytes) << where;
                EXPECT_EQ(each[i].exact, alone.exact) << where;
                EXPECT_EQ(each[i].partial, alone.partial) << where;
                EXPECT_EQ(each[i].lineFeeds, alone.lineFeeds) << where;
                ASSERT_EQ(each[i].windows.size(), alone.windows.size()) << where;
                for (std::size_t w = 0; w < alone.windows.size(); ++w) {
                    EXPECT_EQ(each[i].windows[w].record, alone.windows[w].record) << where;
                    EXPECT_EQ(each[i].windows[w].start, alone.windows[w].start) << where;
                    EXPECT_EQ(each[i].windows[w].end, alone.windows[w].end) << where;
                }
            }
        }
    }
    // The mix is one that shows a fault: every index finds something, and
    // the explained passage names windows of both indexes with fingerprints.
    ScanOptions explained;
    explained.explain = true;
    ContentScanner together(indexes, explained);
    together.feed(reinterpret_cast<const unsigned char*>(cases[2].content.data()), cases[2].content.size());
    const std::vector<ScanResult> each = together.finishEach();
    EXPECT_FALSE(each[0].windows.empty());
    EXPECT_FALSE(each[2].windows.empty());
    EXPECT_FALSE(each[0].lineFeeds.empty());
    // The passage contains the second index's text in full, but that index was built without
    // partial matching and so has no partial match to report.
    EXPECT_EQ(each[1].partial.size(), 0u);
    const ScanOptions plain;
    ContentScanner exact(indexes, plain);
    exact.feed(reinterpret_cast<const unsigned char*>(second.data()), second.size());
    // An exact match carries the score 200, above the 100 of a text found in full by its
    // fingerprints.
    EXPECT_EQ(exact.finishEach()[1].exact, (std::vector<Match>{{2, 200}}));
}

// A document's extracted text feeds every index; its bytes are what each
// finds exactly, and with explain each result that names windows carries the
// runs of the text its offsets are offsets in.
TEST(ContentScanner, SeveralIndexesAtOnceShareAnExtractedText) {
    const std::string text = prose(21, 6000);
    const std::string document = "%PDF-1.4 not really" + std::string(200, '\x01');
    const LoadedIndex a = indexOf({text.substr(0, 3000)}, {document}, IndexSettings{}, 1);
    const LoadedIndex b = indexOf({text.substr(3000)}, {}, IndexSettings{}, 3);
    ScanOptions options;
    options.explain = true;
    // In extracted form the document's raw bytes go through feed and its text through feedText,
    // bytes first. The text is cut every 1000 bytes, so windows that straddle a cut have to be
    // found as well.
    const auto scan = [&](const std::vector<const LoadedIndex*>& indexes) {
        ContentScanner scanner(indexes, options, ContentForm::Extracted);
        scanner.feed(reinterpret_cast<const unsigned char*>(document.data()), document.size());
        for (std::size_t at = 0; at < text.size(); at += 1000) {
            scanner.feedText(text.data() + at, std::min<std::size_t>(1000, text.size() - at));
        }
        return scanner.finishEach();
    };
    const std::vector<ScanResult> together = scan({&a, &b});
    const std::vector<ScanResult> alone = {scan({&a})[0], scan({&b})[0]};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(together[i].exact, alone[i].exact) << i;
        EXPECT_EQ(together[i].partial, alone[i].partial) << i;
        EXPECT_EQ(together[i].windows.size(), alone[i].windows.size()) << i;
        // Run offsets count from the start of the extracted text, not of the document's 219 bytes,
        // so each run must equal the text at the run's own start.
        for (const KeptBytes& run : together[i].kept) {
            EXPECT_EQ(run.bytes, text.substr(run.start, run.bytes.size())) << i;
        }
        for (const IndexedWindow& window : together[i].windows) {
            EXPECT_TRUE(
                std::any_of(together[i].kept.begin(), together[i].kept.end(),
                            [&](const KeptBytes& run) { return run.start <= window.start && window.end <= run.end(); }))
                << i << ": a window at " << window.start;
        }
    }
    EXPECT_EQ(together[0].exact, (std::vector<Match>{{2, 200}}));
    EXPECT_EQ(together[1].partial.at(0).document, 3u);
}

TEST(LoadedIndex, StatisticsDescribeWhatTheWriterWrote) {
    for (const bool salted : {false, true}) {
        IndexSettings settings;
        settings.windowLength = 32;
        settings.selectionThreshold = thresholdForSampling(4);
        if (salted) {
            settings.salt.emplace();
            settings.salt->fill(0x5A);
        }
        IndexWriter writer(settings);
        // Summed over the documents as addText returns them, so a fingerprint selected in two
        // documents counts twice here, while the distinct count below is compared with the
        // writer's own figure.
        std::size_t entries = 0;
        for (uint32_t d = 1; d <= 3; ++d) {
            const auto units = asUnits(prose(d, 3000));
            entries += writer.addText(d, static_cast<uint32_t>(units.size()), units.data(), units.size())
                           .fingerprints.size();
        }
        std::stringstream bytes;
        writer.write(bytes);
        const IndexStatistics statistics = LoadedIndex::load(bytes).statistics();
        EXPECT_EQ(statistics.version, salted ? kSaltedVersion : kUnsaltedVersion);
        EXPECT_EQ(statistics.salted, salted);
        EXPECT_EQ(statistics.windowLength, 32u);
        EXPECT_EQ(statistics.selectionThreshold, settings.selectionThreshold);
        EXPECT_FALSE(statistics.exactMatchOnly);
        EXPECT_EQ(statistics.documents, 3u);
        EXPECT_EQ(statistics.distinctFingerprints, writer.fingerprintCapacity());
        EXPECT_EQ(statistics.fingerprintCapacity, writer.fingerprintCapacity());
        EXPECT_EQ(statistics.fingerprintEntries, entries);
        EXPECT_GT(statistics.memoryBytes, 0u);
    }
    IndexSettings exactOnly;
    exactOnly.partialMatching = false;
    IndexWriter writer(exactOnly);
    const auto units = asUnits(prose(9, 3000));
    writer.addText(1, 3000, units.data(), units.size());
    std::stringstream bytes;
    writer.write(bytes);
    const IndexStatistics statistics = LoadedIndex::load(bytes).statistics();
    EXPECT_TRUE(statistics.exactMatchOnly);
    EXPECT_EQ(statistics.fingerprintCapacity, 0u);
    EXPECT_EQ(statistics.distinctFingerprints, 0u);
}

TEST(LoadedIndex, FailuresSayWhatIsWrongWithTheIndex) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Strings with zero bytes are built with explicit lengths, because a plain literal would end
    // at the first zero. The first four bytes hold the version, high byte first: 00 00 F2 67 is
    // 0xF267 = 62055. 00 00 F2 65 is 62053, a version that can be read, so the third case fails on
    // its length instead.
    const std::vector<Case> cases = {
        {"empty", "", "not a complete index file"},
        {"unknown version", std::string("\0\0\xF2\x67", 4) + std::string(28, '\0'), "it is an index of version 62055, and this docindex reads versions 62053 and 62054"},
        {"truncated header", std::string("\0\0\xF2\x65\0\0", 6), "not a complete index file"},
    };
    for (const auto& c : cases) {
        std::stringstream bytes(c.bytes);
        try {
            // load has to throw: if it returns, the failure line runs. An exception that is not a
            // std::runtime_error is not caught here and fails the test too.
            LoadedIndex::load(bytes);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

}  // namespace
