// docindex match: the exact and partial matches of each input, as the
// pipeline finds them, shown for people or as one JSON object per input.
#include <algorithm>
#include <iomanip>
#include <iostream>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "StandardOutput.h"
#include "pipeline/InputFiles.h"
#include "pipeline/LoadedIndex.h"
#include "pipeline/Manifest.h"
#include "pipeline/MatchReport.h"

namespace docindex::cli {

namespace {

using pipeline::DocumentNames;
using pipeline::MatchReport;
using pipeline::ReportedDocument;
using pipeline::ScanResult;

// The stretch of an extracted text that matched, as shown: at most this
// many bytes of it, cut at a character boundary, with line breaks as spaces.
constexpr std::size_t kExcerptBytes = 240;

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

void printJson(const ScanResult& result, const MatchReport& report) {
    nlohmann::ordered_json object = {{"input", result.name}};
    if (!result.container.empty()) {
        object["container"] = result.container;
    }
    if (!result.error.empty()) {
        object["error"] = result.error;
    } else {
        object["kind"] = result.kind;
        if (!result.extracted()) {
            object["encoding"] = pipeline::encodingName(result.encoding);
        }
        object["bytes"] = result.bytes;
        if (!result.note.empty()) {
            object["note"] = result.note;
        }
        object["exact"] = jsonDocuments(report.exact, result.extractedText);
        object["partial"] = jsonDocuments(report.partial, result.extractedText);
    }
    std::cout << object.dump() << '\n';
}

std::string pathsShown(const ReportedDocument& document) {
    if (document.paths.empty()) {
        return "document " + std::to_string(document.document);
    }
    std::string shown = document.paths[0];
    for (std::size_t i = 1; i < document.paths.size(); ++i) {
        shown += (i == 1 ? " (also " : ", ") + document.paths[i];
    }
    return document.paths.size() > 1 ? shown + ")" : shown;
}

// Where the input matched; for a document format, in its extracted text,
// which is then shown.
void printStretches(const ReportedDocument& document, const std::string& extractedText) {
    for (const auto& stretch : document.stretches) {
        std::cout << "           " << (extractedText.empty() ? "" : "text ") << "bytes " << stretch.start << "-"
                  << stretch.end << ", ";
        if (stretch.firstLine == stretch.lastLine) {
            std::cout << "line " << stretch.firstLine << '\n';
        } else {
            std::cout << "lines " << stretch.firstLine << "-" << stretch.lastLine << '\n';
        }
        if (!extractedText.empty()) {
            std::cout << "             \"" << excerptOf(extractedText, stretch.start, stretch.end) << "\"\n";
        }
    }
}

// Returns whether a percentage was shown.
bool printHuman(const std::string& name, const ScanResult& result, const MatchReport& report) {
    if (!result.error.empty()) {
        return false;
    }
    const std::string binaryNote = result.binary()     ? " (binary content: exact matching only)"
                                   : result.extracted() ? " (" + result.kind + ")"
                                                        : "";
    if (report.exact.empty() && report.partial.empty()) {
        std::cout << name << ": no match" << binaryNote << '\n';
        return false;
    }
    std::cout << name << binaryNote << ":\n";
    for (const auto& document : report.exact) {
        std::cout << "  exact  " << pathsShown(document) << '\n';
    }
    for (const auto& document : report.partial) {
        std::cout << "  " << std::setw(4) << document.score << "%  " << pathsShown(document);
        if (document.section) {
            std::cout << "  (best of " << document.sections << " sections: bytes " << document.section->start << "-"
                      << document.section->end << ")";
        }
        std::cout << '\n';
        printStretches(document, result.extractedText);
    }
    return !report.partial.empty();
}

// Standard input is shown as such, members of it too.
std::string shownName(const std::string& input, const std::string& name) {
    if (input != pipeline::kStandardInput) {
        return name;
    }
    return "(standard input)" + name.substr(input.size());
}

}  // namespace

int runMatch(const MatchOptions& options) {
    const bool manifestNamed = !options.manifest.empty();
    const std::string manifestPath = manifestNamed ? options.manifest : pipeline::manifestPathFor(options.index);
    const pipeline::LoadedIndex index = pipeline::LoadedIndex::open(
        options.index, static_cast<int32_t>(options.scan.binaryLimit.value_or(0)));
    const DocumentNames names =
        DocumentNames::load(manifestPath, options.index, index.statistics().documents, manifestNamed);
    if (!names.warning().empty()) {
        std::cerr << "docindex: " << names.warning() << '\n';
    }
    pipeline::ScanOptions scan = options.scan;
    scan.normalization = names.normalization();

    bool anyMatch = false;
    bool anyError = false;
    bool percentageShown = false;
    for (const auto& input : options.inputs) {
        pipeline::scanInput(index, scan, input, [&](const ScanResult& result) {
            const std::string name = shownName(input, result.name);
            if (!result.error.empty()) {
                anyError = true;
                std::cerr << "docindex: cannot read " << name << ": " << result.error << '\n';
            }
            if (!result.note.empty()) {
                anyError = true;
                std::cerr << "docindex: " << name << ": " << result.note << '\n';
            }
            anyMatch = anyMatch || result.matched();
            const MatchReport report = pipeline::reportOf(result, names, options.top);
            if (options.json) {
                printJson(result, report);
            } else {
                percentageShown = printHuman(name, result, report) || percentageShown;
            }
            // Each result is out before the next content is read, and a full
            // disk stops the run at once.
            checkStandardOutput();
        });
    }
    if (percentageShown) {
        std::cout << "(A percentage is the share of a registered document's fingerprints found in the input; for a "
                     "long document, the share of its best-matching section's.)\n";
    }
    if (anyError) {
        return kExitError;
    }
    return anyMatch ? kExitMatched : kExitNoMatch;
}

}  // namespace docindex::cli
