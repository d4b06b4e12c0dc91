// docindex: register documents in an index file and match content against it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "Signals.h"
#include "StandardOutput.h"
#include "VelbrinDynLib.h"
#include "content/Extractors.h"
#include "engine/Options.h"

using namespace docindex::cli;
using docindex::pipeline::OptionKind;
using docindex::pipeline::OptionSpec;

namespace {

// Every message of the tool starts with its name, argument errors included,
// and says where help is.
std::string messageWithHint(const std::string& what) {
    return "docindex: " + docindex::pipeline::shownName(what) +
           "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";
}

// CLI11 calls this from App::exit to word a parse error, which gives those errors the same prefix
// and hint as the messages printed here directly.
std::string failureMessage(const CLI::App*, const CLI::Error& error) { return messageWithHint(error.what()); }

// What --version prints: the release, and which formats this build opens
// for their text, since that depends on the libraries found at build time.
std::string versionText() {
    std::string extractors;
    for (const std::string& name : docindex::pipeline::builtInExtractors()) {
        extractors += (extractors.empty() ? "" : ", ") + name;
    }
    return std::string("docindex ") + VELBRIN_VERSION_STRING +
           "\nextractors: " + (extractors.empty() ? "none" : extractors);
}

// The arguments the parser could not place that have the form of an option.
// The parser would only say they were "not expected", which reads as if the
// option were right and misplaced; usually it is misspelt or belongs to
// another command. Arguments after "--" are never options.
std::vector<std::string> unknownOptions(const CLI::App& app, int argc, char** argv) {
    // remaining() does not tell on which side of "--" an argument stood, so the ones before the
    // mark are gathered from argv first and compared as text.
    std::vector<std::string> beforeMark;
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        beforeMark.emplace_back(argv[i]);
    }
    std::vector<std::string> unknown;
    for (const std::string& argument : app.remaining(true)) {
        // A lone "-" means standard input, not an option, hence the length test.
        const bool optionForm = argument.size() > 1 && argument[0] == '-';
        if (optionForm && std::find(beforeMark.begin(), beforeMark.end(), argument) != beforeMark.end()) {
            // "--jbos=4" is reported as "--jbos". Without a '=' find gives npos, and substr then
            // keeps the whole argument.
            unknown.push_back(argument.substr(0, argument.find('=')));
        }
    }
    return unknown;
}

// For "--foo" and "-x" the result is "unknown options '--foo', '-x'". The caller makes sure the
// list is not empty.
std::string unknownOptionsMessage(const std::vector<std::string>& unknown) {
    std::string message = unknown.size() == 1 ? "unknown option " : "unknown options ";
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        message += (i == 0 ? "'" : ", '") + unknown[i] + "'";
    }
    return message;
}

using Setter = std::function<void(std::string_view name, std::string_view value)>;
using Getter = std::function<std::string(std::string_view name)>;

std::string flagsOf(const OptionSpec& spec) {
    const std::string longFlag = "--" + std::string(spec.name);
    return spec.shortName.empty() ? longFlag : "-" + std::string(spec.shortName) + "," + longFlag;
}

// Declares the options of a table from `from` up to `to` (empty: its end).
// The engine reads and sets each value, so that the tool accepts and refuses
// what the scanning library and Python do, in the same words.
void addTableOptions(CLI::App* command, const std::vector<OptionSpec>& specs, const Setter& set, const Getter& get,
                     std::string_view from, std::string_view to = "") {
    bool declaring = false;
    for (const OptionSpec& spec : specs) {
        declaring = (declaring || spec.name == from) && spec.name != to;
        if (!declaring) {
            continue;
        }
        const std::string_view name = spec.name;
        if (spec.kind == OptionKind::Flag) {
            command->add_flag_function(
                flagsOf(spec), [set, name](std::int64_t count) { set(name, count > 0 ? "true" : "false"); },
                std::string(spec.help));
            continue;
        }
        CLI::Option* option =
            command
                ->add_option_function<std::string>(
                    flagsOf(spec), [set, name](const std::string& value) { set(name, value); }, std::string(spec.help))
                ->type_name(docindex::pipeline::valueHelp(spec))
                ->check(CLI::Validator(
                    [&spec](std::string& value) { return docindex::pipeline::optionValueProblem(spec, value); }, ""));
        if (spec.showDefault) {
            option->default_str(get(name));
        }
    }
}

