/*
 * Draws a progress line on stderr that overwrites itself: each update returns to the start of the
 * line, writes the bar, count and label, and erases what is left of the older text. The
 * constructor decides once whether the bar is active, and update() limits how often it draws.
 * drawn_ records whether a line is on screen, so clear() writes nothing when there is none.
 */
#include "Progress.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace docindex::cli {

namespace {

std::size_t terminalWidth() {
    winsize size{};
    // A failed query or a width of 20 columns or less, including a reported 0, falls back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        return size.ws_col;
    }
    return 80;
}

// Short builds finish before a bar would help; it appears only after this.
constexpr auto kQuietStart = std::chrono::milliseconds(300);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// lastDrawn_ copies started_, which works because started_ is declared first in the class and so
// is initialised first.
ProgressBar::ProgressBar(std::size_t total, bool enabled)
    : total_(total), active_(enabled && total > 0 && stderrIsTerminal()),
      started_(std::chrono::steady_clock::now()), lastDrawn_(started_) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(std::size_t done, const std::string& label) {
    if (!active_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The last update skips the redraw interval so that the full bar appears, but not the quiet
    // start: work done within 300 ms never shows a bar.
    if (now - started_ < kQuietStart || (drawn_ && now - lastDrawn_ < kRedrawInterval && done < total_)) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    const std::size_t width = terminalWidth();
    constexpr std::size_t barWidth = 30;
    // Integer division rounds down, so 45 of 60 fills 22 of 30 cells. done must not exceed total_,
    // or the unsigned subtraction below would wrap.
    const std::size_t filled = total_ == 0 ? barWidth : done * barWidth / total_;
    std::string line = "[";
    line.append(filled, '#');
    line.append(barWidth - filled, '.');
    line += "] " + std::to_string(done) + "/" + std::to_string(total_) + " ";
    std::string name = label;
    // One column stays free so that the line does not wrap, since "\r" returns only to the start
    // of the current row. At 80 columns, "45/60" leaves room for 40 characters; a longer path
    // keeps its last 37 after "...", because its end tells files apart best.
    const std::size_t room = width > line.size() + 1 ? width - line.size() - 1 : 0;
    if (name.size() > room) {
        name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : std::string();
    }
    line += name;
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        // Lets the next update() draw at once instead of waiting for the redraw interval, so the
        // bar returns quickly after a message.
        drawn_ = false;
    }
}

}  // namespace docindex::cli
