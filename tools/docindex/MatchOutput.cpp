// The forms docindex match prints results in: lines for people, one JSON
// object or CSV row per result, names of inputs, counts, or nothing.
#include "MatchOutput.h"

#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <string_view>

#include "base/InputFiles.h"
#include "base/JsonText.h"
#include "content/MemberNames.h"
#include "extraction/Formats.h"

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

// Where the input matched (for a document format, in its extracted text),
// and what matched there (escaped as a name is: the text is the input's).
void printStretches(const ReportedDocument& document, const ScanResult& result) {
    for (const auto& stretch : document.stretches) {
        std::cout << "           " << (result.extracted() ? "text " : "") << "bytes " << stretch.start << "-"
                  << stretch.end << ", ";
        if (stretch.firstLine == stretch.lastLine) {
            std::cout << "line " << stretch.firstLine << '\n';
        } else {
            std::cout << "lines " << stretch.firstLine << "-" << stretch.lastLine << '\n';
        }
        std::cout << "             \"" << shownName(pipeline::excerptOf(result, stretch.start, stretch.end)) << "\"\n";
    }
}

// A content that is only the container of others (an archive): it has no
// text of its own to match, so without a match of its bytes its members'
// lines say all there is.
bool onlyContainer(const ScanResult& result) {
    const extraction::Format format = extraction::Format::named(result.kind);
    return extraction::hasMembers(format) && !extraction::hasText(format);
}

