#include "content/MemberNames.h"

namespace docindex::pipeline {

namespace {

constexpr char kEscape = '\\';
// After the escape: the count of a repeated name follows.
constexpr char kRepeat = '#';

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a repeat mark "\#N" at `at` (N a count from 2, ending its
// member's name), or 0.
std::size_t repeatAt(std::string_view name, std::size_t at) {
    if (at + 2 >= name.size() || name[at] != kEscape || name[at + 1] != kRepeat || !isDigit(name[at + 2]) ||
        name[at + 2] == '0') {
        return 0;
    }
    std::size_t end = at + 3;
    while (end < name.size() && isDigit(name[end])) {
        ++end;
    }
    const bool one = end == at + 3 && name[at + 2] == '1';
    return !one && (end == name.size() || name[end] == kMemberSeparator) ? end - at : 0;
}

// The byte that the escape "\" `after` stands for; false for one that
// escapedMemberName never writes.
bool unescaped(char after, char& byte) {
    switch (after) {
        case kEscape:
            byte = kEscape;
            return true;
        case kMemberSeparator:
            byte = kMemberSeparator;
            return true;
        case '0':
            byte = '\0';
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string escapedMemberName(std::string_view member) {
    std::string out;
    out.reserve(member.size());
    for (const char c : member) {
        if (c == kEscape || c == kMemberSeparator) {
            out += kEscape;
            out += c;
        } else if (c == '\0') {
            out += kEscape;
            out += '0';
        } else {
            out += c;
        }
    }
    return out;
}

std::string memberNameIn(const std::string& container, std::string_view member) {
    return container + kMemberSeparator + escapedMemberName(member);
}

std::string MemberNaming::operator()(std::string_view member) {
    std::string name = memberNameIn(container_, member);
    const unsigned seen = ++seen_[std::string(member)];
    if (seen > 1) {
        name += kEscape;
        name += kRepeat;
        name += std::to_string(seen);
    }
    return name;
}

std::vector<std::size_t> inputEnds(std::string_view name) {
    // From the end back: whether the text from each position on is escaped
    // member names (separators and escapes, every "\" one of the three).
    std::vector<std::size_t> ends;
    std::vector<bool> wellWritten(name.size() + 1, false);
    wellWritten[name.size()] = true;
    for (std::size_t i = name.size(); i-- > 0;) {
        char byte = 0;
        if (name[i] != kEscape) {
            wellWritten[i] = wellWritten[i + 1];
        } else if (const std::size_t mark = repeatAt(name, i); mark != 0) {
            wellWritten[i] = wellWritten[i + mark];
        } else {
            wellWritten[i] = i + 1 < name.size() && unescaped(name[i + 1], byte) && wellWritten[i + 2];
        }
    }
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == kMemberSeparator && i > 0 && wellWritten[i + 1]) {
            ends.push_back(i);
        }
    }
    return ends;
}

std::optional<std::vector<std::string>> memberNamesOf(std::string_view rest) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char byte = rest[i];
        if (byte == kMemberSeparator) {
            names.emplace_back();
            continue;
        }
        if (const std::size_t mark = repeatAt(rest, i); mark != 0) {
            i += mark - 1;
            continue;
        }
        if (byte == kEscape && (i + 1 == rest.size() || !unescaped(rest[++i], byte))) {
            return std::nullopt;
        }
        names.back() += byte;
    }
    return names;
}

}  // namespace docindex::pipeline