// The exclusions the tables declare, between options declared on the
// command.
void addExclusions(CLI::App* command, const std::vector<OptionSpec>& specs) {
    for (const OptionSpec& spec : specs) {
        for (const std::string_view other : spec.excludes) {
            command->get_option("--" + std::string(spec.name))->excludes("--" + std::string(other));
        }
    }
}

void addBuildOptions(CLI::App* command, BuildCommandOptions& options) {
    docindex::pipeline::BuildOptions& build = options.build;
    const std::vector<OptionSpec>& specs = docindex::pipeline::buildOptionSpecs();
    const Setter set = [&build](std::string_view name, std::string_view value) {
        docindex::pipeline::setBuildOption(build, name, value);
    };
    const Getter get = [&build](std::string_view name) { return docindex::pipeline::buildOptionValue(build, name); };
    command->add_option("-o,--output", build.output, "Index file to write")->required();
    command->add_option("paths", build.paths, "Files and directories to register")->required();
    addTableOptions(command, specs, set, get, "window", "shard-docs");
    command->add_flag("-q,--quiet", options.quiet, "No progress bar");
    addTableOptions(command, specs, set, get, "shard-docs");
    addExclusions(command, specs);
}

// The forms match prints in, one at a time, and what widens the lines of
// the plain form (and CSV's rows).
void addMatchForms(CLI::App* command, MatchOptions& match) {
    struct Form {
        const char* flags;
        MatchForm form;
        const char* help;
    };
    const Form forms[] = {
        {"--json", MatchForm::Json, "One JSON object per input on standard output"},
        {"--csv", MatchForm::Csv,
         "A CSV header line, then a row per document matched in each input or member (the columns are in the "
         "manual)"},
        {"-l,--files-with-matches", MatchForm::FilesWithMatches,
         "Only the name of each input that matched (itself or a member)"},
        {"-L,--files-without-match", MatchForm::FilesWithoutMatch,
         "Only the name of each input read whole that matched nothing"},
        {"-c,--count", MatchForm::Count,
         "Only a line 'NAME: N' per input: N documents matched (exact and partial) in it and its members"},
        {"-q,--quiet", MatchForm::Quiet,
         "Print nothing: the exit status says whether anything matched; stops at the first match"},
    };
    std::vector<CLI::Option*> declared;
    for (const Form& form : forms) {
        const MatchForm chosen = form.form;
        CLI::Option* option = command->add_flag_function(
            form.flags, [&match, chosen](std::int64_t) { match.form = chosen; }, form.help);
        for (CLI::Option* other : declared) {
            option->excludes(other);
        }
        declared.push_back(option);
    }
    CLI::Option* all = command->add_flag(
        "--all", match.all,
        "Also list the containers (zip, tar, ...) without a match of their own; with --csv, a row for every content "
        "without a match");
    CLI::Option* verbose = command->add_flag(
        "--verbose", match.verbose, "Explain the lines in footnotes also when standard output is not a terminal");
    for (CLI::Option* form : declared) {
        verbose->excludes(form);
        if (!form->check_lname("csv")) {
            all->excludes(form);
        }
    }
}

void addMatchOptions(CLI::App* command, MatchOptions& match) {
    docindex::pipeline::MatchSettings& settings = match.settings;
    const std::vector<OptionSpec>& specs = docindex::pipeline::matchOptionSpecs();
    const Setter set = [&settings](std::string_view name, std::string_view value) {
        docindex::pipeline::setMatchOption(settings, name, value);
    };
    const Getter get = [&settings](std::string_view name) {
        return docindex::pipeline::matchOptionValue(settings, name);
    };
    command->add_option("index", match.index, "Index file or shard set")->required();
    command->add_option("inputs", match.inputs,
                        "Files and folders (walked recursively) to match, '-' for standard input (the default "
                        "when none is named)");
    CLI::Option* filesFrom =
        command->add_option("--files-from", match.filesFrom,
                            "Also match the files a list names, one a line ('-': read the list from standard input)");
    filesFrom->type_name("FILE");
    command
        ->add_flag("-0,--null", match.nullSeparated,
                   "The list's names are separated by NUL bytes, as find -print0 writes them")
        ->needs(filesFrom);
    addTableOptions(command, specs, set, get, "min-score", "manifest");
    addMatchForms(command, match);
    addTableOptions(command, specs, set, get, "manifest");
    addExclusions(command, specs);
}

