// An input's matches as a person wants them: by document rather than by
// record (a long document's sections are one document, scored by its best
// section), every path of a document, an exact copy shown once, and, when
// asked, the stretches of the input that matched.
#ifndef VELBRIN_SCAN_MATCH_REPORT_H
#define VELBRIN_SCAN_MATCH_REPORT_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Manifest.h"
#include "scan/ContentScanner.h"

namespace docindex::pipeline {

// A run of the input covered by matched windows, merged where they overlap.
struct MatchedStretch {
    uint64_t start = 0;  // byte offset
    uint64_t end = 0;    // byte offset just past it
    uint64_t firstLine = 0;
    uint64_t lastLine = 0;
};

struct ReportedDocument {
    // The document's record number (for a record the manifest does not know,
    // that record's own number).
    uint32_t document = 0;
    // 200 for an exact match, else the best percentage of its records.
    int score = 0;
    // Partial matches: about how much of the whole document the input holds,
    // in percent (its reported records' shares weighted by their
    // fingerprints). It breaks ties between documents of equal score: a
    // whole text scores 100 against its own document and against any
    // document one of whose sections it holds.
    int share = 0;
    // The section that scored best, for a long document.
    std::optional<ManifestSection> section;
    std::size_t sections = 0;
    // Empty when the manifest does not name the document.
    std::vector<std::string> paths;
    // With explain, partial matches only.
    std::vector<MatchedStretch> stretches;
};

struct MatchReport {
    std::vector<ReportedDocument> exact;
    std::vector<ReportedDocument> partial;
};

// top: at most this many documents (exact ones first); 0 for no limit.
MatchReport reportOf(const ScanResult& result, const DocumentNames& names, std::size_t top);

// A content's result as one JSON object, as `docindex match --json` prints
// it (one line per content) and every other front end hands it on. A
// content's name that is not UTF-8 keeps its bytes beside it, in base64, as
// "inputBytes". (Registered paths come from the manifest, which is UTF-8.)
nlohmann::ordered_json reportJson(const ScanResult& result, const MatchReport& report);

// reportJson's object as the one line `docindex match --json` prints (a
// byte of a name that is not UTF-8 written as U+FFFD: see jsonText).
std::string reportLine(const ScanResult& result, const MatchReport& report);

// The stretch [start, end) of a scanned content, as shown, in UTF-8 whatever
// the content's encoding: from the start of the word it starts in to the end
// of the word it ends in (a word longer than a few dozen characters is left
// out instead, "..." in its place), on one line (white space as one space),
// at most about 240 bytes: a longer stretch shows its start and its end,
// each cut at a word, with " ... " between. Empty where nothing was kept
// (a scan without explain).
std::string excerptOf(const ScanResult& result, uint64_t start, uint64_t end);

}  // namespace docindex::pipeline

#endif
