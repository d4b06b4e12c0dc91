#include "base/FolderWalk.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace docindex::pipeline {

FolderWalk::FolderWalk(std::string path) : named_(std::move(path)) {}

bool FolderWalk::next(WalkedPath& found) {
    for (;;) {
        if (!ready_.empty()) {
            found = std::move(ready_.front());
            ready_.pop_front();
            return true;
        }
        if (!begun_) {
            begun_ = true;
            // The named path is followed, a link too: the user chose it.
            std::error_code error;
            const fs::file_status status = fs::status(named_, error);
            if (error) {
                found = {WalkedPath::Kind::Unreadable, named_, true, error.message()};
                return true;
            }
            if (fs::is_directory(status)) {
                enter(named_);
                continue;
            }
            found = {fs::is_regular_file(status) ? WalkedPath::Kind::File : WalkedPath::Kind::Other, named_, true, {}};
            return true;
        }
        if (listings_.empty()) {
            return false;
        }
        Listing& listing = listings_.back();
        if (listing.next == listing.entries.size()) {
            listings_.pop_back();
            continue;
        }
        const fs::directory_entry entry = std::move(listing.entries[listing.next++]);
        // The entry's own type as the listing gave it, where the file
        // system gives one (else it is looked up): no call to the system
        // per file of a folder.
        std::error_code error;
        fs::file_type type = fs::file_type::unknown;
        if (entry.is_symlink(error)) {
            type = fs::file_type::symlink;
        } else if (!error && entry.is_regular_file(error)) {
            type = fs::file_type::regular;
        } else if (!error && entry.is_directory(error)) {
            type = fs::file_type::directory;
        }
        if (error) {
            ready_.push_back({WalkedPath::Kind::Unreadable, entry.path().string(), false, error.message()});
            continue;
        }
        take(entry.path(), type);
    }
}

void FolderWalk::take(const fs::path& path, fs::file_type type) {
    if (type == fs::file_type::symlink) {
        std::error_code error;
        const fs::file_status target = fs::status(path, error);
        if (error) {
            ready_.push_back({WalkedPath::Kind::Unreadable, path.string(), false, "broken symbolic link"});
            return;
        }
        if (fs::is_regular_file(target)) {
            ready_.push_back({WalkedPath::Kind::File, path.string(), false, {}});
        }
        return;
    }
    if (type == fs::file_type::regular) {
        ready_.push_back({WalkedPath::Kind::File, path.string(), false, {}});
    } else if (type == fs::file_type::directory) {
        enter(path);
    }
}

void FolderWalk::enter(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        ready_.push_back({WalkedPath::Kind::Unreadable, folder.string(), false, error.message()});
        return;
    }
    Listing listing;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        listing.entries.push_back(*it);
    }
    if (error) {
        ready_.push_back({WalkedPath::Kind::Unreadable, folder.string(), false, error.message()});
    }
    // Every entry is this folder's path and one more name, so ordering
    // their whole texts orders their names, as comparing the paths
    // component by component would, at a fraction of the cost.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().native() < b.path().native();
              });
    listings_.push_back(std::move(listing));
}

}  // namespace docindex::pipeline
