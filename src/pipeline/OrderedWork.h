// Work over a list done by several threads and handed on in the list's
// order, as if one thread had done it: what a build registers and what a
// scan reports do not depend on how many threads took part.
#ifndef VELBRIN_PIPELINE_ORDERED_WORK_H
#define VELBRIN_PIPELINE_ORDERED_WORK_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace docindex::pipeline {

// The threads that `requested` asks for: 0 is one per core.
inline std::size_t threadsFor(std::size_t requested) {
    if (requested != 0) {
        return requested;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// How far work may run ahead of what is handed on.
struct OrderedLimits {
    // Items of the list begun beyond the first one not yet handed on whole.
    std::size_t ahead = 1;
    // Results one item holds before the thread doing it waits (the first
    // item's results are handed on as they come, so it never waits).
    std::size_t held = 1;
};

// Runs work(i, emit) for every i below `count` on `threads` threads and
// calls deliver(i, result) on the calling thread for every result emitted,
// in order of i and, for one i, in the order emitted: exactly the calls a
// single thread doing the items one after the other would make. Memory
// stays bounded whatever `count`: a thread does not begin an item more than
// limits.ahead past the first one not yet handed on, and waits while an
// item that is not the first holds limits.held results.
//
// An exception thrown by work(i) is thrown here (on the calling thread)
// once the results item i emitted before it are handed on; one thrown by
// deliver stops the work too. Either way no item is begun afterwards, the
// threads are joined (items under way are finished, their results dropped)
// and the exception goes on to the caller.
template <class Result>
void runInOrder(std::size_t count, std::size_t threads, OrderedLimits limits,
                const std::function<void(std::size_t, const std::function<void(Result)>&)>& work,
                const std::function<void(std::size_t, Result&)>& deliver) {
    threads = std::min(threads, count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i, [&](Result result) { deliver(i, result); });
        }
        return;
    }
    limits.ahead = std::max(limits.ahead, threads);
    limits.held = std::max<std::size_t>(limits.held, 1);

    struct Slot {
        std::deque<Result> results;
        bool done = false;
        std::exception_ptr failure;
    };
    std::mutex mutex;
    // Tells the calling thread of a result or an item's end, and the
    // workers of the first item's advance (or the end).
    std::condition_variable arrived;
    std::condition_variable advanced;
    // Item i lives in slots[i % ahead]: it is begun only once the item
    // ahead before it in that slot has been handed on.
    std::vector<Slot> slots(limits.ahead);
    std::size_t next = 0;
    std::size_t first = 0;
    bool stopped = false;

    const auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            advanced.wait(lock, [&] { return stopped || next >= count || next < first + limits.ahead; });
            if (stopped || next >= count) {
                return;
            }
            const std::size_t i = next++;
            Slot& slot = slots[i % limits.ahead];
            lock.unlock();
            std::exception_ptr failure;
            try {
                work(i, [&](Result result) {
                    std::unique_lock<std::mutex> held(mutex);
                    advanced.wait(held, [&] { return stopped || i == first || slot.results.size() < limits.held; });
                    if (stopped) {
                        return;
                    }
                    slot.results.push_back(std::move(result));
                    arrived.notify_one();
                });
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            slot.done = true;
            slot.failure = failure;
            arrived.notify_one();
        }
    };

    std::vector<std::thread> pool;
    // Whatever ends the run, no thread outlives it.
    struct Joined {
        std::mutex& mutex;
        std::condition_variable& advanced;
        bool& stopped;
        std::vector<std::thread>& pool;
        ~Joined() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            advanced.notify_all();
            for (std::thread& thread : pool) {
                thread.join();
            }
        }
    } joined{mutex, advanced, stopped, pool};
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            // Fewer threads than asked for do the same work.
            if (pool.empty()) {
                throw;
            }
            break;
        }
    }

    std::unique_lock<std::mutex> lock(mutex);
    for (; first < count;) {
        Slot& slot = slots[first % limits.ahead];
        arrived.wait(lock, [&] { return !slot.results.empty() || slot.done; });
        if (!slot.results.empty()) {
            Result result = std::move(slot.results.front());
            slot.results.pop_front();
            lock.unlock();
            deliver(first, result);
            lock.lock();
            continue;
        }
        if (slot.failure) {
            std::rethrow_exception(slot.failure);
        }
        slot = Slot();
        ++first;
        advanced.notify_all();
    }
}

}  // namespace docindex::pipeline

#endif
