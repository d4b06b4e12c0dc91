// docindex: register documents in an index file and match content against it.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Signals.h"
#include "StandardOutput.h"

using namespace docindex::cli;
using docindex::pipeline::EncodingChoice;
using docindex::pipeline::Normalization;

namespace {

// Every message of the tool starts with its name, argument errors included,
// and says where help is.
std::string failureMessage(const CLI::App*, const CLI::Error& error) {
    return std::string("docindex: ") + error.what() +
           "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";
}

// An option taking a name that a converter turns into a value.
template <class Value, class Convert>
CLI::Option* addNamedOption(CLI::App* command, const std::string& flags, Value& value, Convert convert,
                            const std::string& description, const std::string& defaultName) {
    return command
        ->add_option_function<std::string>(
            flags,
            [&value, convert](const std::string& name) {
                if (const auto converted = convert(name)) {
                    value = *converted;
                }
            },
            description + " (default " + defaultName + ")")
        ->check([convert](const std::string& name) {
            return convert(name) ? std::string() : "unknown name \"" + name + "\"";
        });
}

void addBuildOptions(CLI::App* command, BuildCommandOptions& options) {
    docindex::pipeline::BuildOptions& build = options.build;
    command->add_option("-o,--output", build.output, "Index file to write")->required();
    command->add_option("paths", build.paths, "Files and directories to register")->required();
    command->add_option("-w,--window", build.windowLength, "Window length in code units")
        ->capture_default_str()
        ->check(CLI::Range(1u, 65535u));
    auto* sampling = command
                         ->add_option("-s,--sampling", build.sampling,
                                      "Fingerprint about one window in S (default " +
                                          std::to_string(static_cast<int>(docindex::kDefaultSampling)) + ")")
                         ->check(CLI::Range(1.0, 1e9));
    auto* threshold = command->add_option("-t,--threshold", build.threshold,
                                          "Fingerprint windows whose rolling hash is at most T (signed 32-bit)")
                          ->check(CLI::Range(static_cast<int64_t>(-2147483648LL), static_cast<int64_t>(2147483647LL)));
    sampling->excludes(threshold);
    auto* salted = command->add_flag("--salted", build.salted, "Write a salted index with a fresh random salt");
    auto* saltFile =
        command->add_option("--salt-file", build.saltFile, "Write a salted index with the 32-byte salt in this file");
    salted->excludes(saltFile);
    auto* exactOnly =
        command->add_flag("--exact-only", build.exactOnly, "Register whole-content digests only, no fingerprints");
    exactOnly->excludes(sampling)->excludes(threshold);
    addNamedOption(command, "--normalize", build.normalization, docindex::pipeline::normalizationNamed,
                   "How texts are normalised before fingerprinting: nfkc-cf-v1 (line endings, white space, case, "
                   "compatibility forms and punctuation variants do not matter), or none (for hosts that hand the "
                   "library raw text)",
                   docindex::pipeline::normalizationName(docindex::pipeline::kDefaultNormalization));
    addNamedOption(command, "--encoding", build.encoding, docindex::pipeline::encodingChoiceNamed,
                   "Encoding of the registered files: auto, utf-8, utf-16le, utf-16be, windows-1252 (latin-1) or "
                   "binary",
                   "auto");
    command->add_flag("-q,--quiet", options.quiet, "No progress bar");
}

void addMatchOptions(CLI::App* command, MatchOptions& match) {
    command->add_option("index", match.index, "Index file")->required();
    command->add_option("inputs", match.inputs, "Files to match, '-' for standard input")->required();
    command->add_option("-p,--min-score", match.scan.minScore,
                        "Least percentage of a document's fingerprints (of one section's, for a long document) to "
                        "report it")
        ->capture_default_str()
        ->check(CLI::Range(0, 100));
    command->add_option("-b,--binary-limit", match.scan.binaryLimit,
                        "Also match a binary input by the digest of its first N bytes, as a library host created "
                        "with this binary limit does (the whole input's digest is always looked up)")
        ->check(CLI::Range(static_cast<int64_t>(0), static_cast<int64_t>(2147483647)));
    addNamedOption(command, "--encoding", match.scan.encoding, docindex::pipeline::encodingChoiceNamed,
                   "Encoding of the inputs: auto, utf-8, utf-16le, utf-16be, windows-1252 (latin-1) or binary", "auto");
    command->add_option("--top", match.top, "At most N documents per input, best first (0: all)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    command->add_flag("--explain", match.scan.explain, "Show which stretches of each input matched");
    command->add_flag("--json", match.json, "One JSON object per input on standard output");
    command->add_option("--manifest", match.manifest, "Manifest to show paths from (default: beside the index)");
}

void addVerifyOptions(CLI::App* command, docindex::pipeline::VerifyOptions& verify) {
    command->add_option("index", verify.index, "Index file")->required();
    command->add_option("--manifest", verify.manifest, "Manifest to check against (default: beside the index)");
    command->add_flag("--files", verify.files,
                      "Also check that every registered path is still there with the size and MD5 the manifest "
                      "recorded");
}

int runCommandLine(int argc, char** argv) {
    CLI::App app{"Register documents in an index and find them again in other content."};
    app.require_subcommand(1);
    app.failure_message(failureMessage);

    BuildCommandOptions build;
    CLI::App* buildCommand = app.add_subcommand("build", "Index files and directories (recursively) into a profile.");
    addBuildOptions(buildCommand, build);

    MatchOptions match;
    CLI::App* matchCommand =
        app.add_subcommand("match", "Match files (or standard input, '-') against a profile. Exit 0: something "
                                    "matched, 1: nothing matched, 2: an error.");
    addMatchOptions(matchCommand, match);

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Describe an index file.");
    infoCommand->add_option("index", info.index, "Index file")->required();
    infoCommand->add_flag("--json", info.json, "As one JSON object");

    docindex::pipeline::VerifyOptions verify;
    CLI::App* verifyCommand =
        app.add_subcommand("verify", "Check an index against its manifest, and with --files the registered files. "
                                     "Exit 0: all as recorded, 1: differences found (one per line), 2: cannot "
                                     "verify.");
    addVerifyOptions(verifyCommand, verify);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitError;
    }
    if (buildCommand->parsed()) {
        return runBuild(build);
    }
    if (matchCommand->parsed()) {
        return runMatch(match);
    }
    if (verifyCommand->parsed()) {
        return runVerify(verify);
    }
    return runInfo(info);
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit should fail like any other write, so
    // that the build removes its temporary file, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    installSignalHandlers();
    const StandardOutput output;
    try {
        armFaultHookFromEnvironment();
        const int code = runCommandLine(argc, argv);
        // Output that did not arrive (a full disk) is an error, whatever the
        // command found.
        checkStandardOutput();
        return code;
    } catch (const std::exception& error) {
        std::cerr << "docindex: " << error.what() << '\n';
        return kExitError;
    }
}
