// velbrin-pdf-text: the text of one PDF, read on standard input, written on
// standard output as an extractor's answer (extraction/AnswerFrame.h). The
// scanning pipeline starts it for every PDF (extractInHelper), so that
// poppler, which is GPL-licensed, runs in this program only and a fault or
// a hostile page of it stays here.
//
//   velbrin-pdf-text --max-text-bytes N --time-limit-ms N --time-left-ms N --memory-limit N < file.pdf
//
// Exit status 0 when the answer (text or the reason there is none) was
// written, 1 when it could not be, 2 for a bad command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extraction/AnswerFrame.h"
#include "extraction/ChildLimits.h"
#include "extraction/pdf-helper/PdfText.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Deadline;
using docindex::extraction::Extracted;
using docindex::extraction::Limits;

struct Options {
    uint64_t maxTextBytes = Limits().maxTextBytes;
    long long timeLimitMs = Limits().maxTime.count();
    long long timeLeftMs = Limits().maxTime.count();
    uint64_t memoryLimit = 0;
};

bool number(const char* text, uint64_t& value) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        uint64_t value = 0;
        if (i + 1 >= argc || !number(argv[i + 1], value)) {
            return false;
        }
        const std::string name = argv[i];
        if (name == "--max-text-bytes") {
            options.maxTextBytes = value;
        } else if (name == "--time-limit-ms" && value <= INT64_MAX / 2) {
            options.timeLimitMs = static_cast<long long>(value);
        } else if (name == "--time-left-ms" && value <= INT64_MAX / 2) {
            options.timeLeftMs = static_cast<long long>(value);
        } else if (name == "--memory-limit") {
            options.memoryLimit = value;
        } else {
            return false;
        }
    }
    return true;
}

// All of standard input. poppler takes at most 2 GiB; a byte past that is
// read so that the extractor can say the file is too large.
bool readInput(std::string& into) {
    constexpr std::size_t kMost = std::size_t{1} << 31;
    char buffer[1 << 16];
    while (into.size() <= kMost) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        into.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    docindex::extraction::detail::closeInheritedDescriptors(-1);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --max-text-bytes N --time-limit-ms N --time-left-ms N --memory-limit N < file.pdf\n",
                     argc > 0 ? argv[0] : "velbrin-pdf-text");
        return 2;
    }
    docindex::extraction::detail::boundAddressSpace(options.memoryLimit);

    Limits limits;
    limits.maxTextBytes = options.maxTextBytes;
    limits.maxTime = std::chrono::milliseconds(options.timeLimitMs);
    Budget budget(limits);
    budget.deadline = Deadline(std::chrono::milliseconds(options.timeLeftMs));
    // Each page's text goes out as soon as it is extracted: a page that
    // keeps poppler past the deadline gets this program killed, and the
    // pages before it are still the caller's.
    std::size_t sent = 0;
    bool written = true;
    const auto pagesDone = [&sent, &written](const std::string& text) {
        if (written && text.size() > sent) {
            written = docindex::extraction::detail::writeProgress(1, text.data() + sent, text.size() - sent);
            sent = text.size();
        }
    };
    const Extracted extracted = docindex::extraction::detail::answerOf([&budget, &pagesDone] {
        std::string document;
        if (!readInput(document)) {
            Extracted unread;
            unread.error = std::string("the document could not be read: ") + std::strerror(errno);
            return unread;
        }
        return docindex::extraction::pdfText(reinterpret_cast<const unsigned char*>(document.data()), document.size(),
                                             budget, pagesDone);
    });
    return written && docindex::extraction::detail::writeAnswer(1, extracted, sent) ? 0 : 1;
}
