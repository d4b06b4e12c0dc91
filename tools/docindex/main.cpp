// docindex: register documents in an index file and match content against it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Signals.h"
#include "StandardOutput.h"
#include "VelbrinDynLib.h"
#include "content/Extractors.h"

using namespace docindex::cli;
using docindex::pipeline::EncodingChoice;
using docindex::pipeline::Normalization;

namespace {

// Every message of the tool starts with its name, argument errors included,
// and says where help is.
std::string messageWithHint(const std::string& what) {
    return "docindex: " + what + "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";
}

std::string failureMessage(const CLI::App*, const CLI::Error& error) { return messageWithHint(error.what()); }

// What --version prints: the release, and which formats this build opens
// for their text, since that depends on the libraries found at build time.
std::string versionText() {
    std::string extractors;
    for (const std::string& name : docindex::pipeline::builtInExtractors()) {
        extractors += (extractors.empty() ? "" : ", ") + name;
    }
    return std::string("docindex ") + VELBRIN_VERSION_STRING + "\nextractors: " +
           (extractors.empty() ? "none" : extractors);
}

// The arguments the parser could not place that have the form of an option.
// The parser would only say they were "not expected", which reads as if the
// option were right and misplaced; usually it is misspelt or belongs to
// another command. Arguments after "--" are never options.
std::vector<std::string> unknownOptions(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> beforeMark;
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        beforeMark.emplace_back(argv[i]);
    }
    std::vector<std::string> unknown;
    for (const std::string& argument : app.remaining(true)) {
        const bool optionForm = argument.size() > 1 && argument[0] == '-';
        if (optionForm && std::find(beforeMark.begin(), beforeMark.end(), argument) != beforeMark.end()) {
            unknown.push_back(argument.substr(0, argument.find('=')));
        }
    }
    return unknown;
}

std::string unknownOptionsMessage(const std::vector<std::string>& unknown) {
    std::string message = unknown.size() == 1 ? "unknown option " : "unknown options ";
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        message += (i == 0 ? "'" : ", '") + unknown[i] + "'";
    }
    return message;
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

// How many threads do a command's work.
void addJobsOption(CLI::App* command, std::size_t& threads, const std::string& work) {
    command->add_option("-j,--jobs", threads, work + " on N threads (default: one per core, 0 too); the output is the "
                                              "same for every N")
        ->check(CLI::Range(static_cast<std::size_t>(0), static_cast<std::size_t>(4096)));
}

// The same for build and match: a content must be seen alike by both.
void addExtractionOptions(CLI::App* command, docindex::pipeline::ExtractionSettings& extraction) {
    docindex::extraction::Limits& limits = extraction.limits;
    command->add_flag_function(
        "--no-extract", [&extraction](std::int64_t) { extraction.enabled = false; },
        "Take no text or members out of PDF, Office, OpenDocument, HTML, e-mail or archives: every input is text "
        "or binary by its bytes");
    command->add_option("--max-depth", limits.maxDepth,
                        "Containers inside containers to open (archives, e-mails); one nested deeper is matched by "
                        "its bytes only")
        ->capture_default_str()
        ->check(CLI::Range(0u, 64u));
    command->add_option("--max-expanded-size", limits.maxExpandedBytes,
                        "Bytes unpacked from one input, members at every depth included (suffixes KiB, MiB, GiB; "
                        "default 4GiB)")
        ->transform(CLI::AsSizeValue(false));
    command->add_option("--max-expansion-ratio", limits.maxExpansionRatio,
                        "Unpacked bytes per packed byte of a container, past its first MiB (a zip bomb reaches "
                        "thousands)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 1e9));
    command->add_option("--max-document-size", limits.maxDocumentBytes,
                        "A document held in memory to extract its text; a larger one is matched by its bytes only "
                        "(default 256MiB)")
        ->transform(CLI::AsSizeValue(false));
    command
        ->add_option_function<double>(
            "--extract-timeout",
            [&limits](double seconds) {
                limits.maxTime = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
            },
            "Seconds one input may take to extract, checked between pages, parts and members (default 120)")
        ->check(CLI::Range(0.001, 1e7));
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
    command->add_option("--shard-docs", build.shardDocuments,
                        "Write a shard set at the output: index files (shards) of at most N documents each, and a "
                        "set file naming them")
        ->check(CLI::Range(static_cast<std::size_t>(1), static_cast<std::size_t>(4294967295u)));
    command->add_option("--shard-bytes", build.shardBytes,
                        "Write a shard set whose index files are at most SIZE each (suffixes KiB, MiB, GiB); a "
                        "document is never split across shards")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::PositiveNumber);
    addJobsOption(command, build.threads, "Read, extract, decode and fingerprint files");
    addExtractionOptions(command, build.extraction);
}

