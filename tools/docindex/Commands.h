// The subcommands of docindex. Each returns the process exit code.
#ifndef DOCINDEX_COMMANDS_H
#define DOCINDEX_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "scan/ContentScanner.h"
#include "build/Registration.h"
#include "build/Verification.h"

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
    pipeline::ScanOptions scan;
    std::size_t top = 0;
    bool json = false;
    std::string manifest;
    // Bytes the loaded indexes may take; 0 for no limit.
    uint64_t maxMemory = 0;
    // Threads that read and match inputs; 0: one per core.
    std::size_t threads = 0;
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
