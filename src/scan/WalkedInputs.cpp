#include "scan/WalkedInputs.h"

#include <sys/stat.h>

#include <utility>

#include "base/InputFiles.h"

namespace docindex::pipeline {

WalkedInputs::WalkedInputs(std::vector<std::string> named, Names more, OwnFiles own)
    : named_(std::move(named)), more_(std::move(more)), own_(std::move(own)) {}

bool WalkedInputs::nextName(ScanInput& name) {
    if (nextNamed_ < named_.size()) {
        name.name = std::move(named_[nextNamed_++]);
        return true;
    }
    return more_ && more_(name);
}

bool WalkedInputs::next(ScanInput& input) {
    input = ScanInput();
    for (;;) {
        if (walk_) {
            WalkedPath found;
            if (walk_->next(found)) {
                input.name = std::move(found.path);
                input.found = !found.named;
                if (!found.named && found.kind == WalkedPath::Kind::Unreadable) {
                    input.error = std::move(found.reason);
                }
                return true;
            }
            walk_.reset();
        }
        ScanInput name;
        if (!nextName(name)) {
            return false;
        }
        // Only a folder is walked: a name that is none (most of a long list)
        // costs one look-up, and is read as named, saying itself why it cannot
        // be read.
        struct stat info {};
        if (!name.error.empty() || name.name == kStandardInput || ::stat(name.name.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            input = std::move(name);
            return true;
        }
        walk_.emplace(std::move(name.name));
    }
}

bool WalkedInputs::passOver(const ScanInput& input) const {
    return input.found && !own_.reasonToSkip(input.name).empty();
}

}  // namespace docindex::pipeline
