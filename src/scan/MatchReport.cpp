/*
 * Turns the raw matches of one scanned input into a report and then into JSON. reportOf() folds
 * the records of one document, its own and those of its sections, into one partial entry, ranks
 * the entries, cuts them to `top` and joins the matched windows into stretches with line numbers.
 * reportJson() writes the report out and calls excerptOf() for each stretch, which decodes the
 * kept bytes around it anew. So the ScanResult must still hold its kept bytes when the JSON is
 * made, and must be the one the report came from.
 */
#include "scan/MatchReport.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "base/JsonText.h"
#include "base/ShownName.h"
#include "content/ContentDecoder.h"

namespace docindex::pipeline {

namespace {

// The document a record belongs to: its own record number where the
// manifest knows it, else the record itself.
uint32_t documentOf(uint32_t record, const DocumentNames& names) {
    // A section's record comes back as its document's number, which is what lets reportOf() and
    // stretchesOf() treat a document and its sections as one.
    const RecordOwner owner = names.ownerOf(record);
    return owner.document != nullptr ? owner.document->number : record;
}

// The fingerprints a record holds, as the manifest says (0 when it does not know).
uint32_t fingerprintsOf(uint32_t record, const DocumentNames& names) {
    const RecordOwner owner = names.ownerOf(record);
    if (owner.document == nullptr) {
        return 0;
    }
    return owner.section >= 0 ? owner.document->sections[static_cast<std::size_t>(owner.section)].fingerprints
                              : owner.document->fingerprints;
}

double totalFingerprintsOf(uint32_t document, const DocumentNames& names) {
    const RecordOwner owner = names.ownerOf(document);
    if (owner.document == nullptr) {
        return 0;
    }
    // Summed as a double, so that many 32-bit counts cannot wrap. The 0 returned above for an
    // unknown document tells reportOf() to use the score as the share.
    double total = owner.document->fingerprints;
    for (const ManifestSection& section : owner.document->sections) {
        total += section.fingerprints;
    }
    return total;
}

ReportedDocument describe(uint32_t record, int score, const DocumentNames& names) {
    ReportedDocument reported;
    const RecordOwner owner = names.ownerOf(record);
    reported.document = owner.document != nullptr ? owner.document->number : record;
    reported.score = score;
    reported.paths = names.pathsOf(record);
    if (owner.document != nullptr) {
        reported.sections = owner.document->sections.size();
        if (owner.section >= 0) {
            reported.section = owner.document->sections[static_cast<std::size_t>(owner.section)];
        }
    }
    return reported;
}

uint64_t lineOf(uint64_t offset, const std::vector<uint64_t>& lineFeeds) {
    return 1 + static_cast<uint64_t>(std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset) - lineFeeds.begin());
}

std::vector<MatchedStretch> stretchesOf(uint32_t document, const ScanResult& result, const DocumentNames& names) {
    std::vector<MatchedStretch> stretches;
    for (const IndexedWindow& window : result.windows) {
        if (documentOf(window.record, names) != document) {
            continue;
        }
        // Windows that overlap or touch become one stretch: [0, 40), [30, 70) and [90, 120) give
        // [0, 70) and [90, 120). Only the last stretch is looked at, so the windows must come in
        // order of their start.
        if (!stretches.empty() && window.start <= stretches.back().end) {
            stretches.back().end = std::max(stretches.back().end, window.end);
            continue;
        }
        stretches.push_back({window.start, window.end, 0, 0});
    }
    for (MatchedStretch& stretch : stretches) {
        stretch.firstLine = lineOf(stretch.start, result.lineFeeds);
        // The end is exclusive, so the last byte decides: with a line feed at 11, a stretch ending
        // at 12 still ends on that feed's line, not on the next.
        stretch.lastLine = lineOf(stretch.end > stretch.start ? stretch.end - 1 : stretch.start, result.lineFeeds);
    }
    return stretches;
}

}  // namespace

