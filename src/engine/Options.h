// The settings of building and scanning, each declared once: its name (as
// docindex's command line spells it), its help, its range or choices and
// what is said of a bad value; its default is the engine's own (the value a
// default-made BuildOptions or MatchSettings holds). docindex declares its
// options from these tables, the Python package takes its keywords from
// them, and the scanning library sets them by name: all three read a value
// with the same code, so they accept and refuse the same values alike.
#ifndef VELBRIN_ENGINE_OPTIONS_H
#define VELBRIN_ENGINE_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build/Registration.h"
#include "scan/ContentScanner.h"
#include "scan/IndexSet.h"

namespace docindex::pipeline {

// What `docindex match` is told besides the index and its inputs.
struct MatchSettings {
    IndexOpenOptions open;
    ScanOptions scan;
    // At most this many documents per content, best first; 0 for all.
    std::size_t top = 0;
    // Threads that read and match inputs; 0: one per core.
    std::size_t threads = 0;
};

enum class OptionKind {
    // Given or not. By name its value is "true" or "false" ("1", "0", "yes",
    // "no", "on", "off" too).
    Flag,
    // A whole number from low to high: decimal, 0x... hexadecimal or 0...
    // octal, as the tool has always read its numbers.
    Integer,
    // A real number from lowReal to highReal (not NaN).
    Real,
    // Bytes: a whole number, then optionally a unit, letters in any case: b,
    // k, kb, ki, kib (all 1024), m..., g..., t..., p..., e... (powers of
    // 1024); from low to high.
    Size,
    // One of choices (for encodings, also their other names, in any case).
    Name,
    // Any text: a path.
    Text,
};

struct OptionSpec {
    // The long option without its dashes: "max-depth". What setBuildOption
    // and setMatchOption take.
    std::string_view name;
    // The one-letter option ("w" for -w), or empty.
    std::string_view shortName;
    // The Python keyword ("max_depth"); empty where Python has none. For the
    // flag "no-extract" it is "extract", which says the opposite.
    std::string_view keyword;
    OptionKind kind = OptionKind::Text;
    // How --help names the value ("UINT", "INT", "FLOAT", "TEXT"); empty for
    // a flag.
    std::string_view typeName;
    // How --help says the range when not as "from low to high"
    // ("NONNEGATIVE"); empty for the usual.
    std::string_view rangeHelp;
    std::string_view help;
    // Integer and Size.
    int64_t low = 0;
    uint64_t high = 0;
    // Real.
    double lowReal = 0;
    double highReal = 0;
    // Name: the names --help and the manual list.
    std::vector<std::string_view> choices;
    // Options that may not be given with this one (names without dashes).
    std::vector<std::string_view> excludes;
    // Whether --help shows the default after the value's type ("=48"); the
    // others say it in their help, or have none.
    bool showDefault = false;
};

// The options of `docindex build` and of `docindex match` (the extraction
// limits, encoding and jobs are in both), in the order --help lists them.
// Neither holds what names a command's files (output, paths, index, inputs)
// or only changes what the tool shows (--quiet, --json).
const std::vector<OptionSpec>& buildOptionSpecs();
const std::vector<OptionSpec>& matchOptionSpecs();

// The option of that name (without dashes) in a table; nullptr if none.
const OptionSpec* findOption(const std::vector<OptionSpec>& specs, std::string_view name);

// What --help shows after the option's flags: its type and range
// ("UINT:UINT in [0 - 64]"); empty for a flag.
std::string valueHelp(const OptionSpec& spec);

// What is wrong with `value` for the option, as docindex says it after the
// option's name ("Value 65 not in range 0 to 64"); empty when it is good.
std::string optionValueProblem(const OptionSpec& spec, std::string_view value);

// Sets one option by its name from its text, as docindex takes
// "--max-depth 8" (name "max-depth", value "8"); a flag takes "true" or
// "false". Throws std::invalid_argument with what the tool says after
// "docindex: ": "unknown option 'NAME'", or for a bad value the option and
// the problem ("--max-depth: Value 65 not in range 0 to 64"). A refused value
// leaves the settings as they were.
void setBuildOption(BuildOptions& options, std::string_view name, std::string_view value);
void setMatchOption(MatchSettings& settings, std::string_view name, std::string_view value);

// The option's value as text that the setter takes back; empty for one that
// is not set and has no default (sampling, threshold, shard-docs, ...). On
// default-made settings, the option's default.
std::string buildOptionValue(const BuildOptions& options, std::string_view name);
std::string matchOptionValue(const MatchSettings& settings, std::string_view name);

// The options that exclude each other, checked once all are set (in any
// order): throws std::invalid_argument as the tool says it ("--sampling
// excludes --threshold", "--manifest excludes --no-manifest").
void checkBuildOptions(const BuildOptions& options);
void checkMatchSettings(const MatchSettings& settings);

}  // namespace docindex::pipeline

#endif
