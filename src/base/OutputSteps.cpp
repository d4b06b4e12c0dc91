#include "base/OutputSteps.h"

#include <cstring>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace docindex {

namespace {

#ifdef VELBRIN_TEST_HOOKS
unsigned long faultStep = 0;
int faultSignal = SIGKILL;
unsigned long stepsTaken = 0;

// Called before every step: at the chosen one the process ends there, with
// nothing of that step done and nothing cleaned up but what the signal's
// handlers do.
void beginStep() {
    if (faultStep == 0 || ++stepsTaken < faultStep) {
        return;
    }
    std::raise(faultSignal);
    // A signal that does not end the process (ignored, or handled without
    // ending it) must not let the step happen either.
    _exit(128 + faultSignal);
}
#else
void beginStep() {}
#endif

template <class Call>
int retried(Call call) {
    for (;;) {
        if (call() >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

std::string reasonFor(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

int createNewFile(const std::string& path, int& fd, unsigned mode) {
    beginStep();
    return retried(
        [&] { return fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

int writeSome(int fd, const void* data, std::size_t length, std::size_t& written) {
    beginStep();
    ssize_t count = 0;
    const int error = retried([&] { return count = ::write(fd, data, length); });
    written = error == 0 ? static_cast<std::size_t>(count) : 0;
    return error;
}

int syncFile(int fd) {
    beginStep();
    return retried([&] { return ::fsync(fd); });
}

int renameFile(const std::string& from, const std::string& to) {
    beginStep();
    return retried([&] { return std::rename(from.c_str(), to.c_str()); });
}

int syncFolderOf(const std::string& path) {
    beginStep();
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    int fd = -1;
    if (const int error = retried([&] { return fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })) {
        return error;
    }
    int error = retried([&] { return ::fsync(fd); });
    ::close(fd);
    // Some file systems cannot sync a folder and say EINVAL: there the
    // renames are as durable as that file system makes them, and no more
    // can be done.
    if (error == EINVAL) {
        error = 0;
    }
    return error;
}

void beginWriteback(int fd, unsigned long long offset, unsigned long long length) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

#ifdef VELBRIN_TEST_HOOKS
void endAtOutputStep(unsigned long step, int signal) {
    faultStep = step;
    faultSignal = signal;
    stepsTaken = 0;
}
#endif

}  // namespace docindex
