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
#include <unordered_map>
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

// The names of one container's members, told apart where the container
// repeats a name (a zip may list one name twice, and a name cut at a NUL by
// the archive library may meet another): the second member named "a.txt"
// is "a.txt\#2", the third "a.txt\#3", an escape escapedMemberName never
// writes, so no member's own name reads as one. A container is walked in
// the same order every time, so a re-read names its members alike.
class MemberNaming {
public:
    explicit MemberNaming(std::string container) : container_(std::move(container)) {}
    std::string operator()(std::string_view member);

private:
    std::string container_;
    std::unordered_map<std::string, unsigned> seen_;
};

// Where the input may end in a content's `name`: each position of a
// separator after which the rest reads as escaped member names, the last
// first. An input's own name is written as it is, so it may hold "!" and
// "\" too; which of these prefixes is the input is for the file system to
// say.
std::vector<std::size_t> inputEnds(std::string_view name);

// The members' own names in `rest` (what follows the input's name and its
// separator), unescaped, outermost first (a repeated name's "\#N" left
// out); nullopt when `rest` is not written as MemberNaming writes.
std::optional<std::vector<std::string>> memberNamesOf(std::string_view rest);

}  // namespace docindex::pipeline

#endif
