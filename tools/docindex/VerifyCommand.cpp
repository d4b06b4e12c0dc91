// docindex verify: whether an index is still what its manifest says (and,
// with --files, whether the registered files are); the pipeline checks, this
// prints each difference on a line of its own.
#include <iostream>

#include "Commands.h"
#include "build/Verification.h"

namespace docindex::cli {

namespace {

void printVerified(const pipeline::VerifyOptions& options, const pipeline::VerificationReport& report) {
    if (report.shards > 0) {
        std::cout << pipeline::shownName(options.index) << ": verified " << report.shards
                  << " shards against the set file and their "
                  << "manifests: " << report.documents << " documents in " << report.records << " records";
    } else {
        std::cout << pipeline::shownName(options.index) << ": verified against " << pipeline::shownName(report.manifest)
                  << ": " << report.documents << " documents in " << report.records << " records";
    }
    if (options.files) {
        std::cout << ", " << report.files << " registered paths unchanged";
    }
    std::cout << '\n';
}

}  // namespace

int runVerify(const pipeline::VerifyOptions& options) {
    const pipeline::VerificationReport report = pipeline::verifyIndex(options);
    for (const std::string& note : report.notes) {
        printMessage(note);
    }
    if (report.consistent()) {
        printVerified(options, report);
        return kExitMatched;
    }
    for (const pipeline::Difference& difference : report.differences) {
        // A difference's text names paths too, and is one line.
        std::cout << pipeline::shownName(difference.subject + ": " + difference.what) << '\n';
    }
    return kExitNoMatch;
}

}  // namespace docindex::cli
