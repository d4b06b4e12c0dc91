#include "Signals.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/OutputSteps.h"
#include "base/TemporaryFile.h"

namespace docindex::cli {

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Runs in the middle of anything, so it does only what is async-signal-safe:
// it unlinks names recorded beforehand, then raises the signal again. The
// handler was installed with SA_RESETHAND, so that raise takes the default
// action (at once, or when the handler returns): the process ends as if it
// had never caught the signal, and no destructor or exit handler runs.
// Setting a flag for the build to poll instead would leave the user waiting
// until the file being read was done, and the process would end with an exit
// code rather than by the signal, which shells and make tell apart.
void removeTemporaryFilesAndEnd(int signal) {
    removeTemporaryFilesNow();
    std::raise(signal);
}

bool ignoredByParent(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void handle(int signal) {
    struct sigaction action {};
    action.sa_handler = removeTemporaryFilesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kHandledSignals) {
        sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

#ifdef VELBRIN_TEST_HOOKS
int signalNamed(const std::string& name) {
    struct Named {
        const char* name;
        int signal;
    };
    static const Named named[] = {{"KILL", SIGKILL}, {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
    for (const Named& entry : named) {
        if (name == entry.name) {
            return entry.signal;
        }
    }
    throw std::runtime_error("DOCINDEX_FAULT_SIGNAL must be KILL, INT, TERM or HUP, not \"" + name + "\"");
}
#endif

}  // namespace

void installSignalHandlers() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!ignoredByParent(signal)) {
            handle(signal);
        }
    }
    // A blocked SIGPIPE would turn a closed pipe into EPIPE errors instead.
    handle(SIGPIPE);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
}

#ifdef VELBRIN_TEST_HOOKS
void armFaultHookFromEnvironment() {
    const char* step = std::getenv("DOCINDEX_FAULT_AT");
    if (step == nullptr) {
        return;
    }
    const std::string text = step;
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0) {
        throw std::runtime_error("DOCINDEX_FAULT_AT must be a step number from 1, not \"" + text + "\"");
    }
    const char* signal = std::getenv("DOCINDEX_FAULT_SIGNAL");
    endAtOutputStep(std::stoul(text), signal == nullptr ? SIGKILL : signalNamed(signal));
}
#endif

}  // namespace docindex::cli
