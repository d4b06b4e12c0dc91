#include "base/TemporaryFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/OutputSteps.h"

namespace fs = std::filesystem;

namespace docindex {

namespace {

constexpr const char* kMarker = ".tmp-";

// The temporary files a signal handler may have to remove: their names are
// copied here before the file is created, so the handler only reads memory
// that no one writes while it is armed, and calls unlink, which is
// async-signal-safe. A file that finds no slot (a path too long, more files
// at once than slots) is not removed by a signal; the next build into the
// same place removes it as a leftover.
struct Slot {
    enum State : int { Free, Filling, Armed };
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only read lock-free atomics");

Slot slots[4];

std::optional<std::size_t> arm(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
        int expected = Slot::Free;
        if (slots[i].state.compare_exchange_strong(expected, Slot::Filling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(Slot::Armed, std::memory_order_release);
            return i;
        }
    }
    return std::nullopt;
}

void disarm(std::optional<std::size_t>& slot) {
    if (slot) {
        slots[*slot].state.store(Slot::Free, std::memory_order_release);
        slot.reset();
    }
}

// The process id in "<finalName>.tmp-<digits>", or nothing for another name.
std::optional<long> ownerOf(const std::string& name, const std::string& finalName) {
    const std::string prefix = finalName + kMarker;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stol(digits);
}

// A process id names a running process when it can be signalled, or exists
// and belongs to someone else. A zombie counts as running: its parent may
// not have seen it end yet.
bool running(long pid) {
    if (pid <= 0 || pid == static_cast<long>(getpid())) {
        // No process 0; and this process has not begun writing, so a file
        // with its own number was left by an earlier one of the same number.
        return false;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::size_t removeLeftoversOf(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string finalName = path.filename().string();
    std::error_code error;
    std::size_t removed = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto owner = ownerOf(it->path().filename().string(), finalName);
        std::error_code ignored;  // one that cannot be removed stays for the next build to try
        if (owner && !running(*owner) && fs::remove(it->path(), ignored)) {
            ++removed;
        }
    }
    return removed;
}

// What a file system entry that is not a regular file is, for a message.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    return "a special file";
}

// As many links as the system itself follows in one path before it says
// ELOOP.
constexpr int kMostLinks = 40;

std::string linkTextOf(const std::string& path, std::size_t size) {
    std::string text(size > 0 ? size + 1 : PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        // The link changed between lstat and readlink and grew.
        text.resize(text.size() * 2);
    }
}

// A final path as messages name it: where it is a link, with the file it
// leads to.
std::string shownPath(const std::string& path, const std::string& target) {
    return target == path ? path : path + " (a symbolic link to " + target + ")";
}

}  // namespace

OutputTarget outputTargetOf(const std::string& path, const std::string& what) {
    OutputTarget target;
    target.path = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(target.path.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                // Created new; where its folder is missing, creating it says so.
                return target;
            }
            throw std::runtime_error("cannot write " + what + " " + shownPath(path, target.path) + ": " +
                                     std::strerror(errno));
        }
        if (S_ISREG(status.st_mode)) {
            target.exists = true;
            target.mode = status.st_mode & 0777;
            target.owner = status.st_uid;
            target.group = status.st_gid;
            return target;
        }
        if (!S_ISLNK(status.st_mode)) {
            const std::string is =
                target.path == path ? " is " : " is a symbolic link to " + target.path + ", which is ";
            throw std::runtime_error(what + " " + path + is + kindOf(status.st_mode) +
                                     ", not a regular file; docindex build writes only regular files");
        }
        if (links == kMostLinks) {
            throw std::runtime_error(what + " " + path + " is a symbolic link that leads through more than " +
                                     std::to_string(kMostLinks) +
                                     " links (they loop) and never to a file; docindex build writes only regular "
                                     "files");
        }
        const std::string text = linkTextOf(target.path, static_cast<std::size_t>(status.st_size));
        if (text.empty()) {
            throw std::runtime_error("cannot read the symbolic link " + target.path + " of " + what + " " + path +
                                     ": " + std::strerror(errno));
        }
        const fs::path folder = fs::path(target.path).parent_path();
        target.path = text.front() == '/' || folder.empty() ? text : (folder / text).string();
    }
}

std::string temporaryPathFor(const std::string& path) { return path + kMarker + std::to_string(getpid()); }

bool isTemporaryFileName(const std::string& name) {
    const std::size_t marker = name.rfind(kMarker);
    return marker != std::string::npos && marker > 0 && ownerOf(name, name.substr(0, marker)).has_value();
}

