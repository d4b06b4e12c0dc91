// The names of the contents inside an input: a member of an archive or an
// attachment of an e-mail is named "outer.zip!inner/file", its container's
// name, the separator, then its own name written so that it cannot be taken
// for a separator. The walk makes these names and verification takes them
// apart; both do it here, so they cannot disagree.
#ifndef VELBRIN_CONTENT_MEMBER_NAMES_H
#define VELBRIN_CONTENT_MEMBER_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docindex::pipeline {

// Between a container's name and a member's.
inline constexpr char kMemberSeparator = '!';

// A member's own name as it is written after the separator: "\" as "\\",
// "!" as "\!" and NUL as "\0"; every other byte as it is. A member literally
// named "x.zip!y.txt" is then told from the member "y.txt" of a member
// "x.zip".
std::string escapedMemberName(std::string_view member);

// The name of the member `member` of the content named `container` (itself
// an input's name, written as it is, or a member's).
std::string memberNameIn(const std::string& container, std::string_view member);

// Where the input may end in a content's `name`: each position of a
// separator after which the rest reads as escaped member names, the last
// first. An input's own name is written as it is, so it may hold "!" and
// "\" too; which of these prefixes is the input is for the file system to
// say.
std::vector<std::size_t> inputEnds(std::string_view name);

// The members' own names in `rest` (what follows the input's name and its
// separator), unescaped, outermost first; nullopt when `rest` is not
// written as escapedMemberName writes.
std::optional<std::vector<std::string>> memberNamesOf(std::string_view rest);

}  // namespace docindex::pipeline

#endif