void addInfoOptions(CLI::App* command, InfoOptions& info) {
    command->add_option("index", info.index, "Index file or shard set")->required();
    command->add_flag("--json", info.json, "As one JSON object");
}

// Besides steering pipeline::verifyIndex, verify.files decides whether runVerify adds the count of
// unchanged paths to its success line.
void addVerifyOptions(CLI::App* command, docindex::pipeline::VerifyOptions& verify) {
    command->add_option("index", verify.index, "Index file or shard set")->required();
    command->add_option("--manifest", verify.manifest, "Manifest to check against (default: beside the index)");
    command->add_flag("--files", verify.files,
                      "Also check that every registered path is still there with the size and MD5 the manifest "
                      "recorded");
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

std::string commandList(const CLI::App& app) {
    const std::vector<std::string> names = commandNames(app);
    std::string list = "the commands are ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return list;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one
// word to the other, for the command a misspelt one was likely meant as.
std::size_t editDistance(const std::string& from, const std::string& to) {
    std::vector<std::vector<std::size_t>> d(from.size() + 1, std::vector<std::size_t>(to.size() + 1));
    for (std::size_t i = 0; i <= from.size(); ++i) {
        for (std::size_t j = 0; j <= to.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (from[i - 1] != to[j - 1])});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[from.size()][to.size()];
}

// What both "docindex bogus" and "docindex help bogus" say.
std::string unknownCommandMessage(const CLI::App& app, const std::string& name) {
    std::string message = "unknown command '" + name + "': ";
    std::size_t closest = 3;
    std::string meant;
    for (const std::string& command : commandNames(app)) {
        const std::size_t distance = editDistance(name, command);
        if (distance < closest && distance < name.size()) {
            closest = distance;
            meant = command;
        }
    }
    if (!meant.empty()) {
        message += "did you mean '" + meant + "'? ";
    }
    return message + commandList(app);
}

// The first argument where a command is expected, when it is none of them
// (the tool's own options come before it, and "--" ends them).
std::string unknownCommand(const CLI::App& app, int argc, char** argv) {
    const std::vector<std::string> names = commandNames(app);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--" && i + 1 < argc) {
            return std::find(names.begin(), names.end(), argv[i + 1]) == names.end() ? argv[i + 1] : "";
        }
        if (argument.size() > 1 && argument[0] == '-') {
            continue;
        }
        return std::find(names.begin(), names.end(), argument) == names.end() ? argument : "";
    }
    return "";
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
    std::cerr << messageWithHint(unknownCommandMessage(app, topic));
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
        app.add_subcommand("match",
                           "Match files (or standard input, '-') against a profile. Exit 0: something "
                           "matched, 1: nothing matched, 2: an error.");
    addMatchOptions(matchCommand, match);

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Describe an index file or a shard set.");
    addInfoOptions(infoCommand, info);

    docindex::pipeline::VerifyOptions verify;
    CLI::App* verifyCommand =
        app.add_subcommand("verify",
                           "Check an index against its manifest, and with --files the registered files. "
                           "Exit 0: all as recorded, 1: differences found (one per line), 2: cannot "
                           "verify.");
    addVerifyOptions(verifyCommand, verify);

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "Show the help, or a command's help when it is named.");
    helpCommand->add_option("command", helpTopic, "Command to show the help of");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // No command was taken: a word in its place is a misspelt or unknown
        // command, whatever the options after it would have meant to it.
        if (error.get_exit_code() != 0 && app.get_subcommands().empty()) {
            const std::string command = unknownCommand(app, argc, argv);
            if (!command.empty()) {
                std::cerr << messageWithHint(unknownCommandMessage(app, command));
                return kExitError;
            }
        }
        // An unknown option is the likelier cause of any failure it comes
        // with (a misspelt option leaves its value to look like an input).
        const std::vector<std::string> unknown =
            error.get_exit_code() == 0 ? std::vector<std::string>() : unknownOptions(app, argc, argv);
        if (!unknown.empty()) {
            std::cerr << messageWithHint(unknownOptionsMessage(unknown));
            return kExitError;
        }
        if (error.get_name() == "RequiredError" && app.get_subcommands().empty()) {
            std::cerr << messageWithHint("a command is required: " + commandList(app));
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
        printMessage(error.what());
        return kExitError;
    }
}
