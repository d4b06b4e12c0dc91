// The subcommands of docindex. Each returns the process exit code.
#ifndef DOCINDEX_COMMANDS_H
#define DOCINDEX_COMMANDS_H

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "base/ShownName.h"
#include "build/Registration.h"
#include "build/Verification.h"
#include "engine/Options.h"
#include "scan/ContentScanner.h"

namespace docindex::cli {

// Exit codes, as grep has them; verify: 0 consistent, 1 differences found,
// 2 cannot verify.
inline constexpr int kExitMatched = 0;
inline constexpr int kExitNoMatch = 1;
inline constexpr int kExitError = 2;

struct BuildCommandOptions {
    pipeline::BuildOptions build;
    bool quiet = false;
};

// What match prints: lines for people, one JSON object or CSV row per
// result, the names of the inputs that matched (-l) or did not (-L), a count
// per input (-c), or nothing (-q: the exit status says it).
enum class MatchForm { Plain, Json, Csv, FilesWithMatches, FilesWithoutMatch, Count, Quiet };

struct MatchOptions {
    std::string index;
    // None named, and no list: standard input.
    std::vector<std::string> inputs;
    // A file of more input names ("-": standard input), one a line, or
    // separated by NUL bytes.
    std::string filesFrom;
    bool nullSeparated = false;
    pipeline::MatchSettings settings;
    MatchForm form = MatchForm::Plain;
    // Plain and CSV: also the contents without a match that are only
    // containers of others (a zip, a tar).
    bool all = false;
    // Plain: the footnotes that explain the lines, on a pipe too.
    bool verbose = false;
};

struct InfoOptions {
    std::string index;
    bool json = false;
};

// A line on standard error: the tool's name, then `message` as shownName
// shows it. The engine's messages carry names as they are (a host or Python
// gets them so), and the whole line is escaped here, where it meets a
// terminal, so that no name in it can start a line of its own or move the
// cursor.
inline void printMessage(const std::string& message) {
    std::cerr << "docindex: " << pipeline::shownName(message) << '\n';
}

int runBuild(const BuildCommandOptions& options);
int runMatch(const MatchOptions& options);
int runInfo(const InfoOptions& options);
int runVerify(const pipeline::VerifyOptions& options);

}  // namespace docindex::cli

#endif