MatchReport reportOf(const ScanResult& result, const DocumentNames& names, std::size_t top) {
    MatchReport report;
    for (const Match& match : result.exact) {
        report.exact.push_back(describe(match.document, match.score, names));
    }
    // Best record per document; the library lists records by descending score.
    std::map<uint32_t, std::size_t> placed;
    std::map<uint32_t, double> credited;  // per document: sum of score x fingerprints
    for (const Match& match : result.partial) {
        // Each matching record counts by its size, even when a better one is shown for the
        // document. A document of 100 fingerprints with a section of 300, scoring 80 and 40, is
        // credited 80 x 100 + 40 x 300 = 20,000; over its 400 in all that is a share of 50, while
        // its score stays 80.
        credited[documentOf(match.document, names)] +=
            match.score * static_cast<double>(fingerprintsOf(match.document, names));
        const uint32_t document = documentOf(match.document, names);
        const bool exact = std::any_of(report.exact.begin(), report.exact.end(),
                                       [&](const ReportedDocument& known) { return known.document == document; });
        if (exact) {
            continue;  // an exact copy is shown once
        }
        const auto known = placed.find(document);
        if (known == placed.end()) {
            // An index, not a pointer, since push_back may move the entries.
            placed[document] = report.partial.size();
            report.partial.push_back(describe(match.document, match.score, names));
        } else if (match.score > report.partial[known->second].score) {
            // Replaced in place, so the index in placed still holds. On equal scores the record
            // listed first stays.
            report.partial[known->second] = describe(match.document, match.score, names);
        }
    }
    for (ReportedDocument& document : report.partial) {
        const double total = totalFingerprintsOf(document.document, names);
        // Adding 0.5 before the cast rounds to the nearest whole percent. Without a known total
        // there is nothing to divide by, so the score stands in.
        document.share = total > 0 ? static_cast<int>(credited[document.document] / total + 0.5) : document.score;
    }
    std::stable_sort(report.partial.begin(), report.partial.end(),
                     [](const ReportedDocument& a, const ReportedDocument& b) {
                         if (a.score != b.score) {
                             return a.score > b.score;
                         }
                         return a.share != b.share ? a.share > b.share : a.document < b.document;
                     });
    // 0 means no limit. Exact matches take their places first: with top at 5 and 2 of them, at
    // most 3 partial ones stay. Cutting the exact list first keeps the subtraction from wrapping
    // below zero.
    if (top > 0) {
        if (report.exact.size() > top) {
            report.exact.resize(top);
        }
        report.partial.resize(std::min(report.partial.size(), top - report.exact.size()));
    }
    if (!result.windows.empty()) {
        for (ReportedDocument& document : report.partial) {
            document.stretches = stretchesOf(document.document, result, names);
        }
    }
    return report;
}

namespace {

constexpr std::size_t kExcerptBytes = 240;
// A long stretch shows its start and its end, about this much of each.
constexpr std::size_t kExcerptPartBytes = 117;
// Between a head and a tail it has a space on each side, so 117 + 5 + 117 = 239 bytes keep just
// within kExcerptBytes; marks at the outer ends come on top.
constexpr const char* kCut = "...";
// Bytes decoded beyond a stretch to find the word it starts or ends in,
// and the characters a word may be widened by before it is cut instead.
constexpr uint64_t kAround = 64;
constexpr std::size_t kWidenedBy = 24;
// Bytes of a long stretch decoded at either end: more than its shown part
// takes in any encoding.
constexpr uint64_t kPartSpan = 4 * kExcerptBytes;

struct ShownCharacter {
    uint32_t code;
    uint64_t offset;  // of its first byte in the content (or the extracted text)
};

bool isSpace(uint32_t code) {
    return code == ' ' || (code >= '\t' && code <= '\r') || code == 0x85 || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200B) || code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F ||
           code == 0x3000 || code == 0xFEFF;
}

