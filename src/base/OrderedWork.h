// Work over a list done by several threads and handed on in the list's
// order, as if one thread had done it: what a build registers and what a
// scan reports do not depend on how many threads took part.
#ifndef VELBRIN_BASE_ORDERED_WORK_H
#define VELBRIN_BASE_ORDERED_WORK_H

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

#include <pthread.h>

#include "base/Processors.h"
#include "base/RunParts.h"

namespace docindex::pipeline {

using docindex::threadsFor;

// Extraction runs some extractors in a child process, made by fork(). A
// child of a process with several threads holds every lock as those threads
// held it at that instant, and one it then needs (the C library's time-zone
// lock, which an archive member's date takes on another thread) is never
// released there: the child hangs until its deadline, and the content gets
// an error it would not get on one thread. So while threads of the work
// below are running a fork waits until none of them is inside its work, and
// none enters while a fork is under way. A thread that forks leaves for the
// fork and comes back after it.
class ForkGate {
public:
    // Entered by a thread for as long as it does work of an item.
    class Inside {
    public:
        Inside() { gate().enter(); }
        ~Inside() { gate().leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    };
    // Left by a thread inside while it waits for other threads (which may
    // have to fork before they can go on).
    class Outside {
    public:
        Outside() : was_(inside()) {
            if (was_) {
                gate().leave();
            }
        }
        ~Outside() {
            if (was_) {
                gate().enter();
            }
        }
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        const bool was_;
    };

private:
    static ForkGate& gate() {
        static ForkGate* const instance = [] {
            static ForkGate made;
            ::pthread_atfork(&ForkGate::beforeFork, &ForkGate::afterForkInParent, nullptr);
            return &made;
        }();
        return *instance;
    }
    static bool& inside() {
        static thread_local bool flag = false;
        return flag;
    }
    static bool& leftForFork() {
        static thread_local bool flag = false;
        return flag;
    }

    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return forks_ == 0; });
        ++inside_;
        inside() = true;
    }
    void leave() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --inside_;
            inside() = false;
        }
        changed_.notify_all();
    }

    static void beforeFork() {
        ForkGate& self = gate();
        if (inside()) {
            self.leave();
            leftForFork() = true;
        }
        std::unique_lock<std::mutex> lock(self.mutex_);
        ++self.forks_;
        self.changed_.wait(lock, [&] { return self.inside_ == 0; });
    }
    static void afterForkInParent() {
        ForkGate& self = gate();
        {
            const std::lock_guard<std::mutex> lock(self.mutex_);
            --self.forks_;
        }
        self.changed_.notify_all();
        if (leftForFork()) {
            leftForFork() = false;
            self.enter();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inside_ = 0;
    // Forks waiting or under way.
    std::size_t forks_ = 0;
};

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
// With several threads, work(i) runs inside the ForkGate; it leaves it
// while emit waits (work that waits for other threads otherwise must leave
// it too, with a ForkGate::Outside).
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
    // The calling thread waits only for the first item not yet handed on,
    // so it is told only of that item's results and end: woken for every
    // item's, it would spend its time waking rather than handing on.
    std::condition_variable arrived;
    // Workers waiting for room to begin an item: each advance of the first
    // item makes room for exactly one more, so it wakes one of them.
    std::condition_variable room;
    // Item i lives in slots[i % ahead]: it is begun only once the item
    // ahead before it in that slot has been handed on. A worker whose item
    // holds limits.held results waits on its slot's condition until the
    // item becomes the first.
    std::vector<Slot> slots(limits.ahead);
    std::vector<std::condition_variable> becameFirst(limits.ahead);
    std::size_t next = 0;
    std::size_t first = 0;
    bool stopped = false;

    const auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            room.wait(lock, [&] { return stopped || next >= count || next < first + limits.ahead; });
            if (stopped || next >= count) {
                return;
            }
            const std::size_t i = next++;
            if (next == count) {
                // Nothing is left to begin: the others waiting for room end.
                room.notify_all();
            }
            Slot& slot = slots[i % limits.ahead];
            std::condition_variable& turn = becameFirst[i % limits.ahead];
            lock.unlock();
            std::exception_ptr failure;
            try {
                const ForkGate::Inside working;
                work(i, [&](Result result) {
                    const ForkGate::Outside waiting;
                    std::unique_lock<std::mutex> held(mutex);
                    turn.wait(held, [&] { return stopped || i == first || slot.results.size() < limits.held; });
                    if (stopped) {
                        return;
                    }
                    slot.results.push_back(std::move(result));
                    if (i == first) {
                        arrived.notify_one();
                    }
                });
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            slot.done = true;
            slot.failure = failure;
            if (i == first) {
                arrived.notify_one();
            }
        }
    };

    std::vector<Beside> pool;
    pool.reserve(threads);
    // Whatever ends the run, no thread outlives it.
    struct Joined {
        std::mutex& mutex;
        std::condition_variable& room;
        std::vector<std::condition_variable>& becameFirst;
        bool& stopped;
        std::vector<Beside>& pool;
        ~Joined() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            room.notify_all();
            for (std::condition_variable& turn : becameFirst) {
                turn.notify_all();
            }
            pool.clear();
        }
    } joined{mutex, room, becameFirst, stopped, pool};
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(worker, Beside::Fallback::Refuse);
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
        room.notify_one();
        becameFirst[first % limits.ahead].notify_all();
    }
}

}  // namespace docindex::pipeline

#endif
