// docindex: register documents in an index file and match content against it.
#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "Commands.h"

using namespace docindex::cli;

int main(int argc, char** argv) {
    // A write past the file-size limit should fail like any other write, so
    // that the build removes its temporary file, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"Register documents in an index and find them again in other content."};
    app.require_subcommand(1);

    BuildCommandOptions buildCommandOptions;
    docindex::pipeline::BuildOptions& build = buildCommandOptions.build;
    CLI::App* buildCommand = app.add_subcommand("build", "Index files and directories (recursively) into a profile.");
    buildCommand->add_option("-o,--output", build.output, "Index file to write")->required();
    buildCommand->add_option("paths", build.paths, "Files and directories to register")->required();
    buildCommand
        ->add_option("-w,--window", build.windowLength, "Window length in code units")
        ->capture_default_str()
        ->check(CLI::Range(1u, 65535u));
    auto* sampling = buildCommand
                         ->add_option("-s,--sampling", build.sampling,
                                      "Fingerprint about one window in S (default " +
                                          std::to_string(static_cast<int>(docindex::kDefaultSampling)) + ")")
                         ->check(CLI::Range(1.0, 1e9));
    auto* threshold = buildCommand->add_option("-t,--threshold", build.threshold,
                                               "Fingerprint windows whose rolling hash is at most T (signed 32-bit)")
                          ->check(CLI::Range(static_cast<int64_t>(-2147483648LL), static_cast<int64_t>(2147483647LL)));
    sampling->excludes(threshold);
    auto* salted = buildCommand->add_flag("--salted", build.salted, "Write a salted index with a fresh random salt");
    auto* saltFile = buildCommand->add_option("--salt-file", build.saltFile,
                                              "Write a salted index with the 32-byte salt in this file");
    salted->excludes(saltFile);
    auto* exactOnly = buildCommand->add_flag("--exact-only", build.exactOnly,
                                             "Register whole-content digests only, no fingerprints");
    exactOnly->excludes(sampling)->excludes(threshold);
    buildCommand->add_flag("-q,--quiet", buildCommandOptions.quiet, "No progress bar");

    MatchOptions match;
    CLI::App* matchCommand =
        app.add_subcommand("match", "Match files (or standard input, '-') against a profile. Exit 0: something "
                                    "matched, 1: nothing matched, 2: an error.");
    matchCommand->add_option("index", match.index, "Index file")->required();
    matchCommand->add_option("inputs", match.inputs, "Files to match, '-' for standard input")->required();
    matchCommand
        ->add_option("-p,--min-score", match.scan.minScore, "Least percentage of a document's fingerprints to report it")
        ->capture_default_str()
        ->check(CLI::Range(0, 100));
    matchCommand
        ->add_option("-b,--binary-limit", match.scan.binaryLimit,
                     "Leading bytes of a binary input that its digest covers")
        ->capture_default_str()
        ->check(CLI::Range(static_cast<int64_t>(0), static_cast<int64_t>(2147483647)));
    matchCommand->add_flag("--json", match.json, "One JSON object per input on standard output");
    matchCommand->add_option("--manifest", match.manifest, "Manifest to show paths from (default: beside the index)");

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Describe an index file.");
    infoCommand->add_option("index", info.index, "Index file")->required();
    infoCommand->add_flag("--json", info.json, "As one JSON object");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitError;
    }

    try {
        if (buildCommand->parsed()) {
            return runBuild(buildCommandOptions);
        }
        if (matchCommand->parsed()) {
            return runMatch(match);
        }
        return runInfo(info);
    } catch (const std::exception& error) {
        std::cerr << "docindex: " << error.what() << '\n';
        return kExitError;
    }
}
