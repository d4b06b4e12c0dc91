// The walk of a path a user named: a file is itself, a folder is walked
// recursively, every folder in name order, so that what is found (and the
// document numbers a build gives it) does not depend on the order the file
// system lists names in. A build and a match walk what they are given the
// same way.
#ifndef VELBRIN_BASE_FOLDER_WALK_H
#define VELBRIN_BASE_FOLDER_WALK_H

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace docindex::pipeline {

// One thing a walk found.
struct WalkedPath {
    enum class Kind {
        // A regular file, or a link to one.
        File,
        // The named path itself, which is neither a regular file nor a
        // folder (a FIFO, a device); what is found in a folder and is
        // neither is left out.
        Other,
        // A path the walk could not go through: `reason` says why.
        Unreadable,
    };
    Kind kind = Kind::File;
    std::string path;
    // The path the walk began at, rather than one found in a folder.
    bool named = false;
    std::string reason;
};

// Produces what a walk finds one at a time, as it is asked for, so that a
// large tree is begun on at once and only the listings of the folders on
// the way to the current one are held. Links to folders are not followed,
// which keeps link loops out of the walk; a link whose target cannot be
// reached (broken, or a loop of links) is unreadable. A folder that cannot
// be listed, or whose listing fails part of the way, is unreadable and what
// was listed of it is walked.
class FolderWalk {
public:
    explicit FolderWalk(std::string path);

    // The next thing found; false once the walk is over.
    bool next(WalkedPath& found);

private:
    void enter(const std::filesystem::path& folder);
    // Takes a path found in a folder, of the type its listing gave.
    void take(const std::filesystem::path& path, std::filesystem::file_type type);

    struct Listing {
        std::vector<std::filesystem::directory_entry> entries;
        std::size_t next = 0;
    };
    std::string named_;
    bool begun_ = false;
    std::vector<Listing> listings_;
    // Found and not yet handed over.
    std::deque<WalkedPath> ready_;
};

}  // namespace docindex::pipeline

#endif
