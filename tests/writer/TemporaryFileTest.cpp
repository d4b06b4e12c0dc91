// A temporary file put in place over what its final path holds when the
// rename comes, which may not be what it held when the file was begun.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/TemporaryFile.h"

namespace fs = std::filesystem;
using namespace docindex;

namespace {

// Something put at the final path while the file was written is never
// replaced: the rename is refused, what was put there stays, and the
// temporary file goes with the object.
TEST(TemporaryFileTarget, WhatTookTheTargetsPlaceWhileWritingIsLeftAlone) {
    const fs::path folder = fs::temp_directory_path() / ("temporary-target-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "p.idx").string();
    struct Case {
        const char* what;
        std::function<void()> put;
        fs::file_type left;
        const char* became;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, fs::file_type::fifo, "a FIFO (named pipe)"},
        {"a link", [&] { fs::create_symlink("elsewhere.idx", path); }, fs::file_type::symlink, "a symbolic link"},
        {"a folder", [&] { fs::create_directory(path); }, fs::file_type::directory, "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        {
            TemporaryFile file(path, "the index");
            file.write("index", 5);
            file.sync();
            c.put();
            try {
                file.moveIntoPlace();
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
        }
        EXPECT_EQ(message, "cannot move the index into place at " + path + ": it became " + c.became +
                               " while the build wrote it; docindex build writes only regular files");
        EXPECT_EQ(fs::symlink_status(path).type(), c.left);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        fs::remove(path);
    }
    fs::remove_all(folder);
}

// Through a link the file is made beside the file the link leads to (on its
// file system, so that the rename can happen), and the rename replaces that
// file: the link stays.
TEST(TemporaryFileTarget, ALinkIsFollowedToItsFile) {
    const fs::path folder = fs::temp_directory_path() / ("temporary-link-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "store");
    fs::create_symlink("store/p.idx", folder / "p.idx");
    {
        TemporaryFile file((folder / "p.idx").string(), "the index");
        EXPECT_EQ(file.targetPath(), (folder / "store/p.idx").string());
        EXPECT_FALSE(fs::is_empty(folder / "store")) << "made beside the link";
        file.write("index", 5);
        file.sync();
        file.moveIntoPlace();
        EXPECT_EQ(syncFoldersOf({&file}), 0);
    }
    EXPECT_EQ(fs::read_symlink(folder / "p.idx"), "store/p.idx");
    std::ifstream in(folder / "store/p.idx");
    std::string held;
    std::getline(in, held);
    EXPECT_EQ(held, "index");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "store"), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

}  // namespace
