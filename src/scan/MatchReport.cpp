#include "scan/MatchReport.h"

#include <algorithm>
#include <map>

#include "base/JsonText.h"
#include "base/ShownName.h"

namespace docindex::pipeline {

namespace {

// The document a record belongs to: its own record number where the
// manifest knows it, else the record itself.
uint32_t documentOf(uint32_t record, const DocumentNames& names) {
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
        if (!stretches.empty() && window.start <= stretches.back().end) {
            stretches.back().end = std::max(stretches.back().end, window.end);
            continue;
        }
        stretches.push_back({window.start, window.end, 0, 0});
    }
    for (MatchedStretch& stretch : stretches) {
        stretch.firstLine = lineOf(stretch.start, result.lineFeeds);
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
        credited[documentOf(match.document, names)] += match.score * static_cast<double>(fingerprintsOf(match.document, names));
        const uint32_t document = documentOf(match.document, names);
        const bool exact = std::any_of(report.exact.begin(), report.exact.end(),
                                       [&](const ReportedDocument& known) { return known.document == document; });
        if (exact) {
            continue;  // an exact copy is shown once
        }
        const auto known = placed.find(document);
        if (known == placed.end()) {
            placed[document] = report.partial.size();
            report.partial.push_back(describe(match.document, match.score, names));
        } else if (match.score > report.partial[known->second].score) {
            report.partial[known->second] = describe(match.document, match.score, names);
        }
    }
    for (ReportedDocument& document : report.partial) {
        const double total = totalFingerprintsOf(document.document, names);
        document.share = total > 0 ? static_cast<int>(credited[document.document] / total + 0.5) : document.score;
    }
    std::stable_sort(report.partial.begin(), report.partial.end(),
                     [](const ReportedDocument& a, const ReportedDocument& b) {
                         if (a.score != b.score) {
                             return a.score > b.score;
                         }
                         return a.share != b.share ? a.share > b.share : a.document < b.document;
                     });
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
}  // namespace

std::string excerptOf(const std::string& text, uint64_t start, uint64_t end) {
    if (start >= text.size() || end <= start) {
        return std::string();
    }
    std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(end, text.size()) - start);
    bool cut = false;
    if (length > kExcerptBytes) {
        length = kExcerptBytes;
        // Back to the first byte of a UTF-8 sequence.
        while (length > 0 && (static_cast<unsigned char>(text[start + length]) & 0xC0) == 0x80) {
            --length;
        }
        cut = true;
    }
    std::string excerpt = text.substr(static_cast<std::size_t>(start), length);
    std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
    std::replace(excerpt.begin(), excerpt.end(), '\t', ' ');
    return cut ? excerpt + "..." : excerpt;
}

namespace {

nlohmann::ordered_json jsonDocument(const ReportedDocument& document, const std::string& extractedText) {
    nlohmann::ordered_json object = {
        {"document", document.document},
        {"score", document.score},
        {"path", document.paths.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(document.paths[0])},
        {"paths", document.paths},
    };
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
            if (!extractedText.empty()) {
                shown["text"] = excerptOf(extractedText, stretch.start, stretch.end);
            }
            stretches.push_back(std::move(shown));
        }
        object["matched"] = std::move(stretches);
    }
    return object;
}

nlohmann::ordered_json jsonDocuments(const std::vector<ReportedDocument>& documents,
                                     const std::string& extractedText) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& document : documents) {
        array.push_back(jsonDocument(document, extractedText));
    }
    return array;
}

}  // namespace

std::string reportLine(const ScanResult& result, const MatchReport& report) {
    return jsonText(reportJson(result, report));
}

nlohmann::ordered_json reportJson(const ScanResult& result, const MatchReport& report) {
    nlohmann::ordered_json object = {{"input", result.name}};
    if (!isUtf8(result.name)) {
        object["inputBytes"] = base64Of(result.name);
    }
    if (!result.container.empty()) {
        object["container"] = result.container;
    }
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
        object["exact"] = jsonDocuments(report.exact, result.extractedText);
        object["partial"] = jsonDocuments(report.partial, result.extractedText);
    }
    return object;
}

}  // namespace docindex::pipeline
