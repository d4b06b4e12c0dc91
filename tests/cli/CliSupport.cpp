/*
 * Runs the docindex binary as a child process and gathers its status and output for tests. The
 * argument and environment arrays are built first, then the child is forked, and waitFor reaps it
 * and reads its stderr file. runDocindex does all of this in one call, while startDocindex returns
 * at once with a pipe end that the caller reads and closes, calling waitFor later with the same
 * stderr path.
 */
#include "CliSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace clisupport {

namespace {

// Everything the child needs is made before fork, so that between fork and
// exec it only calls what is async-signal-safe.
struct Prepared {
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Prepared prepare(const Invocation& invocation) {
    Prepared prepared;
    prepared.strings.push_back(invocation.program.empty() ? std::string(DOCINDEX_BINARY) : invocation.program);
    prepared.strings.insert(prepared.strings.end(), invocation.arguments.begin(), invocation.arguments.end());
    const std::size_t arguments = prepared.strings.size();
    std::map<std::string, std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::size_t equals = entry.find('=');
        environment[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    for (const auto& [name, value] : invocation.environment) {
        environment[name] = value;
    }
    for (const auto& [name, value] : environment) {
        prepared.strings.push_back(name + "=" + value);
    }
    // Pointers are taken only now because growing strings could move the text they point to. With
    // a program and two arguments, indexes 0 to 2 go to argv and the rest to envp.
    for (std::size_t i = 0; i < prepared.strings.size(); ++i) {
        (i < arguments ? prepared.argv : prepared.envp).push_back(prepared.strings[i].data());
    }
    prepared.argv.push_back(nullptr);
    prepared.envp.push_back(nullptr);
    return prepared;
}

int start(const Invocation& invocation, int out, int err) {
    Prepared prepared = prepare(invocation);
    const std::string folder = invocation.folder.string();
    const pid_t pid = fork();
    if (pid == 0) {
        // A descriptor of -1 from a failed open ends here as exit 126. The dup2 copies lack
        // close-on-exec, so they survive execve while the originals close.
        if (chdir(folder.c_str()) != 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(126);
        }
        // An ignored signal stays ignored across execve, so both cases are set here rather than
        // inherited from the test process.
        signal(SIGPIPE, invocation.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        execve(prepared.argv[0], prepared.argv.data(), prepared.envp.data());
        _exit(127);
    }
    return pid;
}

int captureFile(const fs::path& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

// The folder is the same for the whole process and runDocindex removes it when done, so runs in
// one process must not overlap.
fs::path captureFolder() {
    const fs::path folder = fs::temp_directory_path() / ("docindex-cli-capture-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder;
}

}  // namespace

bool Ended::exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool Ended::killedBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

std::string Ended::shown() const {
    const std::string how = WIFEXITED(status)     ? "exit " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "status " + std::to_string(status);
    return how + ", stderr: " + err;
}

Ended runDocindex(const Invocation& invocation) {
    const fs::path capture = captureFolder();
    const fs::path outPath =
        invocation.standardOutput.empty() ? capture / "stdout" : fs::path(invocation.standardOutput);
    const int out =
        invocation.standardOutput.empty() ? captureFile(outPath) : open(outPath.c_str(), O_WRONLY | O_CLOEXEC);
    const int err = captureFile(capture / "stderr");
    const int pid = start(invocation, out, err);
    close(out);
    close(err);
    // Files, unlike a pipe, do not stall the child when nobody is reading, so its output can wait
    // until it has ended.
    Ended ended = waitFor(pid, capture / "stderr");
    if (invocation.standardOutput.empty()) {
        ended.out = slurp(outPath);
    }
    fs::remove_all(capture);
    return ended;
}

Started startDocindex(const Invocation& invocation, const fs::path& errPath) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return {-1, -1};
    }
    const int err = captureFile(errPath);
    const int pid = start(invocation, pipeEnds[1], err);
    // While the parent held this write end open, a reader of the pipe would never see end of file.
    close(pipeEnds[1]);
    close(err);
    return {pid, pipeEnds[0]};
}

Ended waitFor(int pid, const fs::path& errPath) {
    Ended ended{-1, "", ""};
    // A failed start is skipped, as waitpid with -1 would wait for any child; the status then
    // stays -1.
    if (pid > 0) {
        waitpid(pid, &ended.status, 0);
    }
    ended.err = slurp(errPath);
    return ended;
}

// Prefix cli, process 42 and test Foo give cli-42-Foo; a second call with that prefix in the same
// test empties the folder.
fs::path freshFolder(const std::string& prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) +
                                                         (test != nullptr ? std::string("-") + test->name() : ""));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace clisupport
