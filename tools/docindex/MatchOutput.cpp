// The forms docindex match prints results in: lines for people, or one JSON
// object per input.
#include "MatchOutput.h"

#include <iomanip>
#include <iostream>

#include "base/InputFiles.h"

namespace docindex::cli {

namespace {

using pipeline::MatchReport;
using pipeline::ReportedDocument;
using pipeline::ScanResult;
using pipeline::shownName;

void printJson(const ScanResult& result, const MatchReport& report) {
    std::cout << pipeline::reportLine(result, report) << '\n';
}

std::string pathsShown(const ReportedDocument& document) {
    if (document.paths.empty()) {
        return "document " + std::to_string(document.document);
    }
    std::string shown = shownName(document.paths[0]);
    for (std::size_t i = 1; i < document.paths.size(); ++i) {
        shown += (i == 1 ? " (also " : ", ") + shownName(document.paths[i]);
    }
    return document.paths.size() > 1 ? shown + ")" : shown;
}

// Where the input matched; for a document format, in its extracted text,
// which is then shown (escaped as a name is: the text is the input's).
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
            std::cout << "             \"" << shownName(pipeline::excerptOf(extractedText, stretch.start, stretch.end))
                      << "\"\n";
        }
    }
}

// Returns whether a percentage was shown.
bool printHuman(const std::string& name, const ScanResult& result, const MatchReport& report) {
    if (!result.error.empty()) {
        return false;
    }
    const std::string binaryNote = result.binary()      ? " (binary content: exact matching only)"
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
std::string contentShown(const std::string& input, const std::string& name) {
    if (input != pipeline::kStandardInput) {
        return shownName(name);
    }
    return "(standard input)" + shownName(name.substr(input.size()));
}

}  // namespace

MatchOutput::MatchOutput(const MatchOptions& options) : options_(options) {}

void MatchOutput::show(const std::string& input, const ScanResult& result, const MatchReport& report) {
    const std::string name = contentShown(input, result.name);
    if (!result.error.empty()) {
        anyError_ = true;
        printMessage("cannot read " + name + ": " + result.error);
    }
    if (!result.note.empty()) {
        anyError_ = true;
        printMessage(name + ": " + result.note);
    }
    anyMatch_ = anyMatch_ || result.matched();
    if (options_.json) {
        printJson(result, report);
    } else {
        percentageShown_ = printHuman(name, result, report) || percentageShown_;
    }
}

void MatchOutput::finish() {
    if (percentageShown_) {
        std::cout << "(A percentage is the share of a registered document's fingerprints found in the input; for a "
                     "long document, the share of its best-matching section's.)\n";
    }
}

int MatchOutput::exitCode() const {
    if (anyError_) {
        return kExitError;
    }
    return anyMatch_ ? kExitMatched : kExitNoMatch;
}

}  // namespace docindex::cli
