// What docindex match prints of each input's result, and the exit status
// the results add up to.
#ifndef DOCINDEX_MATCH_OUTPUT_H
#define DOCINDEX_MATCH_OUTPUT_H

#include <string>

#include "Commands.h"
#include "scan/MatchReport.h"

namespace docindex::cli {

class MatchOutput {
public:
    explicit MatchOutput(const MatchOptions& options);

    // One input's result, in input order: its lines on standard output,
    // its errors on standard error.
    void show(const std::string& input, const pipeline::ScanResult& result, const pipeline::MatchReport& report);
    // After the last result: what explains the lines shown.
    void finish();
    int exitCode() const;

private:
    const MatchOptions& options_;
    bool anyMatch_ = false;
    bool anyError_ = false;
    bool percentageShown_ = false;
};

}  // namespace docindex::cli

#endif
