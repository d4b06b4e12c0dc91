// Helpers of the docindex command-line tests: files in a test's folder, prose
// that no two seeds share a passage of, and running the tool.
#ifndef VELBRIN_TESTS_CLI_SUPPORT_H
#define VELBRIN_TESTS_CLI_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace clisupport {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Prose that no other seed shares a 48-character passage with: words drawn
// from a list by a seeded generator.
inline std::string prose(unsigned seed, std::size_t length) {
    static const char* const words[] = {
        "river",  "lantern", "copper", "meadow",  "orbit",  "velvet",  "thistle", "harbour", "quarry", "ember",
        "falcon", "glacier", "marble", "nutmeg",  "pylon",  "saffron", "tundra",  "walnut",  "zephyr", "basalt",
        "cobalt", "dune",    "fjord",  "granite", "hollow", "juniper", "kelp",    "lichen",  "mosaic", "obsidian"};
    std::string text;
    unsigned state = seed * 2654435761u + 1;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 30];
        text += (state >> 8) % 11 == 0 ? ".\n" : " ";
    }
    return text;
}

// How a run of docindex ended, and what it wrote.
struct Ended {
    int status;  // as waitpid reports it
    std::string out;
    std::string err;

    bool exited(int code) const;
    bool killedBy(int signal) const;
    std::string shown() const;  // how it ended, and its stderr, for failure messages
};

// A run of docindex without a shell in between, so that how it ended (an
// exit code, or the signal that ended it) is seen exactly.
// An empty folder of the running test's own (by process and test name),
// made afresh, named after `prefix`.
fs::path freshFolder(const std::string& prefix);

struct Invocation {
    fs::path folder;                                 // where it runs
    std::vector<std::string> arguments;              // after the program's name
    std::map<std::string, std::string> environment;  // set on top of the test's own
    std::string standardOutput;                      // a path for its stdout; empty: captured
    bool ignoreSigpipe = false;                      // the parent leaves SIGPIPE ignored
    std::string program = "";                        // another build of the tool; empty: docindex
};

Ended runDocindex(const Invocation& invocation);

// Starts docindex with its stdout on a pipe; returns the pid and the pipe's
// read end. Its stderr goes to `errPath`.
struct Started {
    int pid;
    int out;
};
Started startDocindex(const Invocation& invocation, const fs::path& errPath);
Ended waitFor(int pid, const fs::path& errPath);

}  // namespace clisupport

#endif
