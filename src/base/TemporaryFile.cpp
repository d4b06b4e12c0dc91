#include "base/TemporaryFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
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

}  // namespace

std::string temporaryPathFor(const std::string& path) { return path + kMarker + std::to_string(getpid()); }

bool isTemporaryFileName(const std::string& name) {
    const std::size_t marker = name.rfind(kMarker);
    return marker != std::string::npos && marker > 0 && ownerOf(name, name.substr(0, marker)).has_value();
}

std::size_t removeLeftoversBeside(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        removed += removeLeftoversOf(fs::path(path));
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
    : finalPath_(std::move(finalPath)), what_(std::move(what)), temporary_(temporaryPathFor(finalPath_)) {
    // The name is this process's own, so whatever holds it is left from an
    // earlier process of the same number; removing it first lets the file be
    // created new, never through a link someone put there.
    ::unlink(temporary_.c_str());
    slot_ = arm(temporary_);
    if (const int error = createNewFile(temporary_, fd_)) {
        disarm(slot_);
        fail("cannot write " + what_ + " " + finalPath_, error);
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
    if (const int error = renameFile(temporary_, finalPath_)) {
        fail("cannot move " + what_ + " into place at " + finalPath_, error);
    }
    placed_ = true;
    disarm(slot_);
}

void TemporaryFile::fail(const std::string& doing, int error) const {
    throw std::runtime_error(doing + ": " + std::strerror(error));
}

void TemporaryFile::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace docindex
