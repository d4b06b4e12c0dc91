// The engine's option tables: every option reads back what it is set to, its
// help tells the default the engine has, values are read as docindex reads
// them, and docindex refuses a bad value in the engine's own words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "CliSupport.h"
#include "engine/Options.h"

namespace fs = std::filesystem;
using namespace clisupport;
using namespace docindex::pipeline;

namespace {

// Options are tested by a round trip: a text goes through the build or match setter into a
// settings object and comes back as text through the matching reader, and a refusal comes back as
// the exception's message. The command value picks which table, setter and reader take part, so
// one loop can walk both tables. Some tests walk the tables themselves, others pin exact texts and
// messages. Exclusions between options are tested apart, because they are judged on finished
// settings. The last test runs the docindex program and compares its error output with the message
// from the in-process round trip.
enum class Command { Build, Match };

const std::vector<OptionSpec>& specsOf(Command command) {
    return command == Command::Build ? buildOptionSpecs() : matchOptionSpecs();
}

// Sets one option on default settings and reads it back; nothing when the
// value is refused, with the message in `refusal`.
std::optional<std::string> setAndRead(Command command, const std::string& name, const std::string& text,
                                      std::string* refusal = nullptr) {
    // Settings are built afresh on each call, so no case sees what an earlier one set. Only
    // std::invalid_argument counts as a refusal; an exception of another type leaves this function
    // and fails the calling test.
    try {
        if (command == Command::Build) {
            BuildOptions options;
            setBuildOption(options, name, text);
            return buildOptionValue(options, name);
        }
        MatchSettings settings;
        setMatchOption(settings, name, text);
        return matchOptionValue(settings, name);
    } catch (const std::invalid_argument& error) {
        // Written only on a refusal: after an accepted value the caller's string is as it was,
        // which lets a failed check print it without a test for success.
        if (refusal != nullptr) {
            *refusal = error.what();
        }
        // No value is distinct from an empty one: an option may be accepted and still read back as
        // "".
        return std::nullopt;
    }
}

// An option that has nothing set by default, such as binary-limit, reads as "". Callers take an
// empty result to mean there is no default to compare.
std::string defaultOf(Command command, const std::string& name) {
    return command == Command::Build ? buildOptionValue(BuildOptions(), name) : matchOptionValue(MatchSettings(), name);
}

TEST(Options, EveryOptionReadsBackWhatItIsSetTo) {
    for (const Command command : {Command::Build, Command::Match}) {
        // Made anew for each command, so build and match may share a name or a keyword, but one
        // table may not hold it twice.
        std::set<std::string_view> names;
        std::set<std::string_view> keywords;
        for (const OptionSpec& spec : specsOf(command)) {
            const std::string name(spec.name);
            // The view stored is the table's own `spec.name`, not the local `name`: that string
            // dies at the end of the iteration and would leave the set holding a dangling view.
            EXPECT_TRUE(names.insert(spec.name).second) << name;
            // An empty keyword stands for none and may occur many times, so it is kept out of the
            // set by the short circuit.
            EXPECT_TRUE(spec.keyword.empty() || keywords.insert(spec.keyword).second) << name;
            // An exclusion must name an option of the same table; a misspelt one would otherwise
            // match nothing and go unnoticed.
            for (const std::string_view other : spec.excludes) {
                EXPECT_NE(findOption(specsOf(command), other), nullptr) << name << " excludes " << other;
            }
            // A default given back unchanged, and a value other than the
            // default, both come back as set: the setter and the reader
            // name the same field.
            const std::string fallback = defaultOf(command, name);
            // An empty default is not fed back, since a number option refuses an empty text, as
            // the window case in a later test shows.
            if (!fallback.empty()) {
                EXPECT_EQ(setAndRead(command, name, fallback), fallback) << name;
            }
            std::string other;
            switch (spec.kind) {
                case OptionKind::Flag:
                    other = fallback == "true" ? "false" : "true";
                    break;
                case OptionKind::Integer:
                case OptionKind::Size:
                    // The value must lie in the range and differ from the default. For window, 1
                    // to 65535, it is 1 + 1 = 2; where the upper bound is 100 it is 99, still
                    // inside. A default that happens to equal the chosen value is caught by the
                    // check after the switch.
                    other = std::to_string(spec.high == 100 ? 99 : spec.low + 1);
                    break;
                case OptionKind::Real:
                    // Lies within the bounds of both sampling and extract-timeout, and is exact in
                    // binary, so it can read back with the same digits.
                    other = "2.5";
                    break;
                case OptionKind::Name:
                    // Takes the last choice, or the first when the last is already the default, so
                    // a name option needs at least two choices for the test to hold.
                    other = std::string(spec.choices.back() == fallback ? spec.choices.front() : spec.choices.back());
                    break;
                case OptionKind::Text:
                    other = "some/path";
                    break;
            }
            // Guards the check below: were the two equal, a setter that did nothing would pass.
            EXPECT_NE(other, fallback) << name;
            EXPECT_EQ(setAndRead(command, name, other), other) << name;
        }
    }
}

// "(default 4GiB)" in an option's help must be the default the engine
// really uses, read as the option reads a value.
TEST(Options, HelpTellsTheDefaultTheEngineHas) {
    // The captured text runs up to a closing parenthesis and may hold no colon or semicolon.
    // "(default 4GiB)" yields "4GiB", while "(default 5; more words)" does not match, and that
    // option is skipped.
    const std::regex stated("default ([^):;]+)\\)");
    int checked = 0;
    for (const Command command : {Command::Build, Command::Match}) {
        for (const OptionSpec& spec : specsOf(command)) {
            // Kept in a named string because the matches in `found` are iterators into it and are
            // used further down.
            const std::string help(spec.help);
            std::smatch found;
            const std::string fallback = defaultOf(command, std::string(spec.name));
            if (!std::regex_search(help, found, stated) || fallback.empty()) {
                continue;
            }
            // Both sides are in the reader's form, so units in the help do not matter: "4GiB" is
            // set and reads back as 4 * 1024^3 = 4294967296, the form in which the default is read
            // too.
            EXPECT_EQ(setAndRead(command, std::string(spec.name), found[1]), fallback) << spec.name << ": " << help;
            ++checked;
        }
    }
    // Options without a stated default are skipped silently, so this floor keeps the test from
    // passing when a change of wording makes the pattern match nothing.
    EXPECT_GE(checked, 5);
}

TEST(Options, ValuesAreReadAsTheToolHasAlwaysReadThem) {
    struct Case {
        Command command;
        std::string name;
        std::string text;
        std::string value;    // read back; empty when refused
        std::string refusal;  // the message when refused
    };
    // Follows the unit as the message shows it, in lower case: "1ZiB" is refused with "zib unit
    // not recognized", and so on.
    const std::string units =
        "unit not recognized. Allowed values: "
        "{b,e,eb,ei,eib,g,gb,gi,gib,k,kb,ki,kib,m,mb,mi,mib,p,pb,pi,pib,t,tb,ti,tib}";
    // Texts are quoted in a refusal as typed, even where they fit no 64-bit number, while accepted
    // values come back normalized: "1e3" as "1000", "Latin-1" as "windows-1252". The size limit is
    // pinned from both sides: 15EiB is 15 * 2^60 and fits in 64 bits, 16EiB is 2^64 and is one too
    // many.
    const Case cases[] = {
        // Whole numbers: strtoll's bases and leading blanks, nothing after.
        {Command::Build, "window", "010", "8", ""},
        {Command::Build, "window", "0x10", "16", ""},
        {Command::Build, "window", " +5", "5", ""},
        {Command::Build, "window", "5 ", "", "--window: Value 5  not in range 1 to 65535"},
        {Command::Build, "window", "1.5", "", "--window: Value 1.5 not in range 1 to 65535"},
        {Command::Build, "window", "", "", "--window: Value  not in range 1 to 65535"},
        {Command::Build, "window", "65536", "", "--window: Value 65536 not in range 1 to 65535"},
        {Command::Build, "jobs", "-1", "", "--jobs: Value -1 not in range 0 to 4096"},
        {Command::Build, "threshold", "-2147483648", "-2147483648", ""},
        {Command::Build, "threshold", "-2147483649", "",
         "--threshold: Value -2147483649 not in range -2147483648 to 2147483647"},
        {Command::Build, "shard-docs", "99999999999999999999", "",
         "--shard-docs: Value 99999999999999999999 not in range 1 to 4294967295"},
        {Command::Match, "top", "1.5", "", "--top: Value 1.5 not in range 0 to 9223372036854775807"},
        // Reals: bounds written as the tool always wrote them; NaN refused.
        {Command::Build, "sampling", "1e3", "1000", ""},
        {Command::Build, "sampling", "0.5", "", "--sampling: Value 0.5 not in range 1.000000 to 1000000000.000000"},
        {Command::Build, "sampling", "nan", "", "--sampling: Value nan not in range 1.000000 to 1000000000.000000"},
        {Command::Match, "extract-timeout", "0.25", "0.25", ""},
        {Command::Match, "extract-timeout", "inf", "",
         "--extract-timeout: Value inf not in range 0.001000 to 10000000.000000"},
        // Sizes: every unit a power of 1024, letters in any case.
        {Command::Match, "max-memory", "2KiB", "2048", ""},
        {Command::Match, "max-memory", "3 kb", "3072", ""},
        {Command::Match, "max-memory", "1G", "1073741824", ""},
        {Command::Match, "max-memory", "k", "1024", ""},
        {Command::Match, "max-memory", "15EiB", "17293822569102704640", ""},
        {Command::Match, "max-memory", "16EiB", "",
         "--max-memory: 16 multiplied by eib factor would cause number overflow. Use smaller value."},
        {Command::Match, "max-memory", "1ZiB", "", "--max-memory: zib " + units},
        {Command::Match, "max-memory", "1.5MiB", "", "--max-memory: Value 1.5 could not be converted to UINT"},
        {Command::Match, "max-memory", "-5", "", "--max-memory: Value -5 could not be converted to UINT"},
        {Command::Match, "max-memory", "18446744073709551616", "",
         "--max-memory: Value 18446744073709551616 could not be converted to UINT"},
        {Command::Build, "shard-bytes", "0", "", "--shard-bytes: Value 0 not in range 1 to 18446744073709551615"},
        // Names, flags and paths.
        {Command::Build, "encoding", "Latin-1", "windows-1252", ""},
        {Command::Build, "encoding", "ebcdic", "", "--encoding: unknown name \"ebcdic\""},
        {Command::Build, "normalize", "NFKC-CF-V1", "", "--normalize: unknown name \"NFKC-CF-V1\""},
        {Command::Build, "normalize", "none", "none", ""},
        {Command::Match, "no-extract", "Yes", "true", ""},
        {Command::Match, "explain", "maybe", "", "--explain: Value maybe is not true or false"},
        {Command::Match, "manifest", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string refusal;
        const std::optional<std::string> read = setAndRead(c.command, c.name, c.text, &refusal);
        // The expected message decides which kind of case this is, not the value: the last row
        // accepts an empty manifest and so has both fields empty.
        if (c.refusal.empty()) {
            EXPECT_EQ(read, c.value) << c.name << " " << c.text << ": " << refusal;
        } else {
            EXPECT_EQ(read, std::nullopt) << c.name << " " << c.text;
            EXPECT_EQ(refusal, c.refusal) << c.name << " " << c.text;
        }
    }
}

TEST(Options, ARefusedValueOrNameLeavesTheSettingsAsTheyWere) {
    MatchSettings settings;
    // The value that must survive. The same settings object goes through all the refusals below,
    // so a change made by one of them would show.
    setMatchOption(settings, "max-depth", "7");
    // The first row is one above the upper bound of 64. The others show that a name is matched
    // exactly, with no underscore for a hyphen and no leading dashes, and that the message for an
    // unknown name has no option prefix.
    for (const auto& [name, text, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"max-depth", "65", "--max-depth: Value 65 not in range 0 to 64"},
             {"max_depth", "3", "unknown option 'max_depth'"},
             {"--max-depth", "3", "unknown option '--max-depth'"},
             {"window", "3", "unknown option 'window'"},  // a build option
         }) {
        try {
            setMatchOption(settings, name, text);
            ADD_FAILURE() << name << " " << text << " was taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        // Looks at the field itself and not through the reader, so the check does not depend on
        // the code that maps names to fields.
        EXPECT_EQ(settings.scan.extraction.limits.maxDepth, 7u) << name;
    }
    // The reader refuses a name from the other table as well, here a match option asked of build
    // options.
    EXPECT_THROW(buildOptionValue(BuildOptions(), "top"), std::invalid_argument);
}

// The library digests a binary prefix from when the index is opened, the
// scan looks it up: one option must reach both, or the answers differ.
TEST(Options, BinaryLimitReachesTheOpeningAndTheScan) {
    MatchSettings settings;
    // Unset reads as empty, not as 0, and shows that the 4096 found below comes from the setter.
    EXPECT_EQ(matchOptionValue(settings, "binary-limit"), "");
    setMatchOption(settings, "binary-limit", "4096");
    EXPECT_EQ(settings.open.binaryLimit, 4096);
    EXPECT_EQ(settings.scan.binaryLimit, 4096);
}

TEST(Options, ExclusionsHoldWhateverTheOrderTheOptionsWereSet) {
    // A list of pairs rather than a map, because the order matters and one option may be set
    // twice.
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        std::string message;  // empty: allowed
    };
    // The order in a message does not follow the order of setting: the first row names the option
    // set last, the second the one set first. A threshold of 0 still counts as given, whereas a
    // flag put back to false does not.
    const Case cases[] = {
        {{{"threshold", "5"}, {"sampling", "4"}}, "--sampling excludes --threshold"},
        {{{"sampling", "4"}, {"exact-only", "true"}}, "--sampling excludes --exact-only"},
        {{{"exact-only", "true"}, {"threshold", "0"}}, "--threshold excludes --exact-only"},
        {{{"salt-file", "salt"}, {"salted", "true"}}, "--salted excludes --salt-file"},
        {{{"salted", "true"}, {"exact-only", "true"}}, ""},
        // Set and taken back: not given.
        {{{"salted", "true"}, {"salted", "false"}, {"salt-file", "salt"}}, ""},
    };
    for (const Case& c : cases) {
        BuildOptions options;
        // Setting never judges a combination: each value is taken alone, and an exception here
        // would fail the test. The conflict comes out only in checkBuildOptions.
        for (const auto& [name, value] : c.set) {
            setBuildOption(options, name, value);
        }
        if (c.message.empty()) {
            EXPECT_NO_THROW(checkBuildOptions(options)) << c.set.front().first;
            continue;
        }
        try {
            checkBuildOptions(options);
            ADD_FAILURE() << c.message << " was not refused";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }

    MatchSettings settings;
    setMatchOption(settings, "no-manifest", "true");
    EXPECT_NO_THROW(checkMatchSettings(settings));
    // Added to the settings that have just passed the check, so the manifest alone brings about
    // the refusal.
    setMatchOption(settings, "manifest", "profile.idx.manifest.json");
    try {
        checkMatchSettings(settings);
        ADD_FAILURE() << "a manifest and no manifest were both taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "--manifest excludes --no-manifest");
    }
}

// The tool declares its options from the tables and lets the engine read
// them: what it says of a bad value is the engine's message, and it shows
// the engine's defaults.
TEST(Options, DocindexRefusesInTheEnginesWords) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("docindex-options-" + std::to_string(getpid()));
    fs::create_directories(root);
    spit(root / "a.txt", prose(1, 400));
    const std::string hint = "\nRun 'docindex --help', or 'docindex COMMAND --help', for more information.\n";
    // Each value must be one the engine refuses, since its message is what the program's output is
    // compared with.
    const std::vector<std::tuple<Command, std::string, std::string>> cases = {
        {Command::Build, "window", "0"},      {Command::Build, "sampling", "nan"},
        {Command::Build, "shard-bytes", "0"}, {Command::Build, "normalize", "nfc"},
        {Command::Match, "min-score", "101"}, {Command::Match, "max-memory", "1.5MiB"},
        {Command::Match, "top", "-1"},        {Command::Match, "extract-timeout", "0"},
    };
    for (const auto& [command, name, text] : cases) {
        std::string refusal;
        ASSERT_EQ(setAndRead(command, name, text, &refusal), std::nullopt) << name;
        // The build cases name an input that exists, so the value is the only thing wrong. The
        // match cases name an index that was never built: the bad value has to be reported before
        // the index is looked for.
        const std::vector<std::string> arguments =
            command == Command::Build
                ? std::vector<std::string>{"build", "-q", "-o", "x.idx", "a.txt", "--" + name, text}
                : std::vector<std::string>{"match", "x.idx", "a.txt", "--" + name, text};
        const Ended ended = runDocindex({root, arguments, {}, ""});
        EXPECT_TRUE(ended.exited(2)) << name << ": " << ended.shown();
        // The whole error output is compared, so an extra line fails too. For window it is
        // "docindex: --window: Value 0 not in range 1 to 65535" followed by the hint.
        EXPECT_EQ(ended.err, "docindex: " + refusal + hint) << name;
    }
    EXPECT_FALSE(fs::exists(root / "x.idx"));

    const Ended help = runDocindex({root, {"match", "--help"}, {}, ""});
    // The expected line is put together from the table and the engine's default. The newline at
    // its end matters: without it a default of 5 would also be found in a line that says 50.
    EXPECT_NE(help.out.find("--min-score " + valueHelp(*findOption(matchOptionSpecs(), "min-score")) + "=" +
                            defaultOf(Command::Match, "min-score") + "\n"),
              std::string::npos)
        << help.out;
    fs::remove_all(root);
}

}  // namespace
