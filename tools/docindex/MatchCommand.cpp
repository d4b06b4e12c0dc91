// docindex match: the exact and partial matches of each input, as the
// pipeline finds them, printed as MatchOutput says.
#include "Commands.h"
#include "MatchOutput.h"
#include "StandardOutput.h"
#include "scan/IndexSet.h"

namespace docindex::cli {

int runMatch(const MatchOptions& options) {
    const pipeline::MatchSettings& settings = options.settings;
    const pipeline::IndexSet index = pipeline::IndexSet::open(options.index, settings.open);
    for (const std::string& warning : index.warnings()) {
        printMessage(warning);
    }

    MatchOutput output(options);
    // Results come here in input order, whatever the threads.
    index.scan(options.inputs, settings.scan, settings.top, settings.threads,
               [&](const std::string& input, const pipeline::ScanResult& result, const pipeline::MatchReport& report) {
                   output.show(input, result, report);
                   // Each result is out before the next content is read, and a
                   // full disk stops the run at once.
                   checkStandardOutput();
               });
    output.finish();
    return output.exitCode();
}

}  // namespace docindex::cli
