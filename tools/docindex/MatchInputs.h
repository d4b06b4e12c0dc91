// What docindex match reads: the inputs named on the command line, then
// those a list names (--files-from, one a line or NUL-separated), folders
// walked; standard input when nothing is named.
#ifndef DOCINDEX_MATCH_INPUTS_H
#define DOCINDEX_MATCH_INPUTS_H

#include <memory>
#include <string>

#include "Commands.h"
#include "scan/WalkedInputs.h"

namespace docindex::cli {

// The names of a list, read as they are asked for. Names are bounded in
// length (no path is longer), so that a file that is no list cannot fill
// memory; a name past the bound ends the list with an error.
class NameList {
public:
    // Opens the list ("-": standard input). Throws std::runtime_error when
    // it cannot be opened.
    NameList(const std::string& path, bool nullSeparated);
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // The next name (empty names are skipped), or an input whose error says
    // what is wrong with the list there; false at its end.
    bool next(pipeline::ScanInput& listed);

private:
    int fill();

    std::string path_;
    int fd_ = -1;
    const char separator_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool over_ = false;
};

// Throws std::runtime_error for inputs that cannot be read together
// (standard input as the list and as a content) and for a list that cannot
// be opened.
std::unique_ptr<pipeline::InputSource> matchInputs(const MatchOptions& options);

}  // namespace docindex::cli

#endif
