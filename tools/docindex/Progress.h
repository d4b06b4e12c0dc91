// A one-line progress bar on stderr for long builds. It draws only when
// stderr is a terminal, so pipelines and logs stay clean.
#ifndef DOCINDEX_PROGRESS_H
#define DOCINDEX_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace docindex::cli {

class ProgressBar {
public:
    // enabled: false keeps the bar silent whatever stderr is.
    ProgressBar(std::size_t total, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `done` of `total` items are finished; `label` names the current one.
    void update(std::size_t done, const std::string& label);
    // Clears the line so that later messages start on a clean line.
    void clear();

private:
    std::size_t total_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

// Whether stderr is a terminal: the only place a bar is drawn.
bool stderrIsTerminal();

}  // namespace docindex::cli

#endif
