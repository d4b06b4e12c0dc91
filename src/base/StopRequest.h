// A scan whose caller may go away while it reads (a Dask task whose client
// is gone, a host that gives up) is asked, between the pieces read, whether
// to go on. The question is put on the thread that reads: an input's read
// on that thread then fails with kStoppedReason, as a read error would, so
// the walk of every input still under way ends the way it ends on any
// error, and no exception crosses the C libraries it may be read through.
#ifndef VELBRIN_BASE_STOP_REQUEST_H
#define VELBRIN_BASE_STOP_REQUEST_H

#include <functional>
#include <utility>

namespace docindex::pipeline {

// Why an input read after a stop was asked for is not read.
inline constexpr const char* kStoppedReason = "the scan was stopped: its caller went away";

namespace stopping {
inline thread_local const std::function<bool()>* asked = nullptr;
}  // namespace stopping

// Puts `stop` to the reads of this thread while it lives; scopes nest, the
// inner one asked in place of the outer. `stop` is asked between pieces, so
// a check that takes time should answer from a clock most of the times.
class StopWhen {
public:
    explicit StopWhen(std::function<bool()> stop) : stop_(std::move(stop)), outer_(stopping::asked) {
        stopping::asked = &stop_;
    }
    ~StopWhen() { stopping::asked = outer_; }
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;

private:
    std::function<bool()> stop_;
    const std::function<bool()>* outer_;
};

// Whether the reads of this thread are to stop.
inline bool stopRequested() { return stopping::asked != nullptr && (*stopping::asked)(); }

}  // namespace docindex::pipeline

#endif
