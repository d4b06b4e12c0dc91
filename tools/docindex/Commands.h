// The subcommands of docindex. Each returns the process exit code.
#ifndef DOCINDEX_COMMANDS_H
#define DOCINDEX_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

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

struct MatchOptions {
    std::string index;
    std::vector<std::string> inputs;
    pipeline::MatchSettings settings;
    bool json = false;
};

struct InfoOptions {
    std::string index;
    bool json = false;
};

int runBuild(const BuildCommandOptions& options);
int runMatch(const MatchOptions& options);
int runInfo(const InfoOptions& options);
int runVerify(const pipeline::VerifyOptions& options);

}  // namespace docindex::cli

#endif
