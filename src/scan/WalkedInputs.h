// The inputs of a match as a user names them: files as named, folders
// walked as a build walks them (base/FolderWalk.h), made as the scan gets
// to them.
#ifndef VELBRIN_SCAN_WALKED_INPUTS_H
#define VELBRIN_SCAN_WALKED_INPUTS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/FolderWalk.h"
#include "catalog/OwnFiles.h"
#include "scan/IndexSet.h"

namespace docindex::pipeline {

class WalkedInputs : public InputSource {
public:
    // Hands over the next name of a list (ScanInput::name), or why the list
    // cannot be read on (ScanInput::error, an input of its own); false once
    // it is over.
    using Names = std::function<bool(ScanInput& listed)>;

    // The inputs named in `named`, then those `more` gives (may be empty),
    // in their order. A name that is a folder stands for the files found in
    // it: a folder or link found in it that cannot be gone through is an
    // input with that error, and the files docindex writes found in it
    // (`own`: the index matched among them) are left out. Any other name,
    // "-" for standard input too, is an input as it is.
    WalkedInputs(std::vector<std::string> named, Names more, OwnFiles own);

    bool next(ScanInput& input) override;
    bool passOver(const ScanInput& input) const override;

private:
    bool nextName(ScanInput& name);

    std::vector<std::string> named_;
    std::size_t nextNamed_ = 0;
    Names more_;
    OwnFiles own_;
    std::optional<FolderWalk> walk_;
};

}  // namespace docindex::pipeline

#endif