// Letters, digits and marks of any script: everything but white space,
// punctuation and symbols of the ranges most text uses, and U+FFFD.
bool isWordCharacter(uint32_t code) {
    if (code < 0x80) {
        return (code >= '0' && code <= '9') || ((code | 0x20) >= 'a' && (code | 0x20) <= 'z') || code == '_';
    }
    if (isSpace(code) || code == 0xFFFD || (code >= 0x80 && code < 0xA0)) {
        return false;
    }
    if (code >= 0xA1 && code <= 0xBF) {
        return code == 0xAA || code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB9 || code == 0xBA;
    }
    // The multiplication and division signs, then blocks of punctuation and symbols. Ideographs
    // count as word characters, so Chinese text without spaces is one long word up to the next
    // mark in these ranges, and the limit on widening matters there.
    return code != 0xD7 && code != 0xF7 && !(code >= 0x2000 && code <= 0x2BFF) && !(code >= 0x3000 && code <= 0x303F);
}

std::size_t utf8Length(uint32_t code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; }

// Must give as many bytes as utf8Length() counts, or excerpts would pass their limit. U+00E9
// becomes 0xC3 0xA9: 0xC0 | 3, then 0x80 | 0x29. Surrogates do not get here, as appendCharacters()
// has replaced them.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Code units as characters at their offsets; an unpaired surrogate is U+FFFD.
void appendCharacters(const std::vector<uint16_t>& units, const std::vector<uint64_t>& offsets, uint64_t base,
                      std::vector<ShownCharacter>& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The pair is one character
            // at the offset of its first unit, and the extra step of i passes over the second.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            out.push_back({code, base + offsets[i]});
            ++i;
            continue;
        }
        out.push_back({code >= 0xD800 && code < 0xE000 ? 0xFFFD : code, base + offsets[i]});
    }
}

void decodeAs(EncodingChoice choice, const unsigned char* data, std::size_t length, uint64_t base,
              std::vector<ShownCharacter>& out) {
    ContentDecoder decoder(choice);
    std::vector<uint16_t> units;
    std::vector<uint64_t> offsets;
    decoder.feed(data, length, units, &offsets);
    decoder.finish(units, &offsets);
    appendCharacters(units, offsets, base, out);
}

// The characters of bytes [from, to) of a kept run, decoded as the content
// was: a run starts on a code unit of UTF-16, and one that starts inside a
// UTF-8 sequence skips its rest; Windows-1252 text is UTF-8 up to where the
// content's decoding turned to Windows-1252.
std::vector<ShownCharacter> charactersOf(const ScanResult& result, const KeptBytes& run, uint64_t from, uint64_t to) {
    std::vector<ShownCharacter> shown;
    const auto* data = reinterpret_cast<const unsigned char*>(run.bytes.data()) + (from - run.start);
    const Encoding encoding = result.extracted() ? Encoding::Utf8 : result.encoding;
    switch (encoding) {
        case Encoding::Utf16LittleEndian:
        case Encoding::Utf16BigEndian:
            // An odd last byte is left off, being half a code unit: 131 bytes are decoded as 130.
            decodeAs(encoding == Encoding::Utf16LittleEndian ? EncodingChoice::Utf16LittleEndian
                                                             : EncodingChoice::Utf16BigEndian,
                     data, static_cast<std::size_t>(to - from) & ~std::size_t{1}, from, shown);
            return shown;
        case Encoding::Utf8:
        case Encoding::Windows1252:
            break;
        default:
            return shown;
    }
    // The place where the decoding turned splits the range: for bytes 100 to 300 and a turn at
    // 180, [100, 180) is read as UTF-8 and [180, 300) as Windows-1252. A turn before `from` leaves
    // the first part empty.
    const uint64_t utf8To = encoding == Encoding::Utf8 ? to : std::min(to, result.windows1252From);
    if (from < utf8To) {
        uint64_t at = from;
        // Continuation bytes look like 10xxxxxx, and a UTF-8 sequence has at most three after its
        // first, so no more are passed over; a longer run of them is malformed and left to the
        // decoder. Offset 0 cannot be in the middle of a sequence.
        while (at > 0 && at < utf8To && at < from + 3 && (data[at - from] & 0xC0) == 0x80) {
            ++at;
        }
        decodeAs(EncodingChoice::Utf8, data + (at - from), static_cast<std::size_t>(utf8To - at), at, shown);
    }
    const uint64_t legacyFrom = std::max(from, utf8To);
    if (legacyFrom < to) {
        decodeAs(EncodingChoice::Windows1252, data + (legacyFrom - from), static_cast<std::size_t>(to - legacyFrom),
                 legacyFrom, shown);
    }
    return shown;
}

