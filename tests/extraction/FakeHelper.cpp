// A helper program that misbehaves as its standard input says, for the
// tests of extractInHelper: "echo:<text>" answers the text, "progress:<text>"
// sends the text as progress and then hangs, "garble" writes
// a frame that claims more error than it holds, "flood" writes past any
// text limit, "hang" never answers, "crash" dies of a signal (SIGABRT, which sanitizers leave alone), "arguments"
// answers with its command line, "descriptors" with the descriptors it
// holds above standard error.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extraction/AnswerFrame.h"

int main(int argc, char** argv) {
    std::string input;
    char buffer[4096];
    for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) > 0;) {
        input.append(buffer, static_cast<std::size_t>(got));
    }
    docindex::extraction::Extracted answer;
    if (input.rfind("echo:", 0) == 0) {
        answer.text = input.substr(5);
    } else if (input == "garble") {
        const char frame[] = {0, 0, 0, 1, 0, 'x'};
        return docindex::extraction::detail::writeAllTo(1, frame, sizeof frame) ? 0 : 1;
    } else if (input == "flood") {
        answer.text.assign(std::size_t{1} << 20, 'a');
    } else if (input.rfind("progress:", 0) == 0) {
        // Pages extracted, then one that never ends.
        if (!docindex::extraction::detail::writeProgress(1, input.data() + 9, input.size() - 9)) {
            return 1;
        }
        for (;;) {
            ::pause();
        }
    } else if (input == "hang") {
        for (;;) {
            ::pause();
        }
    } else if (input == "crash") {
        std::abort();
    } else if (input == "arguments") {
        for (int i = 1; i < argc; ++i) {
            answer.text += std::string(i > 1 ? " " : "") + argv[i];
        }
    } else if (input == "descriptors") {
        DIR* fds = ::opendir("/proc/self/fd");
        const int own = fds != nullptr ? ::dirfd(fds) : -1;
        for (dirent* entry; fds != nullptr && (entry = ::readdir(fds)) != nullptr;) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
                answer.text += std::string(entry->d_name) + " ";
            }
        }
        if (fds != nullptr) {
            ::closedir(fds);
        }
    }
    return docindex::extraction::detail::writeAnswer(1, answer) ? 0 : 1;
}
