// docindex build: registers files and directories in a new index file and
// writes the manifest beside it; the pipeline does the work, this shows it.
#include <iostream>
#include <memory>
#include <stdexcept>

#include "Commands.h"
#include "Progress.h"
#include "StandardOutput.h"

namespace docindex::cli {

namespace {

// Shows a build as it goes: a progress bar while files are registered, and
// each unreadable input at once, on a clean line.
class BuildDisplay : public pipeline::BuildObserver {
public:
    // Quiet silences the bar alone: the messages below are printed whatever its value.
    explicit BuildDisplay(bool quiet) : quiet_(quiet) {}

    // Starts the registration phase, which lasts as long as bar_ is set. The total is kept because
    // registered() needs it for the last update.
    void registering(std::size_t total) override {
        total_ = total;
        // A bar is made for a quiet build too, with drawing off, so that progress() has an object
        // to call.
        bar_ = std::make_unique<ProgressBar>(total, !quiet_);
    }
    // Uses bar_ untested, so it may only be called after registering() and before registered().
    // The path is escaped here since it does not pass through printMessage.
    void progress(std::size_t done, const std::string& path) override { bar_->update(done, pipeline::shownName(path)); }
    // Brings the bar to its full count with no name beside it, then drops it, so that later
    // messages find no bar to clear. Without a registering() before it, or when called twice, it
    // does nothing.
    void registered() override {
        if (bar_) {
            bar_->update(total_, "");
            bar_.reset();
        }
    }
    // Inputs may also be reported outside the registration phase, hence the test of bar_. Path and
    // reason go in as they are: printMessage escapes the whole line, and escaping the path here
    // would do it twice.
    void unreadable(const std::string& path, const std::string& reason) override {
        if (bar_) {
            bar_->clear();
        }
        printMessage("cannot read " + path + ": " + reason);
    }
    void note(const std::string& path, const std::string& note) override {
        if (bar_) {
            bar_->clear();
        }
        printMessage(path + ": " + note);
    }
    void leftoversRemoved(const std::string& output, std::size_t count) override {
        printMessage("removed " + std::to_string(count) + " temporary file(s) that an interrupted build of " + output +
                     " left behind");
    }
    void staleShardsRemoved(const std::string& output, std::size_t count) override {
        printMessage("removed " + std::to_string(count) + " shard(s) of an earlier, larger set at " + output +
                     " that the new set no longer names");
    }

private:
    bool quiet_;
    std::size_t total_ = 0;
    std::unique_ptr<ProgressBar> bar_;
};

// Goes to standard output, unlike the messages of the display, and straight to the stream, so
// every path has to pass through shownName here. Below the first line, a count of zero prints no
// line at all.
void printSummary(const std::string& output, const pipeline::BuildSummary& summary) {
    const IndexSettings& settings = summary.settings;
    std::cout << pipeline::shownName(output) << ": " << summary.documents << " documents (" << summary.texts
              << " text, " << summary.binaries << " binary), " << summary.distinctFingerprints
              << " distinct fingerprints, window " << settings.windowLength;
    // The order of the tests matters: without partial matching neither threshold nor sampling is
    // told, and the optional sampling is read only in the last branch, where it is known to be
    // set. A sampling of 8 prints "sampling 1/8".
    if (!settings.partialMatching) {
        std::cout << ", exact matching only";
    } else if (!summary.sampling) {
        std::cout << ", threshold " << settings.selectionThreshold;
    } else {
        std::cout << ", sampling 1/" << *summary.sampling;
    }
    std::cout << (settings.salt ? ", salted" : "") << ", texts normalised "
              << pipeline::normalizationName(summary.normalization) << '\n';
    if (!summary.shards.empty()) {
        std::cout << "  a shard set of " << summary.shards.size() << " shard(s), each an index with its manifest:\n";
        for (const pipeline::ShardSummary& shard : summary.shards) {
            std::cout << "    " << pipeline::shownName(shard.index) << ": documents " << shard.firstDocument << "-"
                      << shard.lastDocument << " (" << shard.documents << ", " << shard.records << " records), "
                      << shard.bytes << " bytes\n";
        }
    }
    if (summary.extracted > 0) {
        std::cout << "  " << summary.extracted
                  << " document(s) in PDF, Office, OpenDocument, HTML or e-mail form: fingerprints from their text\n";
    }
    if (summary.members > 0) {
        std::cout << "  " << summary.members
                  << " document(s) are members of archives or attachments of e-mails, named outer!member\n";
    }
    if (summary.sectioned > 0) {
        std::cout << "  " << summary.sectioned << " long document(s) registered as " << summary.sections
                  << " sections, so that short excerpts of them are found\n";
    }
    if (summary.sameContent > 0) {
        std::cout << "  " << summary.sameContent
                  << " path(s) hold the same content as another registered path: one document, every path named "
                     "in its matches\n";
    }
    // Told by cause, so that links in a registered folder read as links.
    const std::string listed = " (listed in " + pipeline::shownName(summary.manifestPath) + ")\n";
    if (summary.linkedDuplicates > 0) {
        std::cout << "  " << summary.linkedDuplicates
                  << " path(s) reached a file already registered through a symbolic link" << listed;
    }
    // The duplicates include the linked ones, so the rest is the difference: of 5 duplicates with
    // 2 linked, the line above tells 2 and this one 3. Both are unsigned, so linkedDuplicates must
    // never exceed duplicates, or the difference wraps to a huge count.
    if (const std::size_t again = summary.duplicates - summary.linkedDuplicates) {
        std::cout << "  " << again << " path(s) named a file already registered" << listed;
    }
    if (summary.empty > 0) {
        std::cout << "  " << summary.empty << " empty file(s) not registered (listed in "
                  << pipeline::shownName(summary.manifestPath) << ")\n";
    }
    if (summary.ownFiles > 0) {
        std::cout << "  " << summary.ownFiles
                  << " file(s) written by docindex (indexes, manifests, temporary files) found in the folders and "
                     "not registered (listed in "
                  << pipeline::shownName(summary.manifestPath) << ")\n";
    }
    // This count and the next are the two that make runBuild return 2.
    if (summary.unreadable > 0) {
        std::cout << "  " << summary.unreadable << " path(s) could not be read and are not in the index\n";
    }
    if (summary.incomplete > 0) {
        std::cout << "  " << summary.incomplete
                  << " document(s) registered with their text or members not all taken out (reasons above, and in "
                  << pipeline::shownName(summary.manifestPath) << ")\n";
    }
}

}  // namespace

// The display hears of the build while buildIndex runs; the summary is printed from what that
// returns. An exception from buildIndex passes through to the caller, and no summary is printed
// then.
int runBuild(const BuildCommandOptions& options) {
    BuildDisplay display(options.quiet);
    const pipeline::BuildSummary summary = pipeline::buildIndex(options.build, display);
    printSummary(options.build.output, summary);
    // By now the build is done, so a failure to print must not read as a failed build: the error
    // is thrown again with a note that the index and manifest exist.
    try {
        checkStandardOutput();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + " (the index " + options.build.output +
                                 " and its manifest were written)");
    }
    // Status 2 here does not mean that there is no index: it was written, but lacks some input or
    // part of one. Empty files, duplicates and docindex's own files leave the status at 0.
    return summary.unreadable > 0 || summary.incomplete > 0 ? kExitError : 0;
}

}  // namespace docindex::cli