void addMatchOptions(CLI::App* command, MatchOptions& match) {
    command->add_option("index", match.index, "Index file or shard set")->required();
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
    command->add_option("--max-memory", match.maxMemory,
                        "Memory the loaded indexes may take (suffixes KiB, MiB, GiB): a shard set that does not fit "
                        "is loaded one shard at a time, reading every input once per shard")
        ->transform(CLI::AsSizeValue(false));
    addJobsOption(command, match.threads, "Read and match inputs");
    addExtractionOptions(command, match.scan.extraction);
}

void addInfoOptions(CLI::App* command, InfoOptions& info) {
    command->add_option("index", info.index, "Index file or shard set")->required();
    command->add_flag("--json", info.json, "As one JSON object");
}

void addVerifyOptions(CLI::App* command, docindex::pipeline::VerifyOptions& verify) {
    command->add_option("index", verify.index, "Index file or shard set")->required();
    command->add_option("--manifest", verify.manifest, "Manifest to check against (default: beside the index)");
    command->add_flag("--files", verify.files,
                      "Also check that every registered path is still there with the size and MD5 the manifest "
                      "recorded");
}

// "docindex help [COMMAND]": the same text as "docindex [COMMAND] --help".
int runHelp(const CLI::App& app, const std::string& topic) {
    if (topic.empty()) {
        std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        return 0;
    }
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->get_name() == topic) {
            std::cout << command->help(app.get_name());
            return 0;
        }
    }
    std::cerr << messageWithHint("unknown command '" + topic + "'");
    return kExitError;
}

int runCommandLine(int argc, char** argv) {
    // Named here rather than after argv[0], so that usage lines read
    // "docindex", however the tool was started.
    CLI::App app{"Register documents in an index and find them again in other content.", "docindex"};
    app.require_subcommand(1);
    app.failure_message(failureMessage);
    app.set_version_flag("-V,--version", versionText(), "Show the version and the text extractors built in");

    BuildCommandOptions build;
    CLI::App* buildCommand = app.add_subcommand("build", "Index files and directories (recursively) into a profile.");
    addBuildOptions(buildCommand, build);

    MatchOptions match;
    CLI::App* matchCommand =
        app.add_subcommand("match", "Match files (or standard input, '-') against a profile. Exit 0: something "
                                    "matched, 1: nothing matched, 2: an error.");
    addMatchOptions(matchCommand, match);

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Describe an index file or a shard set.");
    addInfoOptions(infoCommand, info);

    docindex::pipeline::VerifyOptions verify;
    CLI::App* verifyCommand =
        app.add_subcommand("verify", "Check an index against its manifest, and with --files the registered files. "
                                     "Exit 0: all as recorded, 1: differences found (one per line), 2: cannot "
                                     "verify.");
    addVerifyOptions(verifyCommand, verify);

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "Show the help, or a command's help when it is named.");
    helpCommand->add_option("command", helpTopic, "Command to show the help of");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // An unknown option is the likelier cause of any failure it comes
        // with (a misspelt option leaves its value to look like an input).
        const std::vector<std::string> unknown = error.get_exit_code() == 0 ? std::vector<std::string>()
                                                                            : unknownOptions(app, argc, argv);
        if (!unknown.empty()) {
            std::cerr << messageWithHint(unknownOptionsMessage(unknown));
            return kExitError;
        }
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitError;
    }
    if (helpCommand->parsed()) {
        return runHelp(app, helpTopic);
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
