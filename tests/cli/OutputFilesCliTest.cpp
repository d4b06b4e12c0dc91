// What docindex build writes over: only regular files, each replaced with
// the mode (and, for root, the owner) it had; a link is followed to the file
// it leads to, and anything else at an output path (a device, a FIFO, a
// socket, a folder, a loop of links) is refused and left as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;
using namespace clisupport;

namespace {

class OutputFilesCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = clisupport::freshFolder("docindex-outputs");
        for (unsigned i = 0; i < 3; ++i) {
            spit(root_ / "corpus" / ("t" + std::to_string(i) + ".txt"), prose(i, 4000));
        }
    }
    void TearDown() override {
        for (const int fd : sockets_) {
            ::close(fd);
        }
        fs::remove_all(root_);
    }

    // Under a watchdog: a build that opened a FIFO at its output would wait
    // for a reader for ever; this one is ended after a few seconds (exit 124).
    Ended build(const std::string& output, std::vector<std::string> options = {}) {
        std::vector<std::string> arguments = {"10", DOCINDEX_BINARY, "build", "-q", "-o", output};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("corpus");
        Invocation invocation{root_, std::move(arguments), {}, ""};
        invocation.program = "/usr/bin/timeout";
        return runDocindex(invocation);
    }

    Ended run(std::vector<std::string> arguments) { return runDocindex({root_, std::move(arguments), {}, ""}); }

    void makeFifo(const std::string& name) const { ASSERT_EQ(::mkfifo((root_ / name).c_str(), 0644), 0); }

    void makeSocket(const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (root_ / name).string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockets_.push_back(fd);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }

    void link(const std::string& name, const std::string& to) const { fs::create_symlink(to, root_ / name); }

    // The type of what is at a name, not following a link.
    fs::file_type typeAt(const std::string& name) const { return fs::symlink_status(root_ / name).type(); }

    unsigned modeOf(const std::string& name) const {
        struct stat status {};
        EXPECT_EQ(::stat((root_ / name).c_str(), &status), 0) << name;
        return status.st_mode & 07777;
    }

    // Every name under the test's folder, but the corpus; taken by name only,
    // never through a link.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            const std::string name = entry.path().lexically_relative(root_).string();
            if (name.rfind("corpus", 0) != 0) {
                found.push_back(name);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Removes all but the corpus; a link is removed, never what it leads to.
    void clear() const {
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename() != "corpus") {
                fs::remove_all(entry.path());
            }
        }
    }

    // A character device for an output to lead to. As root, a null device of
    // the test's own, so that a build that wrongly replaced what the link
    // leads to could never replace the machine's; others cannot write /dev.
    std::string deviceFor() const { return ::geteuid() == 0 ? (root_ / "null-device").string() : "/dev/null"; }
    void makeDevice(const std::string& device) const {
        if (device != "/dev/null") {
            ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        }
    }

    fs::path root_;
    std::vector<int> sockets_;
};