// Returns whether a percentage was shown.
bool printHuman(const std::string& name, const ScanResult& result, const MatchReport& report, bool all) {
    if (!result.error.empty()) {
        return false;
    }
    const std::string binaryNote = result.binary()      ? " (binary content: exact matching only)"
                                   : result.extracted() ? " (" + result.kind + ")"
                                                        : "";
    if (report.exact.empty() && report.partial.empty()) {
        if (all || !onlyContainer(result)) {
            std::cout << name << ": no match" << binaryNote << '\n';
        }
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
        printStretches(document, result);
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

// A CSV field, quoted when it must be: a comma, a quote or a line break in
// it (the quotes inside doubled).
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

constexpr const char* kCsvHeader =
    "input,member,kind,match,score,share,document,path,also,sections,section_start,section_end,input_bytes";

// One CSV row per matched document of a content; with `all`, one with the
// match "none" for a content without any. The input and the member inside
// it are shown as plain output shows names; a name that shows otherwise
// than it is (not UTF-8, or with characters shown escaped) is also given
// whole in base64, as JSON gives it. Several paths of a document: the first
// is its path, the others each on a line of their own in one field (a line
// break is never part of a name as shown).
void printCsv(const std::string& input, const std::string& name, const ScanResult& result, const MatchReport& report,
              bool all) {
    if (!result.error.empty()) {
        return;
    }
    const std::string prefix = input + pipeline::kMemberSeparator;
    const bool member = result.name.size() > prefix.size() && result.name.compare(0, prefix.size(), prefix) == 0;
    const std::string start = csvField(member ? contentShown(input, input) : name) + "," +
                              csvField(member ? shownName(result.name.substr(prefix.size())) : "") + "," +
                              csvField(result.kind) + ",";
    const std::string rawInput = member ? input : result.name;
    const std::string end = shownName(rawInput) == rawInput ? "" : pipeline::base64Of(rawInput);
    const auto row = [&](const char* match, const ReportedDocument& document, bool exact) {
        std::string also;
        for (std::size_t i = 1; i < document.paths.size(); ++i) {
            also += (i == 1 ? "" : "\n") + shownName(document.paths[i]);
        }
        std::cout << start << match << "," << (exact ? 100 : document.score) << "," << (exact ? 100 : document.share)
                  << "," << document.document << ","
                  << csvField(document.paths.empty() ? "" : shownName(document.paths[0])) << "," << csvField(also)
                  << ",";
        if (document.section) {
            std::cout << document.sections << "," << document.section->start << "," << document.section->end;
        } else {
            std::cout << ",,";
        }
        std::cout << "," << end << '\n';
    };
    for (const ReportedDocument& document : report.exact) {
        row("exact", document, true);
    }
    for (const ReportedDocument& document : report.partial) {
        row("partial", document, false);
    }
    if (all && report.exact.empty() && report.partial.empty()) {
        std::cout << start << "none,,,,,,,,," << end << '\n';
    }
}

}  // namespace

MatchOutput::MatchOutput(const MatchOptions& options) : options_(options) {
    if (options_.form == MatchForm::Csv) {
        std::cout << kCsvHeader << '\n';
    }
}

void MatchOutput::show(const std::string& input, const ScanResult& result, const MatchReport& report) {
    // Whatever a quiet run's scan hands over once it has its answer (the
    // rest of an input a reader would not let the first throw end) is of no
    // use, its errors (reads refused for the stop) included.
    if (answered_) {
        throw Answered{};
    }
    const std::string name = contentShown(input, result.name);
    const bool failed = !result.error.empty() || !result.note.empty();
    if (!result.error.empty()) {
        printMessage("cannot read " + name + ": " + result.error);
    }
    if (!result.note.empty()) {
        printMessage(name + ": " + result.note);
    }
    anyError_ = anyError_ || failed;
    anyMatch_ = anyMatch_ || result.matched();
    inputFailed_ = inputFailed_ || failed;
    inputMatched_ = inputMatched_ || result.matched();
    inputMatches_ += report.exact.size() + report.partial.size();
    showContent(input, name, result, report);
    // An input's own result comes after its members'.
    if (result.container.empty()) {
        endInput(name, result);
    }
    if (options_.form == MatchForm::Quiet && anyMatch_) {
        answered_ = true;
        throw Answered{};
    }
}

void MatchOutput::showContent(const std::string& input, const std::string& name, const ScanResult& result,
                              const MatchReport& report) {
    switch (options_.form) {
        case MatchForm::Plain:
            percentageShown_ = printHuman(name, result, report, options_.all) || percentageShown_;
            break;
        case MatchForm::Json:
            printJson(result, report);
            break;
        case MatchForm::Csv:
            printCsv(input, name, result, report, options_.all);
            break;
        default:
            break;
    }
}

// The line of -l, -L or -c for an input, once its own result, the last of
// its results, is in. An input that could not be read whole is not said not
// to match (-L), and one that could not be read, and matched nothing before
// it failed, is not counted (-c).
void MatchOutput::endInput(const std::string& name, const ScanResult& own) {
    const bool unread = !own.error.empty() && inputMatches_ == 0;
    switch (options_.form) {
        case MatchForm::FilesWithMatches:
            if (inputMatched_) {
                std::cout << name << '\n';
            }
            break;
        case MatchForm::FilesWithoutMatch:
            if (!inputMatched_ && !inputFailed_) {
                std::cout << name << '\n';
            }
            break;
        case MatchForm::Count:
            if (!unread) {
                std::cout << name << ": " << inputMatches_ << '\n';
            }
            break;
        default:
            break;
    }
    inputMatched_ = false;
    inputFailed_ = false;
    inputMatches_ = 0;
}

void MatchOutput::finish() {
    // The footnote explains lines to someone reading them; a script reading
    // them from a pipe has the manual.
    const bool forPeople = options_.verbose || isatty(STDOUT_FILENO) == 1;
    if (options_.form == MatchForm::Plain && percentageShown_ && forPeople) {
        std::cout << "(A percentage is the share of a registered document's fingerprints found in the input; for a "
                     "long document, the share of its best-matching section's.)\n";
    }
}

int MatchOutput::exitCode() const {
    // As grep -q: a match found is the answer, whatever could not be read.
    if (options_.form == MatchForm::Quiet && anyMatch_) {
        return kExitMatched;
    }
    if (anyError_) {
        return kExitError;
    }
    return anyMatch_ ? kExitMatched : kExitNoMatch;
}

}  // namespace docindex::cli
