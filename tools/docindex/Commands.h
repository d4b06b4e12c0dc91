// The three subcommands of docindex. Each returns the process exit code.
#ifndef DOCINDEX_COMMANDS_H
#define DOCINDEX_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"

namespace docindex::cli {

// Chosen by measurement on licence texts: see docs/choosing-defaults.md.
inline constexpr unsigned kDefaultWindowLength = 48;
inline constexpr double kDefaultSampling = 8.0;
inline constexpr int kDefaultMinScore = 5;

// Exit codes, as grep has them.
inline constexpr int kExitMatched = 0;
inline constexpr int kExitNoMatch = 1;
inline constexpr int kExitError = 2;

struct BuildOptions {
    std::string output;
    std::vector<std::string> paths;
    unsigned windowLength = kDefaultWindowLength;
    std::optional<double> sampling;
    std::optional<int64_t> threshold;
    bool salted = false;
    std::string saltFile;
    bool exactOnly = false;
    bool quiet = false;
};

struct MatchOptions {
    std::string index;
    std::vector<std::string> inputs;
    int minScore = kDefaultMinScore;
    int64_t binaryLimit = 2147483647;
    bool json = false;
    std::string manifest;
};

struct InfoOptions {
    std::string index;
    bool json = false;
};

// Loads an index through the public interface; throws std::runtime_error with
// a reason a user can act on when it cannot.
DocIndexImpl* openIndex(const std::string& path, int32_t binaryLimit);

int runBuild(const BuildOptions& options);
int runMatch(const MatchOptions& options);
int runInfo(const InfoOptions& options);

}  // namespace docindex::cli

#endif
