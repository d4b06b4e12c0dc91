// docindex match: the exact and partial matches of each input, as the
// pipeline finds them, printed as MatchOutput says.
#include "Commands.h"
#include "MatchInputs.h"
#include "MatchOutput.h"
#include "StandardOutput.h"
#include "base/StopRequest.h"
#include "scan/IndexSet.h"

namespace docindex::cli {

int runMatch(const MatchOptions& options) {
    const pipeline::MatchSettings& settings = options.settings;
    const std::unique_ptr<pipeline::InputSource> inputs = matchInputs(options);
    const pipeline::IndexSet index = pipeline::IndexSet::open(options.index, settings.open);
    for (const std::string& warning : index.warnings()) {
        printMessage(warning);
    }

    MatchOutput output(options);
    // A quiet run reads its inputs one after the other, on this thread, so
    // that nothing past its first match is read: show() then ends the scan,
    // and should a reader on the way hold that up, every read after it
    // fails at once.
    const std::size_t threads = options.form == MatchForm::Quiet ? 1 : settings.threads;
    const pipeline::StopWhen stop([&output] { return output.answered(); });
    try {
        // Results come here in input order, whatever the threads.
        index.scan(
            *inputs, settings.scan, settings.top, threads,
            [&](const std::string& input, const pipeline::ScanResult& result, const pipeline::MatchReport& report) {
                output.show(input, result, report);
                // Each result is out before the next content is read, and a
                // full disk stops the run at once.
                checkStandardOutput();
            });
    } catch (const MatchOutput::Answered&) {
    }
    output.finish();
    return output.exitCode();
}

}  // namespace docindex::cli