// Each is refused with exit 2 before the build reads an input (the missing
// one it is given would be reported first), names the path and what is
// there, and leaves every name as it was; nothing is opened, so a FIFO
// cannot block the build.
TEST_F(OutputFilesCli, SpecialFilesAtAnOutputPathAreRefusedAndLeftAlone) {
    const std::string device = deviceFor();
    struct Case {
        const char* what;
        std::string output;
        std::function<void()> make;
        std::string shown;  // in the message
        std::vector<std::pair<std::string, fs::file_type>> left;
    };
    const Case cases[] = {
        {"a FIFO at the index",
         "out.idx",
         [&] { makeFifo("out.idx"); },
         "the index out.idx is a FIFO (named pipe), not a regular file",
         {{"out.idx", fs::file_type::fifo}}},
        {"a FIFO at the manifest",
         "out.idx",
         [&] { makeFifo("out.idx.manifest.json"); },
         "the manifest out.idx.manifest.json is a FIFO (named pipe), not a regular file",
         {{"out.idx.manifest.json", fs::file_type::fifo}}},
        {"a socket at the index",
         "sock.idx",
         [&] { makeSocket("sock.idx"); },
         "the index sock.idx is a socket, not a regular file",
         {{"sock.idx", fs::file_type::socket}}},
        {"a link to a character device",
         "null.idx",
         [&] {
             makeDevice(device);
             link("null.idx", device);
         },
         "the index null.idx is a symbolic link to " + device + ", which is a character device, not a regular file",
         {{"null.idx", fs::file_type::symlink}, {device, fs::file_type::character}}},
        {"a link through a link to a FIFO",
         "first.idx",
         [&] {
             makeFifo("fifo");
             fs::create_directories(root_ / "sub");
             link("sub/second", "../fifo");
             link("first.idx", "sub/second");
         },
         "the index first.idx is a symbolic link to sub/../fifo, which is a FIFO",
         {{"first.idx", fs::file_type::symlink},
          {"sub/second", fs::file_type::symlink},
          {"fifo", fs::file_type::fifo}}},
        {"a folder",
         "folder.idx",
         [&] { fs::create_directories(root_ / "folder.idx"); },
         "the index folder.idx is a directory, not a regular file",
         {{"folder.idx", fs::file_type::directory}}},
        {"a loop of links",
         "loop.idx",
         [&] {
             link("loop.idx", "other.idx");
             link("other.idx", "loop.idx");
         },
         "the index loop.idx is a symbolic link that leads through more than 40 links (they loop)",
         {{"loop.idx", fs::file_type::symlink}, {"other.idx", fs::file_type::symlink}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        c.make();
        const std::vector<std::string> before = names();
        const Ended ended = build(c.output, {"missing.txt"});
        EXPECT_TRUE(ended.exited(2)) << ended.shown();
        EXPECT_NE(ended.err.find(c.shown), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find("docindex build writes only regular files; nothing was written"), std::string::npos)
            << ended.err;
        EXPECT_EQ(ended.err.find("missing.txt"), std::string::npos) << "refused only after reading inputs";
        EXPECT_EQ(names(), before);
        for (const auto& [name, type] : c.left) {
            EXPECT_EQ(typeAt(name), type) << name;
        }
    }
}

// A shard set looks at every file of a shard's name before its work: a FIFO
// at the second shard (or its manifest) leaves the first shard and the set
// file unwritten too.
TEST_F(OutputFilesCli, ASpecialFileAtAShardPathRefusesTheWholeSet) {
    for (const std::string fifo : {"set.shard-0002.idx", "set.shard-0002.idx.manifest.json"}) {
        SCOPED_TRACE(fifo);
        clear();
        makeFifo(fifo);
        const Ended ended = build("set", {"--shard-docs", "1", "missing.txt"});
        EXPECT_TRUE(ended.exited(2)) << ended.shown();
        EXPECT_EQ(ended.err.find("missing.txt"), std::string::npos) << "refused only after reading inputs";
        EXPECT_NE(ended.err.find(fifo + " is a FIFO (named pipe), not a regular file"), std::string::npos) << ended.err;
        EXPECT_EQ(names(), std::vector<std::string>{fifo});
        EXPECT_EQ(typeAt(fifo), fs::file_type::fifo);
    }
}

// A link at an output path stays a link: the file it leads to is replaced,
// or created where the link dangles, and the temporary file is made beside
// that file (so none is left beside the link either way).
TEST_F(OutputFilesCli, LinksAtOutputPathsAreFollowedAndKept) {
    ASSERT_TRUE(build("reference.idx").exited(0));
    const std::string index = slurp(root_ / "reference.idx");

    fs::create_directories(root_ / "store/deeper");
    spit(root_ / "store/old.idx", "an older file");
    link("old.idx", "store/old.idx");
    link("old.idx.manifest.json", "store/old.manifest");  // dangling
    const Ended followed = build("old.idx");
    ASSERT_TRUE(followed.exited(0)) << followed.shown();
    EXPECT_EQ(fs::read_symlink(root_ / "old.idx"), "store/old.idx");
    EXPECT_EQ(fs::read_symlink(root_ / "old.idx.manifest.json"), "store/old.manifest");
    EXPECT_EQ(slurp(root_ / "store/old.idx"), index);
    EXPECT_TRUE(fs::is_regular_file(root_ / "store/old.manifest"));
    EXPECT_TRUE(run({"verify", "old.idx"}).exited(0));

    // A chain whose relative links are each taken from their own folder.
    link("chain.idx", "store/next");
    link("store/next", "deeper/chain.idx");
    const Ended chained = build("chain.idx");
    ASSERT_TRUE(chained.exited(0)) << chained.shown();
    EXPECT_EQ(typeAt("store/next"), fs::file_type::symlink);
    EXPECT_EQ(slurp(root_ / "store/deeper/chain.idx"), index);
    EXPECT_TRUE(run({"verify", "chain.idx"}).exited(0));

    for (const auto& name : names()) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

// A rebuild keeps the mode of the index and the manifest (and of shards and
// the set file), neither widened by the umask's default nor narrowed by it;
// a new file takes 0666 less the umask. As root, the owner and group stay too.
TEST_F(OutputFilesCli, ARebuildKeepsModesAndOwnersAndANewFileTakesTheUmask) {
    const mode_t umaskBefore = ::umask(027);
    ASSERT_TRUE(build("new.idx").exited(0));
    EXPECT_EQ(modeOf("new.idx"), 0640u);
    EXPECT_EQ(modeOf("new.idx.manifest.json"), 0640u);
    ::umask(umaskBefore);

    ASSERT_TRUE(build("kept.idx").exited(0));
    ASSERT_TRUE(build("set", {"--shard-docs", "2"}).exited(0));
    const std::vector<std::string> files = {"kept.idx", "kept.idx.manifest.json", "set", "set.shard-0001.idx",
                                            "set.shard-0002.idx.manifest.json"};
    const bool root = ::geteuid() == 0;
    for (const unsigned mode : {0600u, 0664u}) {
        SCOPED_TRACE(mode);
        for (const std::string& file : files) {
            ASSERT_EQ(::chmod((root_ / file).c_str(), mode), 0);
            if (root) {
                ASSERT_EQ(::chown((root_ / file).c_str(), 65534, 65534), 0);
            }
        }
        ASSERT_TRUE(build("kept.idx").exited(0));
        ASSERT_TRUE(build("set", {"--shard-docs", "2"}).exited(0));
        for (const std::string& file : files) {
            EXPECT_EQ(modeOf(file), mode) << file;
            if (root) {
                struct stat status {};
                ASSERT_EQ(::stat((root_ / file).c_str(), &status), 0);
                EXPECT_EQ(status.st_uid, 65534u) << file;
                EXPECT_EQ(status.st_gid, 65534u) << file;
            }
        }
    }
}

}  // namespace
