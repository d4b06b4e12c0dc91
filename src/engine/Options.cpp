/*
 * Defines the command-line options of two commands and moves their values between text and
 * settings. For each command there is a list of specs, holding names, kinds, ranges and help, and
 * a list of fields, holding a setter and a getter per option; the two are joined by name. Setting
 * an option finds its spec, reads the text by the option's kind, checks it and only then calls the
 * setter. Exclusions between options are left to a separate check, to be run once the settings are
 * complete. The spec and field lists are built on first use and then kept.
 */
#include "engine/Options.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "content/ContentDecoder.h"
#include "content/TextNormalizer.h"

namespace docindex::pipeline {

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

// A value read by its option's kind.
struct Value {
    // readValue fills the member that matches the option's kind; the others keep these defaults,
    // so a setter has to read the member of its own option's kind.
    bool flag = false;
    int64_t integer = 0;
    uint64_t bytes = 0;
    double real = 0;
    std::string text;
};

// Without a precision, to_chars writes the shortest digits that read back as the same double, at
// most 24 characters, so the buffer cannot run out. It adds no terminator, hence the string built
// from two pointers.
std::string shortestText(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// Whole numbers are read as docindex has always read them (strtoll's base
// 0: 010 is eight, 0x10 sixteen; leading blanks pass, trailing ones do not),
// but one past the type's end is refused rather than taken as the largest.
bool readWhole(const std::string& text, int64_t& value) {
    // With empty text the parser stops where it began, which is also the end of the text, so the
    // final test would accept it as 0.
    if (text.empty()) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // The strto functions set errno on overflow but never clear it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    // The first character that is not blank decides the parser, because strtoull takes a minus
    // sign and wraps: -1 would come out as 18446744073709551615.
    const bool negative = text.find_first_not_of(" \t\n\v\f\r") != std::string::npos &&
                          text[text.find_first_not_of(" \t\n\v\f\r")] == '-';
    if (negative) {
        value = std::strtoll(begin, &end, 0);
    } else {
        const unsigned long long unsignedValue = std::strtoull(begin, &end, 0);
        if (unsignedValue > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
            return false;
        }
        value = static_cast<int64_t>(unsignedValue);
    }
    // The whole text must have been consumed. "12x" stops at the x, and text of blanks only is not
    // consumed at all, so both are refused.
    return errno == 0 && end == begin + text.size();
}

bool readBytes(const std::string& text, uint64_t& value) {
    // A leading minus is refused here, since strtoull would wrap it into a huge size. On failure
    // value may already have been overwritten, so callers use it only after true.
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (text.empty() || (first != std::string::npos && text[first] == '-')) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long read = std::strtoull(begin, &end, 0);
    value = read;
    return errno == 0 && end == begin + text.size();
}

// Infinity passes here, written as inf or reached by overflow as in 1e999, and is left to the
// range test in readValue. NaN has to be refused here, because both comparisons of that test are
// false for it.
bool readReal(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    return end == begin + text.size() && !std::isnan(value);
}

std::string outOfRange(const std::string& text, const std::string& low, const std::string& high) {
    return "Value " + text + " not in range " + low + " to " + high;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // The cast matters: tolower is undefined for a negative char other than EOF, which bytes
        // past 0x7F can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A size's unit, as the tool has always taken them: every one a power of
// 1024, letters in any case.
bool unitFactor(const std::string& unit, uint64_t& factor) {
    static const char* const kPowers = "kmgtpe";
    if (unit == "b") {
        factor = 1;
        return true;
    }
    // The position of the first letter in kPowers gives the power. strchr also finds the
    // terminator when asked for a null character, which the test for it below rules out.
    const char* power = unit.size() >= 1 ? std::strchr(kPowers, unit[0]) : nullptr;
    const std::string rest = unit.size() > 1 ? unit.substr(1) : "";
    if (power == nullptr || *power == '\0' || !(rest.empty() || rest == "b" || rest == "i" || rest == "ib")) {
        return false;
    }
    // k is at position 0 and gives 1 << 10, g at 2 gives 1 << 30, and e at 5 gives 1 << 60, which
    // still fits 64 bits.
    factor = uint64_t{1} << (10 * (power - kPowers + 1));
    return true;
}

// Splits the text into a number and the letters at its end, and returns the problem, or empty text
// on success. "4 GiB" gives the number 4 and the unit gib, thus 4 * 1073741824 = 4294967296.
std::string readSize(const std::string& given, uint64_t& value) {
    std::string text = given;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Input is empty";
    }
    std::size_t unitBegin = text.size();
    while (unitBegin > 0 && std::isalpha(static_cast<unsigned char>(text[unitBegin - 1]))) {
        --unitBegin;
    }
    const std::string unit = lowered(text.substr(unitBegin));
    std::string number = text.substr(0, unitBegin);
    const std::size_t first = number.find_first_not_of(" \t\n\v\f\r");
    // Trimmed on both sides because readBytes refuses trailing blanks, and "4 GiB" leaves "4 "
    // once the unit is cut off.
    number = first == std::string::npos ? "" : number.substr(first, number.find_last_not_of(" \t\n\v\f\r") - first + 1);
    const std::string unconvertible = "Value " + number + " could not be converted to UINT";
    if (unit.empty()) {
        return readBytes(number, value) ? "" : unconvertible;
    }
    uint64_t factor = 1;
    if (!unitFactor(unit, factor)) {
        return unit +
               " unit not recognized. Allowed values: "
               "{b,e,eb,ei,eib,g,gb,gi,gib,k,kb,ki,kib,m,mb,mi,mib,p,pb,pi,pib,t,tb,ti,tib}";
    }
    // A unit alone stands for one of it: "MiB" gives 1048576.
    if (number.empty()) {
        value = factor;
        return "";
    }
    uint64_t count = 0;
    if (!readBytes(number, count)) {
        return unconvertible;
    }
    // Divides instead of multiplying, so the test itself cannot overflow; a count of 0 is kept
    // from the division. For "16e" the factor 2^60 exceeds kMaxBytes / 16, which is 2^60 - 1, and
    // the size is refused, while "15e" passes.
    if (count != 0 && factor > kMaxBytes / count) {
        return std::to_string(count) + " multiplied by " + unit +
               " factor would cause number overflow. Use smaller value.";
    }
    value = count * factor;
    return "";
}

bool readFlag(const std::string& text, bool& value) {
    const std::string name = lowered(text);
    if (name == "true" || name == "1" || name == "yes" || name == "on") {
        value = true;
        return true;
    }
    if (name == "false" || name == "0" || name == "no" || name == "off") {
        value = false;
        return true;
    }
    return false;
}

// Every Name option except normalize is checked against the encodings, so a new option of this
// kind with other names needs its own branch here.
bool knownName(const OptionSpec& spec, const std::string& text) {
    if (spec.name == "normalize") {
        return normalizationNamed(text).has_value();
    }
    return encodingChoiceNamed(text).has_value();
}

// Reads `text` as the option takes it; returns the problem, or empty.
std::string readValue(const OptionSpec& spec, const std::string& text, Value& value) {
    switch (spec.kind) {
        case OptionKind::Flag:
            return readFlag(text, value.flag) ? "" : "Value " + text + " is not true or false";
        case OptionKind::Integer:
            // high is unsigned, so it is compared only with a value of at least 0. Cast without
            // that test, a threshold of -5 would become 18446744073709551611 and be refused,
            // although it lies above the low bound of -2147483648.
            if (!readWhole(text, value.integer) || value.integer < spec.low ||
                (value.integer >= 0 && static_cast<uint64_t>(value.integer) > spec.high)) {
                return outOfRange(text, std::to_string(spec.low), std::to_string(spec.high));
            }
            return "";
        case OptionKind::Real:
            // The bounds as the tool has always written them (std::to_string).
            if (!readReal(text, value.real) || value.real < spec.lowReal || value.real > spec.highReal) {
                return outOfRange(text, std::to_string(spec.lowReal), std::to_string(spec.highReal));
            }
            return "";
        case OptionKind::Size: {
            const std::string problem = readSize(text, value.bytes);
            if (!problem.empty()) {
                return problem;
            }
            // The cast of low supposes that no size option has a negative one; the specs use 0 and
            // 1.
            if (value.bytes < static_cast<uint64_t>(spec.low) || value.bytes > spec.high) {
                return outOfRange(text, std::to_string(spec.low), std::to_string(spec.high));
            }
            return "";
        }
        case OptionKind::Name:
            // The name is kept as text and looked up again by the setter, which dereferences the
            // result without a test and so depends on the check made here.
            value.text = text;
            return knownName(spec, text) ? "" : "unknown name \"" + text + "\"";
        case OptionKind::Text:
            value.text = text;
            return "";
    }
    return "";
}

// How one option reads into and out of the settings of one command.
template <class Settings>
struct Field {
    // Has to equal the name of a spec, as fieldOf finds the field by it. set expects a value that
    // readValue accepted; show returns the text by which optionValue reports an option and
    // checkExclusions compares it with the default.
    std::string_view name;
    void (*set)(Settings&, const Value&);
    std::string (*show)(const Settings&);
};

std::string shown(bool flag) { return flag ? "true" : "false"; }
// An unset optional gives empty text, which no set number does, so checkExclusions can tell a
// number given explicitly from none at all.
template <class Number>
std::string shown(const std::optional<Number>& value) {
    if (!value) {
        return "";
    }
    if constexpr (std::is_floating_point_v<Number>) {
        return shortestText(*value);
    } else {
        return std::to_string(*value);
    }
}
// Zero stands for not set and is shown as empty, like an unset optional. The specs of both options
// that use this start at 1, so zero cannot be set by text.
std::string shownCount(uint64_t count) { return count == 0 ? "" : std::to_string(count); }

// These overloads hide where each settings type keeps the same thing: BuildOptions holds it
// directly, MatchSettings partly inside scan. With them, addSharedFields and encodingField serve
// both types, the non-const forms for setters and the const ones for getters.
ExtractionSettings& extractionOf(BuildOptions& options) { return options.extraction; }
const ExtractionSettings& extractionOf(const BuildOptions& options) { return options.extraction; }
ExtractionSettings& extractionOf(MatchSettings& settings) { return settings.scan.extraction; }
const ExtractionSettings& extractionOf(const MatchSettings& settings) { return settings.scan.extraction; }
EncodingChoice& encodingOf(BuildOptions& options) { return options.encoding; }
EncodingChoice encodingOf(const BuildOptions& options) { return options.encoding; }
EncodingChoice& encodingOf(MatchSettings& settings) { return settings.scan.encoding; }
EncodingChoice encodingOf(const MatchSettings& settings) { return settings.scan.encoding; }
std::size_t& threadsOf(BuildOptions& options) { return options.threads; }
std::size_t threadsOf(const BuildOptions& options) { return options.threads; }
std::size_t& threadsOf(MatchSettings& settings) { return settings.threads; }
std::size_t threadsOf(const MatchSettings& settings) { return settings.threads; }

// The fields both commands have, in the order their --help lists them.
template <class S>
void addSharedFields(std::vector<Field<S>>& fields) {
    // The narrowing casts in these setters rely on the ranges of the specs: jobs goes up to 4096
    // and max-depth up to 64, both checked by readValue before a setter runs.
    fields.push_back({"jobs", [](S& s, const Value& v) { threadsOf(s) = static_cast<std::size_t>(v.integer); },
                      [](const S& s) { return std::to_string(threadsOf(s)); }});
    // The option is worded as a negative and the setting is not, so the value is inverted both
    // when set and when shown.
    fields.push_back({"no-extract", [](S& s, const Value& v) { extractionOf(s).enabled = !v.flag; },
                      [](const S& s) { return shown(!extractionOf(s).enabled); }});
    fields.push_back({"max-depth",
                      [](S& s, const Value& v) { extractionOf(s).limits.maxDepth = static_cast<unsigned>(v.integer); },
                      [](const S& s) { return std::to_string(extractionOf(s).limits.maxDepth); }});
    fields.push_back({"max-expanded-size",
                      [](S& s, const Value& v) { extractionOf(s).limits.maxExpandedBytes = v.bytes; },
                      [](const S& s) { return std::to_string(extractionOf(s).limits.maxExpandedBytes); }});
    fields.push_back({"max-expansion-ratio",
                      [](S& s, const Value& v) { extractionOf(s).limits.maxExpansionRatio = v.real; },
                      [](const S& s) { return shortestText(extractionOf(s).limits.maxExpansionRatio); }});
    fields.push_back({"max-document-size",
                      [](S& s, const Value& v) { extractionOf(s).limits.maxDocumentBytes = v.bytes; },
                      [](const S& s) { return std::to_string(extractionOf(s).limits.maxDocumentBytes); }});
    fields.push_back({"max-input-size", [](S& s, const Value& v) { extractionOf(s).limits.maxInputBytes = v.bytes; },
                      [](const S& s) { return std::to_string(extractionOf(s).limits.maxInputBytes); }});
    // Seconds as text, whole milliseconds in the settings: 1.5 is stored as 1500 and shown as 1.5
    // again, and a fraction of a millisecond is cut off. The spec's lower bound of 0.001 gives 1,
    // so the result cannot become 0.
    fields.push_back({"extract-timeout",
                      [](S& s, const Value& v) {
                          extractionOf(s).limits.maxTime =
                              std::chrono::milliseconds(static_cast<int64_t>(v.real * 1000));
                      },
                      [](const S& s) {
                          return shortestText(static_cast<double>(extractionOf(s).limits.maxTime.count()) / 1000.0);
                      }});
}

template <class S>
Field<S> encodingField() {
    return {"encoding", [](S& s, const Value& v) { encodingOf(s) = *encodingChoiceNamed(v.text); },
            [](const S& s) { return std::string(encodingChoiceName(encodingOf(s))); }};
}

const std::vector<Field<BuildOptions>>& buildFields() {
    static const std::vector<Field<BuildOptions>> fields = [] {
        using B = BuildOptions;
        // Each name in buildOptionSpecs needs an entry here or in addSharedFields; without one,
        // fieldOf throws as soon as the option is set, shown or checked for exclusion. Order has
        // no effect, since the lookup is by name.
        std::vector<Field<B>> f = {
            {"window", [](B& b, const Value& v) { b.windowLength = static_cast<unsigned>(v.integer); },
             [](const B& b) { return std::to_string(b.windowLength); }},
            {"sampling", [](B& b, const Value& v) { b.sampling = v.real; },
             [](const B& b) { return shown(b.sampling); }},
            {"threshold", [](B& b, const Value& v) { b.threshold = v.integer; },
             [](const B& b) { return shown(b.threshold); }},
            {"salted", [](B& b, const Value& v) { b.salted = v.flag; }, [](const B& b) { return shown(b.salted); }},
            {"salt-file", [](B& b, const Value& v) { b.saltFile = v.text; }, [](const B& b) { return b.saltFile; }},
            {"exact-only", [](B& b, const Value& v) { b.exactOnly = v.flag; },
             [](const B& b) { return shown(b.exactOnly); }},
            {"no-sections", [](B& b, const Value& v) { b.noSections = v.flag; },
             [](const B& b) { return shown(b.noSections); }},
            {"normalize", [](B& b, const Value& v) { b.normalization = *normalizationNamed(v.text); },
             [](const B& b) { return std::string(normalizationName(b.normalization)); }},
            encodingField<B>(),
            {"shard-docs", [](B& b, const Value& v) { b.shardDocuments = static_cast<std::size_t>(v.integer); },
             [](const B& b) { return shownCount(b.shardDocuments); }},
            {"shard-bytes", [](B& b, const Value& v) { b.shardBytes = v.bytes; },
             [](const B& b) { return shownCount(b.shardBytes); }},
        };
        addSharedFields(f);
        return f;
    }();
    return fields;
}

const std::vector<Field<MatchSettings>>& matchFields() {
    static const std::vector<Field<MatchSettings>> fields = [] {
        using M = MatchSettings;
        std::vector<Field<M>> f = {
            {"min-score", [](M& m, const Value& v) { m.scan.minScore = static_cast<int>(v.integer); },
             [](const M& m) { return std::to_string(m.scan.minScore); }},
            // The library's binary matching is set when the index is opened,
            // the prefix digest of a scan with it.
            {"binary-limit",
             [](M& m, const Value& v) {
                 // Both copies are set together, while show reads only the one in scan; code that
                 // changes one elsewhere has to change the other. The cast keeps the value, since
                 // the spec ends at the largest int32_t.
                 m.scan.binaryLimit = v.integer;
                 m.open.binaryLimit = static_cast<int32_t>(v.integer);
             },
             [](const M& m) { return shown(m.scan.binaryLimit); }},
            encodingField<M>(),
            {"top", [](M& m, const Value& v) { m.top = static_cast<std::size_t>(v.integer); },
             [](const M& m) { return std::to_string(m.top); }},
            {"explain", [](M& m, const Value& v) { m.scan.explain = v.flag; },
             [](const M& m) { return shown(m.scan.explain); }},
            {"manifest", [](M& m, const Value& v) { m.open.manifest = v.text; },
             [](const M& m) { return m.open.manifest; }},
            {"max-memory", [](M& m, const Value& v) { m.open.maxMemory = v.bytes; },
             [](const M& m) { return std::to_string(m.open.maxMemory); }},
            {"no-manifest", [](M& m, const Value& v) { m.open.withoutManifest = v.flag; },
             [](const M& m) { return shown(m.open.withoutManifest); }},
        };
        addSharedFields(f);
        return f;
    }();
    return fields;
}

// Offered as choices only. Whether a name is accepted is decided by encodingChoiceNamed through
// knownName, so a new encoding has to be added in both places.
const std::vector<std::string_view> kEncodings = {"auto", "utf-8", "utf-16le", "utf-16be", "windows-1252", "binary"};

OptionSpec spec(std::string_view name, std::string_view shortName, std::string_view keyword, OptionKind kind,
                std::string_view typeName, std::string_view help) {
    OptionSpec made;
    made.name = name;
    made.shortName = shortName;
    made.keyword = keyword;
    made.kind = kind;
    made.typeName = typeName;
    made.help = help;
    return made;
}

OptionSpec flag(std::string_view name, std::string_view keyword, std::string_view help) {
    return spec(name, "", keyword, OptionKind::Flag, "", help);
}

OptionSpec whole(std::string_view name, std::string_view shortName, std::string_view keyword, std::string_view typeName,
                 std::string_view help, int64_t low, uint64_t high, bool showDefault = false) {
    OptionSpec made = spec(name, shortName, keyword, OptionKind::Integer, typeName, help);
    made.low = low;
    made.high = high;
    made.showDefault = showDefault;
    return made;
}

OptionSpec real(std::string_view name, std::string_view shortName, std::string_view keyword, std::string_view help,
                double low, double high, bool showDefault = false) {
    OptionSpec made = spec(name, shortName, keyword, OptionKind::Real, "FLOAT", help);
    made.lowReal = low;
    made.highReal = high;
    made.showDefault = showDefault;
    return made;
}

// The upper bound is the whole range of uint64_t, so only low can refuse a value that was read. A
// low above 0 also makes valueHelp add POSITIVE.
OptionSpec size(std::string_view name, std::string_view keyword, std::string_view help, int64_t low = 0) {
    OptionSpec made = spec(name, "", keyword, OptionKind::Size, "UINT", help);
    made.low = low;
    made.high = kMaxBytes;
    return made;
}

OptionSpec named(std::string_view name, std::string_view keyword, std::string_view help,
                 std::vector<std::string_view> choices) {
    OptionSpec made = spec(name, "", keyword, OptionKind::Name, "TEXT", help);
    made.choices = std::move(choices);
    return made;
}

// Naming the exclusion on one of the two options is enough, because checkExclusions tests each
// pair in both directions.
OptionSpec excluding(OptionSpec made, std::vector<std::string_view> excludes) {
    made.excludes = std::move(excludes);
    return made;
}

OptionSpec jobs(std::string_view help) { return whole("jobs", "j", "", "UINT", help, 0, 4096); }

// Appends the specs both commands share. Each name here needs its field in addSharedFields; jobs
// has its field there too, but its spec in each command's own list, since the help differs.
void addExtractionSpecs(std::vector<OptionSpec>& specs) {
    specs.push_back(flag("no-extract", "extract",
                         "Take no text or members out of PDF, Office, OpenDocument, HTML, e-mail or archives: every "
                         "input is text or binary by its bytes"));
    specs.push_back(whole("max-depth", "", "max_depth", "UINT",
                          "Containers inside containers to open (archives, e-mails); one nested deeper is matched by "
                          "its bytes only",
                          0, 64, true));
    specs.push_back(size("max-expanded-size", "max_expanded_size",
                         "Bytes unpacked from one input, members at every depth included (suffixes KiB, MiB, GiB; "
                         "default 4GiB)"));
    specs.push_back(real("max-expansion-ratio", "", "max_expansion_ratio",
                         "Unpacked bytes per packed byte of a container, past its first MiB (a zip bomb reaches "
                         "thousands)",
                         1.0, 1e9, true));
    specs.push_back(size("max-document-size", "max_document_size",
                         "A document held in memory to extract its text; a larger one is matched by its bytes only "
                         "(default 256MiB)"));
    specs.push_back(size("max-input-size", "max_input_size",
                         "Bytes read of one input (a file, a device, a pipe); a larger one is cut short there: "
                         "matched in part, never exactly, and not registered (default 4GiB)",
                         1));
    specs.push_back(real("extract-timeout", "", "extract_timeout",
                         "Seconds one input may take to read and extract, checked between the pieces read and "
                         "between pages, parts and members (default 120)",
                         0.001, 1e7));
}

template <class Settings>
const Field<Settings>& fieldOf(const std::vector<Field<Settings>>& fields, std::string_view name) {
    for (const Field<Settings>& field : fields) {
        if (field.name == name) {
            return field;
        }
    }
    // A logic_error, because this means that the spec and field lists disagree, which no user
    // input can cause; faults in the input are reported as invalid_argument.
    throw std::logic_error("no field for the option " + std::string(name));
}

std::invalid_argument unknownOption(std::string_view name) {
    return std::invalid_argument("unknown option '" + std::string(name) + "'");
}

template <class Settings>
void setOption(const std::vector<OptionSpec>& specs, const std::vector<Field<Settings>>& fields, Settings& settings,
               std::string_view name, std::string_view text) {
    // Everything that can be refused is checked before the setter runs, so after a throw the
    // settings are as they were.
    const OptionSpec* spec = findOption(specs, name);
    if (spec == nullptr) {
        throw unknownOption(name);
    }
    Value value;
    const std::string problem = readValue(*spec, std::string(text), value);
    if (!problem.empty()) {
        throw std::invalid_argument("--" + std::string(spec->name) + ": " + problem);
    }
    fieldOf(fields, spec->name).set(settings, value);
}

template <class Settings>
std::string optionValue(const std::vector<OptionSpec>& specs, const std::vector<Field<Settings>>& fields,
                        const Settings& settings, std::string_view name) {
    const OptionSpec* spec = findOption(specs, name);
    if (spec == nullptr) {
        throw unknownOption(name);
    }
    return fieldOf(fields, spec->name).show(settings);
}

// Exclusion goes both ways; of two options given together, the one listed
// first is named first, as the tool says it. An option counts as given when
// its value is not the default.
template <class Settings>
void checkExclusions(const std::vector<OptionSpec>& specs, const std::vector<Field<Settings>>& fields,
                     const Settings& settings) {
    // One default-built object for each settings type. Values are compared as the text show gives,
    // so fields of every kind go through the same test.
    static const Settings defaults;
    auto given = [&](std::string_view name) {
        const Field<Settings>& field = fieldOf(fields, name);
        return field.show(settings) != field.show(defaults);
    };
    auto excludes = [](const OptionSpec& one, const OptionSpec& other) {
        for (const std::string_view name : one.excludes) {
            if (name == other.name) {
                return true;
            }
        }
        return false;
    };
    // The outer loop follows the order of the specs, which settles the wording: with sampling and
    // exact-only given, the message is "--sampling excludes --exact-only", although the exclusion
    // is listed on exact-only. given comes last in the condition, so only pairs that exclude each
    // other have their values turned to text.
    for (const OptionSpec& spec : specs) {
        for (const OptionSpec& other : specs) {
            if (&other != &spec && (excludes(spec, other) || excludes(other, spec)) && given(spec.name) &&
                given(other.name)) {
                throw std::invalid_argument("--" + std::string(spec.name) + " excludes --" + std::string(other.name));
            }
        }
    }
}

}  // namespace

const std::vector<OptionSpec>& buildOptionSpecs() {
    // spec takes its texts as views, so this built one is static too and lasts as long as the
    // specs that may point to it. It precedes specs because the lambda below reads it.
    static const std::string samplingHelp =
        "Fingerprint about one window in S (default " + std::to_string(static_cast<int>(kDefaultSampling)) + ")";
    static const std::vector<OptionSpec> specs = [] {
        std::vector<OptionSpec> s = {
            whole("window", "w", "window", "UINT", "Window length in code units", 1, 65535, true),
            excluding(real("sampling", "s", "sampling", samplingHelp, 1.0, 1e9), {"threshold"}),
            whole("threshold", "t", "threshold", "INT",
                  "Fingerprint windows whose rolling hash is at most T (signed 32-bit)",
                  std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
            excluding(flag("salted", "salted", "Write a salted index with a fresh random salt"), {"salt-file"}),
            spec("salt-file", "", "salt_file", OptionKind::Text, "TEXT",
                 "Write a salted index with the 32-byte salt in this file"),
            excluding(flag("exact-only", "exact_only", "Register whole-content digests only, no fingerprints"),
                      {"sampling", "threshold"}),
            excluding(flag("no-sections", "no_sections",
                           "Register a long text as one record of the 255 windows with the lowest rolling hashes, "
                           "not as sections: every record is a document (for hosts that call the library directly)"),
                      {"exact-only"}),
            named("normalize", "normalize",
                  "How texts are normalised before fingerprinting: nfkc-cf-v1 (line endings, white space, case, "
                  "compatibility forms and punctuation variants do not matter), or none (for hosts that hand the "
                  "library raw text) (default nfkc-cf-v1)",
                  {"nfkc-cf-v1", "none"}),
            named("encoding", "encoding",
                  "Encoding of the registered files: auto, utf-8, utf-16le, utf-16be, windows-1252 (latin-1) or "
                  "binary (default auto)",
                  kEncodings),
            whole("shard-docs", "", "shard_docs", "UINT",
                  "Write a shard set at the output: index files (shards) of at most N documents each, and a set file "
                  "naming them",
                  1, std::numeric_limits<uint32_t>::max()),
            size("shard-bytes", "shard_bytes",
                 "Write a shard set whose index files are at most SIZE each (suffixes KiB, MiB, GiB); a document is "
                 "never split across shards",
                 1),
            jobs("Read, extract, decode and fingerprint files on N threads (default: one per core, 0 too); the "
                 "output is the same for every N"),
        };
        addExtractionSpecs(s);
        return s;
    }();
    return specs;
}

const std::vector<OptionSpec>& matchOptionSpecs() {
    static const std::vector<OptionSpec> specs = [] {
        // Made apart from the list because its rangeHelp is set afterwards. The upper bound is
        // that of int64_t, the type in which Value carries whole numbers.
        OptionSpec top = whole("top", "", "top", "UINT", "At most N documents per input, best first (0: all)", 0,
                               static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), true);
        // valueHelp then prints "UINT:NONNEGATIVE" instead of "UINT:UINT in [0 -
        // 9223372036854775807]".
        top.rangeHelp = "NONNEGATIVE";
        std::vector<OptionSpec> s = {
            whole("min-score", "p", "min_score", "INT",
                  "Least percentage of a document's fingerprints (of one section's, for a long document) to report it",
                  0, 100, true),
            whole("binary-limit", "b", "binary_limit", "INT",
                  "Also match a binary input by the digest of its first N bytes, as a library host created with this "
                  "binary limit does (the whole input's digest is always looked up)",
                  0, std::numeric_limits<int32_t>::max()),
            named("encoding", "encoding",
                  "Encoding of the inputs: auto, utf-8, utf-16le, utf-16be, windows-1252 (latin-1) or binary (default "
                  "auto)",
                  kEncodings),
            top,
            flag("explain", "explain", "Show which stretches of each input matched"),
            spec("manifest", "", "manifest", OptionKind::Text, "TEXT",
                 "Manifest to show paths from (default: beside the index)"),
            size("max-memory", "max_memory",
                 "Memory the loaded indexes may take (suffixes KiB, MiB, GiB): a shard set that does not fit is "
                 "loaded one shard at a time, reading every input once per shard"),
            jobs("Read and match inputs on N threads (default: one per core, 0 too); the output is the same for every "
                 "N"),
        };
        addExtractionSpecs(s);
        // Python says it as Index(path, manifest=False).
        s.push_back(excluding(flag("no-manifest", "",
                                   "Match one index without its manifest: documents are shown by record number, a "
                                   "long document's sections by their own (without this, an index holding sections "
                                   "refuses to match without its manifest)"),
                              {"manifest"}));
        return s;
    }();
    return specs;
}

// Compares full names only, not short names or keywords, and returns null when none is equal. The
// pointer leads into the given list.
const OptionSpec* findOption(const std::vector<OptionSpec>& specs, std::string_view name) {
    for (const OptionSpec& spec : specs) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

std::string valueHelp(const OptionSpec& spec) {
    std::ostringstream out;
    switch (spec.kind) {
        case OptionKind::Flag:
            return "";
        case OptionKind::Integer:
            out << spec.typeName << ':';
            if (!spec.rangeHelp.empty()) {
                out << spec.rangeHelp;
            } else {
                out << spec.typeName << " in [" << spec.low << " - " << spec.high << "]";
            }
            return out.str();
        case OptionKind::Real:
            // The stream prints six significant digits, so sampling reads "FLOAT:FLOAT in [1 -
            // 1e+09]", while the error text from readValue spells the same bound as
            // 1000000000.000000.
            out << spec.typeName << ':' << spec.typeName << " in [" << spec.lowReal << " - " << spec.highReal << "]";
            return out.str();
        case OptionKind::Size:
            out << spec.typeName << ":SIZE [b, kb(=1024b), ...]" << (spec.low > 0 ? ":POSITIVE" : "");
            return out.str();
        case OptionKind::Name:
        case OptionKind::Text:
            return std::string(spec.typeName);
    }
    return "";
}

// Runs the same reading as the setters into a value that is thrown away, so a text can be checked
// without any settings. Empty means it would be accepted.
std::string optionValueProblem(const OptionSpec& spec, std::string_view value) {
    Value read;
    return readValue(spec, std::string(value), read);
}

// Checks this one option only. Options may be set in any order, so conflicts between them show up
// only in checkBuildOptions, which has to be called after the last one. Throws
// std::invalid_argument for an unknown name or a refused value.
void setBuildOption(BuildOptions& options, std::string_view name, std::string_view value) {
    setOption(buildOptionSpecs(), buildFields(), options, name, value);
}

void setMatchOption(MatchSettings& settings, std::string_view name, std::string_view value) {
    setOption(matchOptionSpecs(), matchFields(), settings, name, value);
}

// The text is in plain form, not as typed: a shard-bytes given as 1KiB comes back as 1024. Empty
// text stands for an option that is not set, and for a number the setter would refuse it.
std::string buildOptionValue(const BuildOptions& options, std::string_view name) {
    return optionValue(buildOptionSpecs(), buildFields(), options, name);
}

std::string matchOptionValue(const MatchSettings& settings, std::string_view name) {
    return optionValue(matchOptionSpecs(), matchFields(), settings, name);
}

// Throws std::invalid_argument for the first pair found of options that exclude each other. Single
// values are not looked at again.
void checkBuildOptions(const BuildOptions& options) { checkExclusions(buildOptionSpecs(), buildFields(), options); }

// The only pair that can fail here is manifest with no-manifest.
void checkMatchSettings(const MatchSettings& settings) { checkExclusions(matchOptionSpecs(), matchFields(), settings); }

}  // namespace docindex::pipeline