std::size_t removeLeftoversBeside(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        // Written files are made beside the file a link leads to; a path
        // that leads to nothing a build may write is left to be refused.
        std::string target = path;
        try {
            target = outputTargetOf(path, "the file").path;
        } catch (const std::exception&) {
        }
        removed += removeLeftoversOf(fs::path(target));
    }
    return removed;
}

void removeTemporaryFilesNow() noexcept {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == Slot::Armed) {
            ::unlink(slot.path);
        }
    }
}

TemporaryFile::TemporaryFile(std::string finalPath, std::string what)
    : finalPath_(std::move(finalPath)),
      what_(std::move(what)),
      target_(outputTargetOf(finalPath_, what_)),
      temporary_(temporaryPathFor(target_.path)) {
    // The name is this process's own, so whatever holds it is left from an
    // earlier process of the same number; removing it first lets the file be
    // created new, never through a link someone put there.
    ::unlink(temporary_.c_str());
    slot_ = arm(temporary_);
    // Created with no more access than the file it replaces, so that what is
    // written is never readable by more than could read that file.
    if (const int error = createNewFile(temporary_, fd_, target_.exists ? target_.mode : 0666)) {
        disarm(slot_);
        fail("cannot write " + what_ + " " + named(), error);
    }
    if (target_.exists) {
        // Giving the file away needs the right to (root, or a group of the
        // user's own): where it is missing, the file stays the user's.
        if (::fchown(fd_, target_.owner, target_.group) != 0) {
            (void)::fchown(fd_, static_cast<uid_t>(-1), target_.group);
        }
        // The mode after the owner: a change of owner may clear bits, and
        // the umask took some at creation.
        if (::fchmod(fd_, static_cast<mode_t>(target_.mode)) != 0) {
            fail("cannot write " + what_ + " " + named(), errno);
        }
    }
}

TemporaryFile::~TemporaryFile() {
    closeFile();
    if (!placed_) {
        ::unlink(temporary_.c_str());
    }
    disarm(slot_);
}

void TemporaryFile::write(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        std::size_t written = 0;
        if (const int error = writeSome(fd_, bytes, length, written)) {
            fail("writing " + what_ + " " + finalPath_ + " failed", error);
        }
        bytes += written;
        length -= written;
        written_ += written;
    }
    // A large file's pages go to the disk while the rest is still being
    // made, rather than all of them once it is synced.
    constexpr unsigned long long kWritebackBytes = 8ull << 20;
    if (written_ - writebackFrom_ >= kWritebackBytes) {
        beginWriteback(fd_, writebackFrom_, written_ - writebackFrom_);
        writebackFrom_ = written_;
    }
}

void TemporaryFile::sync() {
    if (const int error = syncFile(fd_)) {
        fail("writing " + what_ + " " + finalPath_ + " failed", error);
    }
    const int fd = fd_;
    fd_ = -1;
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) {
        fail("writing " + what_ + " " + finalPath_ + " failed", errno);
    }
}

void TemporaryFile::moveIntoPlace() {
    // What the target was when the file was begun may have changed while it
    // was written: the rename replaces a regular file or takes a free name,
    // never a link, a folder or a device someone put there since.
    struct stat status {};
    if (::lstat(target_.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        throw std::runtime_error("cannot move " + what_ + " into place at " + named() + ": it became " +
                                 kindOf(status.st_mode) +
                                 " while the build wrote it; docindex build writes only regular files");
    }
    if (const int error = renameFile(temporary_, target_.path)) {
        fail("cannot move " + what_ + " into place at " + named(), error);
    }
    placed_ = true;
    disarm(slot_);
}

std::string TemporaryFile::named() const { return shownPath(finalPath_, target_.path); }

void TemporaryFile::fail(const std::string& doing, int error) const {
    throw std::runtime_error(doing + ": " + std::strerror(error));
}

void TemporaryFile::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int syncFoldersOf(const std::vector<const TemporaryFile*>& files) {
    std::vector<fs::path> synced;
    for (const TemporaryFile* file : files) {
        const fs::path folder = fs::path(file->targetPath()).parent_path();
        if (std::find(synced.begin(), synced.end(), folder) != synced.end()) {
            continue;
        }
        synced.push_back(folder);
        if (const int error = syncFolderOf(file->targetPath())) {
            return error;
        }
    }
    return 0;
}

}  // namespace docindex
