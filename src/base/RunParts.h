// Work run beside the caller, the one way the engine and the loader do it:
// a piece of work on a thread of its own (Beside), and independent parts of
// one piece of work each on a thread of its own (runParts: the loader's, the
// writer's and the build's fan-outs).
#ifndef VELBRIN_BASE_RUN_PARTS_H
#define VELBRIN_BASE_RUN_PARTS_H

#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace docindex {

// Work on a thread of its own where one can be started. Where none can be
// (std::system_error, std::bad_alloc), it runs on the thread that joins it,
// when it joins, or with Fallback::Refuse the constructor throws instead.
// join() waits for the work and rethrows what it threw. Work that was
// started is always waited for: the destructor joins it (dropping what it
// threw); work that never started and is not joined never runs.
class Beside {
public:
    enum class Fallback { Here, Refuse };

    template <class Work, class = std::enable_if_t<!std::is_same_v<std::decay_t<Work>, Beside>>>
    explicit Beside(Work&& work, Fallback fallback = Fallback::Here)
        : state_(std::make_unique<State>(std::forward<Work>(work))) {
        State* const state = state_.get();
        try {
            thread_ = std::thread([state] { state->run(); });
        } catch (...) {
            if (fallback == Fallback::Refuse) {
                throw;
            }
        }
    }
    Beside(Beside&&) noexcept = default;
    Beside& operator=(Beside&&) = delete;
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Whether the work runs on a thread of its own.
    bool started() const { return thread_.joinable(); }

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        } else if (state_ && !state_->ran) {
            state_->run();
        }
        if (state_ && state_->failure) {
            std::rethrow_exception(std::exchange(state_->failure, nullptr));
        }
    }

private:
    struct State {
        template <class Work>
        explicit State(Work&& given) : work(std::forward<Work>(given)) {}
        void run() {
            ran = true;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        std::function<void()> work;
        std::exception_ptr failure;
        bool ran = false;
    };
    // Where the thread finds its work: it stays put when a Beside is moved.
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// Runs work(0), ..., work(parts - 1): part 0 on the calling thread, each
// other on a thread of its own where one can be started and on the calling
// thread otherwise. Returns once all are done, rethrowing the failure of the
// first part that failed. The parts must not depend on each other's
// progress.
template <class Count, class Work>
void runParts(Count parts, const Work& work) {
    if (parts <= 1) {
        if (parts == 1) {
            work(Count{0});
        }
        return;
    }
    std::vector<Beside> others;
    others.reserve(parts - 1);
    for (Count part = 1; part < parts; ++part) {
        others.emplace_back([&work, part] { work(part); });
    }
    std::exception_ptr failure;
    try {
        work(Count{0});
    } catch (...) {
        failure = std::current_exception();
    }
    for (Beside& other : others) {
        try {
            other.join();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace docindex

#endif
