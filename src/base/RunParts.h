// Independent parts of one piece of work, each on a thread of its own: the
// loader's, the writer's and the build's fan-outs.
#ifndef VELBRIN_BASE_RUN_PARTS_H
#define VELBRIN_BASE_RUN_PARTS_H

#include <exception>
#include <thread>
#include <vector>

namespace docindex {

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
    std::vector<std::exception_ptr> failures(parts);
    const auto run = [&](Count part) {
        try {
            work(part);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    Count started = 1;
    try {
        threads.reserve(parts - 1);
        for (; started < parts; ++started) {
            threads.emplace_back(run, started);
        }
    } catch (...) {
        // No more threads (std::system_error, std::bad_alloc): the rest run here.
    }
    run(Count{0});
    for (Count part = started; part < parts; ++part) {
        run(part);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace docindex

#endif
