/*
 * Turns the raw record matches of a scan into a report on documents. Exact matches are listed as
 * they come, while partial matches on several records of one long document collapse into a single
 * entry, which keeps the best record's score and gains a share weighted by fingerprints. The
 * partial entries are then sorted, the whole report is cut to the requested size, and what remains
 * of the partial entries receives its matched stretches with line numbers. A record the manifest
 * does not know stands for itself throughout.
 */
#include "pipeline/MatchReport.h"

#include <algorithm>
#include <map>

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

// Adding the own record to the sections suits both shapes of document: one has no sections, the
// other no fingerprints of its own. Zero also covers a number the manifest does not know.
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
        // Overlapping or touching windows fuse: 10-30 and 30-50 become 10-50. Looking only at the
        // last stretch relies on windows arriving in order of their start.
        if (!stretches.empty() && window.start <= stretches.back().end) {
            stretches.back().end = std::max(stretches.back().end, window.end);
            continue;
        }
        stretches.push_back({window.start, window.end, 0, 0});
    }
    for (MatchedStretch& stretch : stretches) {
        stretch.firstLine = lineOf(stretch.start, result.lineFeeds);
        // The end is one past the last byte, so the byte before it decides; otherwise a stretch
        // closing with a line feed would claim the following line.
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
        // If only the first of two sections with 100 and 300 fingerprints matches, at score 80,
        // the credit is 8000 and the share 8000 / 400 = 20.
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
        // Adding 0.5 rounds to the nearest whole number. Without known fingerprints there is
        // nothing to weigh by, so the score stands in.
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
        // Exact copies take their places first. They number at most top by now, so the subtraction
        // cannot wrap: top 5 with 3 exact leaves room for 2 partial.
        report.partial.resize(std::min(report.partial.size(), top - report.exact.size()));
    }
    if (!result.windows.empty()) {
        for (ReportedDocument& document : report.partial) {
            document.stretches = stretchesOf(document.document, result, names);
        }
    }
    return report;
}

}  // namespace docindex::pipeline