const KeptBytes* runHolding(const std::vector<KeptBytes>& runs, uint64_t offset) {
    // The runs must be in ascending order. The one before the first that starts past the offset is
    // the only candidate, and its end is exclusive: an offset in a gap between runs gives null.
    const auto after = std::upper_bound(runs.begin(), runs.end(), offset,
                                        [](uint64_t at, const KeptBytes& run) { return at < run.start; });
    if (after == runs.begin() || offset >= std::prev(after)->end()) {
        return nullptr;
    }
    return &*std::prev(after);
}

// Characters decoded around [start, end), clipped to the run holding start:
// `first` and `last` bound the stretch's own characters.
struct DecodedSpan {
    std::vector<ShownCharacter> characters;
    std::size_t first = 0;
    std::size_t last = 0;
    // Whether the characters reach the start or the end of the content, so
    // that nothing comes before or after them.
    bool fromStart = false;
    bool toEnd = false;
};

DecodedSpan decodedSpan(const ScanResult& result, const KeptBytes& run, uint64_t start, uint64_t end) {
    DecodedSpan span;
    const uint64_t from = std::max(run.start, start > kAround ? start - kAround : 0);
    const uint64_t to = std::min(run.end(), end + kAround);
    span.characters = charactersOf(result, run, from, to);
    span.fromStart = from == 0;
    // A run that stops short of the 64 bytes wanted after the stretch is taken to stop at the end
    // of the content.
    span.toEnd = to < end + kAround;
    // Finds the first character at or past the offset, so one that begins before the offset and
    // reaches over it is left out at the stretch's start and kept at its end.
    const auto at = [&](uint64_t offset) {
        return static_cast<std::size_t>(
            std::lower_bound(span.characters.begin(), span.characters.end(), offset,
                             [](const ShownCharacter& c, uint64_t o) { return c.offset < o; }) -
            span.characters.begin());
    };
    span.first = at(start);
    span.last = std::max(span.first, at(end));
    return span;
}

// Position i lies between characters i - 1 and i. At an edge of what was decoded the unseen
// neighbour is assumed to go on with the word, unless the edge is that of the content.
bool splitsWord(const DecodedSpan& span, std::size_t i) {
    const std::vector<ShownCharacter>& c = span.characters;
    if (i == 0) {
        return !span.fromStart && !c.empty() && isWordCharacter(c[0].code);
    }
    if (i == c.size()) {
        return !span.toEnd && isWordCharacter(c[i - 1].code);
    }
    return isWordCharacter(c[i - 1].code) && isWordCharacter(c[i].code);
}

// The stretch's start moved to the start of its first word: back over at
// most kWidenedBy characters, else on past the word it cuts. Says whether
// it cut one.
bool startOnWord(const DecodedSpan& span, std::size_t& first, std::size_t last) {
    if (!splitsWord(span, first)) {
        return false;
    }
    // With "international" entered at its sixth character, back reaches 5 and the whole word is
    // shown. Only when no word boundary lies within 24 characters is the rest of the word dropped
    // instead.
    for (std::size_t back = 1; back <= kWidenedBy && back <= first; ++back) {
        if (!splitsWord(span, first - back)) {
            first -= back;
            return false;
        }
    }
    std::size_t on = first;
    while (on < last && isWordCharacter(span.characters[on].code)) {
        ++on;
    }
    // If the word fills the stretch to its end, dropping it would leave nothing, so the start
    // stays in the middle of it.
    if (on < last) {
        first = on;
    }
    return true;
}

// The mirror of startOnWord(): last is exclusive and may move into the characters decoded past the
// stretch, or back before the word it cuts, but then not as far as first. True tells excerptOf()
// to put the mark after the text.
bool endOnWord(const DecodedSpan& span, std::size_t first, std::size_t& last) {
    if (!splitsWord(span, last)) {
        return false;
    }
    for (std::size_t on = 1; on <= kWidenedBy && last + on <= span.characters.size(); ++on) {
        if (!splitsWord(span, last + on)) {
            last += on;
            return false;
        }
    }
    std::size_t back = last;
    while (back > first && isWordCharacter(span.characters[back - 1].code)) {
        --back;
    }
    if (back > first) {
        last = back;
    }
    return true;
}

