// What docindex match prints of each input's result, in the form asked for,
// and the exit status the results add up to.
#ifndef DOCINDEX_MATCH_OUTPUT_H
#define DOCINDEX_MATCH_OUTPUT_H

#include <cstddef>
#include <string>

#include "Commands.h"
#include "scan/MatchReport.h"

namespace docindex::cli {

class MatchOutput {
public:
    // Thrown by show() once a quiet run has its answer, to end the scan; it
    // is no std::exception, so that no reader on the way takes it for a
    // failure of its own content.
    struct Answered {};

    // Prints what comes before any result (CSV's header).
    explicit MatchOutput(const MatchOptions& options);

    // One content's result, in input order (an input's members before the
    // input itself): its lines on standard output, its errors on standard
    // error.
    void show(const std::string& input, const pipeline::ScanResult& result, const pipeline::MatchReport& report);
    // After the last result: what explains the lines shown.
    void finish();
    int exitCode() const;
    // A quiet run that has seen a match: nothing more need be read.
    bool answered() const { return answered_; }

private:
    void showContent(const std::string& input, const std::string& name, const pipeline::ScanResult& result,
                     const pipeline::MatchReport& report);
    void endInput(const std::string& name, const pipeline::ScanResult& own);

    const MatchOptions& options_;
    bool anyMatch_ = false;
    bool anyError_ = false;
    bool percentageShown_ = false;
    bool answered_ = false;
    // The input whose contents are being shown, up to its own result.
    bool inputMatched_ = false;
    bool inputFailed_ = false;
    std::size_t inputMatches_ = 0;
};

}  // namespace docindex::cli

#endif