// Characters as one line: white space, a run of it, as one space; none at
// either end. Other control characters stay, for the front end to escape.
std::vector<uint32_t> oneLine(const std::vector<ShownCharacter>& characters, std::size_t first, std::size_t last) {
    std::vector<uint32_t> line;
    for (std::size_t i = first; i < last; ++i) {
        const uint32_t code = characters[i].code;
        if (isSpace(code)) {
            // The first test drops leading space and the second folds a run into one, so at most
            // one space is left to take off at the end.
            if (!line.empty() && line.back() != ' ') {
                line.push_back(' ');
            }
        } else {
            line.push_back(code);
        }
    }
    if (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

std::size_t utf8Length(const std::vector<uint32_t>& line) {
    std::size_t length = 0;
    for (const uint32_t code : line) {
        length += utf8Length(code);
    }
    return length;
}

std::string utf8Of(const std::vector<uint32_t>& line, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        appendUtf8(text, line[i]);
    }
    return text;
}

bool wordEndsAt(const std::vector<uint32_t>& line, std::size_t i) {
    return i > 0 && (i == line.size() || !isWordCharacter(line[i]) || !isWordCharacter(line[i - 1]));
}

// The longest head of the line within `bytes` that ends at a word's end
// (a word longer than that is cut); and the longest tail that starts at one.
std::string headOf(const std::vector<uint32_t>& line, std::size_t bytes, bool& cut) {
    std::size_t length = 0;
    std::size_t end = 0;
    std::size_t wordEnd = 0;
    // Whole characters are counted by their UTF-8 length, so none is split. From "alpha beta
    // gamma" 12 bytes take "alpha beta g"; the last boundary found is after the second space, and
    // trimming gives "alpha beta".
    while (end < line.size() && length + utf8Length(line[end]) <= bytes) {
        length += utf8Length(line[end]);
        ++end;
        if (wordEndsAt(line, end)) {
            wordEnd = end;
        }
    }
    cut = wordEnd == 0;
    if (!cut) {
        end = wordEnd;
        while (end > 0 && line[end - 1] == ' ') {
            --end;
        }
    }
    return utf8Of(line, 0, end);
}

std::string tailOf(const std::vector<uint32_t>& line, std::size_t bytes, bool& cut) {
    std::size_t length = 0;
    std::size_t start = line.size();
    std::size_t wordStart = line.size();
    while (start > 0 && length + utf8Length(line[start - 1]) <= bytes) {
        length += utf8Length(line[start - 1]);
        --start;
        // Position 0 is tested apart, as wordEndsAt() denies it. From "alpha beta gamma" 8 bytes
        // take "ta gamma"; the last boundary found is before the space, and skipping that gives
        // "gamma".
        if (start == 0 || wordEndsAt(line, start)) {
            wordStart = start;
        }
    }
    cut = wordStart == line.size();
    if (!cut) {
        start = wordStart;
        while (start < line.size() && line[start] == ' ') {
            ++start;
        }
    }
    return utf8Of(line, start, line.size());
}

}  // namespace

std::string excerptOf(const ScanResult& result, uint64_t start, uint64_t end) {
    const KeptBytes* run = end > start ? runHolding(result.kept, start) : nullptr;
    if (run == nullptr) {
        return std::string();
    }
    DecodedSpan head = decodedSpan(result, *run, start, std::min(end, start + kPartSpan));
    std::size_t first = head.first;
    const bool cutBefore = startOnWord(head, first, head.last);
    std::string shown;
    if (end <= start + kPartSpan) {
        std::size_t last = head.last;
        const bool cutAfter = endOnWord(head, first, last);
        const std::vector<uint32_t> line = oneLine(head.characters, first, last);
        // Measured after decoding and folding: 400 bytes of UTF-16 holding ASCII letters are 200
        // here and are shown whole. A longer line falls through to a head and a tail, which at 117
        // bytes each cannot overlap in more than 240.
        if (utf8Length(line) <= kExcerptBytes) {
            return (cutBefore ? kCut : "") + utf8Of(line, 0, line.size()) + (cutAfter ? kCut : "");
        }
    }
    bool cut = false;
    std::string excerpt = cutBefore ? kCut : "";
    excerpt += headOf(oneLine(head.characters, first, head.last), kExcerptPartBytes, cut);
    excerpt += std::string(" ") + kCut + " ";
    // end is exclusive, so the last byte is looked up. It may lie in another run than the start,
    // or in none, and then the excerpt ends after the mark.
    const KeptBytes* endRun = runHolding(result.kept, end - 1);
    if (endRun == nullptr) {
        return excerpt;
    }
    // The latest of three starts: the stretch's own, 960 bytes before the end (min stops a wrap
    // below zero), and the run's. For a stretch [1000, 5000) whose last run starts at 4500 that is
    // max(1000, 4040, 4500) = 4500.
    const uint64_t tailStart = std::max({start, end - std::min(end, kPartSpan), endRun->start});
    DecodedSpan tail = decodedSpan(result, *endRun, tailStart, end);
    std::size_t last = tail.last;
    const bool cutAfter = endOnWord(tail, tail.first, last);
    return excerpt + tailOf(oneLine(tail.characters, tail.first, last), kExcerptPartBytes, cut) +
           (cutAfter ? kCut : "");
}

namespace {

nlohmann::ordered_json jsonDocument(const ReportedDocument& document, const ScanResult& result) {
    nlohmann::ordered_json object = {
        {"document", document.document},
        {"score", document.score},
        {"path", document.paths.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(document.paths[0])},
        {"paths", document.paths},
    };
    // A whole-content match, with score 200, has no share to show: reportOf() works one out for
    // partial matches only.
    if (document.score != 200) {
        object["share"] = document.share;
    }
    if (document.section) {
        object["section"] = {{"number", document.section->number},
                             {"start", document.section->start},
                             {"end", document.section->end},
                             {"of", document.sections}};
    }
    if (!document.stretches.empty()) {
        nlohmann::ordered_json stretches = nlohmann::ordered_json::array();
        for (const auto& stretch : document.stretches) {
            nlohmann::ordered_json shown = {{"start", stretch.start},
                                            {"end", stretch.end},
                                            {"firstLine", stretch.firstLine},
                                            {"lastLine", stretch.lastLine}};
            shown["text"] = excerptOf(result, stretch.start, stretch.end);
            stretches.push_back(std::move(shown));
        }
        object["matched"] = std::move(stretches);
    }
    return object;
}

nlohmann::ordered_json jsonDocuments(const std::vector<ReportedDocument>& documents, const ScanResult& result) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& document : documents) {
        array.push_back(jsonDocument(document, result));
    }
    return array;
}

}  // namespace

std::string reportLine(const ScanResult& result, const MatchReport& report) {
    return jsonText(reportJson(result, report));
}

nlohmann::ordered_json reportJson(const ScanResult& result, const MatchReport& report) {
    nlohmann::ordered_json object = {{"input", result.name}};
    // JSON text has to be UTF-8, so a name that is not is also given as its exact bytes in base64.
    if (!isUtf8(result.name)) {
        object["inputBytes"] = base64Of(result.name);
    }
    if (!result.container.empty()) {
        object["container"] = result.container;
    }
    // With an error the object has no kind, bytes, exact or partial, so whoever reads it must look
    // for the error first.
    if (!result.error.empty()) {
        object["error"] = result.error;
    } else {
        object["kind"] = result.kind;
        if (!result.extracted()) {
            object["encoding"] = encodingName(result.encoding);
        }
        object["bytes"] = result.bytes;
        if (!result.note.empty()) {
            object["note"] = result.note;
        }
        object["exact"] = jsonDocuments(report.exact, result);
        object["partial"] = jsonDocuments(report.partial, result);
    }
    return object;
}

}  // namespace docindex::pipeline
