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

// Runs work(i, item, emit) for every item produce(i, item) makes, in turn
// from i = 0 until it returns false (it is not called again after that), on
// up to `threads` threads, and calls deliver(i, result) on the calling
// thread for every result emitted, in order of i and, for one i, in the
// order emitted: exactly the calls a single thread doing the items one
// after the other would make. Memory stays bounded however many items come:
// an item is not made more than limits.ahead past the first one not yet
// handed on whole, and a thread waits while an item that is not the first
// holds limits.held results.
//
// produce is called one item at a time, on the thread that then does the
// item, and holds back nothing already made: a source that waits (names read
// from a pipe) keeps no result from being handed on meanwhile. Threads are
// started as items come, so a source of one item takes one thread more.
//
// With several threads, work runs inside the ForkGate; it leaves it while
// emit waits (work that waits for other threads otherwise must leave it
// too, with a ForkGate::Outside).
//
// An exception thrown by work for item i is thrown here (on the calling
// thread) once the results item i emitted before it are handed on; one
// thrown by produce for item i, once every item before i is handed on; one
// thrown by deliver stops the work too. Either way no item is begun
// afterwards, the threads are joined (items under way are finished, their
// results dropped; an item being made is made first) and the exception goes
// on to the caller.
template <class Item, class Result>
void runInOrderFrom(const std::function<bool(std::size_t, Item&)>& produce, std::size_t threads, OrderedLimits limits,
                    const std::function<void(std::size_t, Item&, const std::function<void(Result)>&)>& work,
                    const std::function<void(std::size_t, Result&)>& deliver) {
    if (threads <= 1) {
        for (std::size_t i = 0;; ++i) {
            Item item{};
            if (!produce(i, item)) {
                return;
            }
            work(i, item, [&](Result result) { deliver(i, result); });
        }
    }
    limits.ahead = std::max(limits.ahead, threads);
    limits.held = std::max<std::size_t>(limits.held, 1);

    struct Slot {
        Item item{};
        std::deque<Result> results;
        bool done = false;
        std::exception_ptr failure;
    };
    std::mutex mutex;
    // The calling thread waits only for the first item not yet handed on,
    // so it is told only of that item's results and end: woken for every
    // item's, it would spend its time waking rather than handing on.
    std::condition_variable arrived;
    // The thread about to make the next item waits here for room: each
    // advance of the first item makes room for exactly one more.
    std::condition_variable room;
    // Item i lives in slots[i % ahead]: it is made only once the item ahead
    // before it in that slot has been handed on. A worker whose item holds
    // limits.held results waits on its slot's condition until the item
    // becomes the first.
    std::vector<Slot> slots(limits.ahead);
    std::vector<std::condition_variable> becameFirst(limits.ahead);
    std::size_t next = 0;
    std::size_t first = 0;
    // Once produce has said there are no more (or failed): how many there are.
    bool ended = false;
    std::size_t count = 0;
    std::exception_ptr sourceFailure;
    bool stopped = false;
    // Held by the thread making an item: items are made one at a time, in
    // order, without the lock that handing on takes.
    std::mutex making;

    std::vector<Beside> pool;
    pool.reserve(threads);
    std::function<void()> worker;
    // With the lock held: a thread more, while there are fewer than asked
    // for (fewer that the system gives do the same work).
    const auto startOne = [&] {
        if (stopped || pool.size() >= threads) {
            return;
        }
        try {
            pool.emplace_back(worker, Beside::Fallback::Refuse);
        } catch (const std::system_error&) {
            if (pool.empty()) {
                throw;
            }
            threads = pool.size();
        }
    };
    worker = [&] {
        for (;;) {
            std::unique_lock<std::mutex> makingTurn(making);
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [&] { return stopped || ended || next < first + limits.ahead; });
            if (stopped || ended) {
                return;
            }
            const std::size_t i = next;
            Slot& slot = slots[i % limits.ahead];
            std::condition_variable& turn = becameFirst[i % limits.ahead];
            lock.unlock();
            bool made = false;
            std::exception_ptr failure;
            try {
                made = produce(i, slot.item);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (stopped) {
                return;
            }
            if (!made) {
                ended = true;
                count = i;
                sourceFailure = failure;
                arrived.notify_one();
                return;
            }
            next = i + 1;
            startOne();
            lock.unlock();
            makingTurn.unlock();
            try {
                const ForkGate::Inside working;
                work(i, slot.item, [&](Result result) {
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
            // No thread is started once stopped is set.
            pool.clear();
        }
    } joined{mutex, room, becameFirst, stopped, pool};

    std::unique_lock<std::mutex> lock(mutex);
    startOne();
    for (;;) {
        Slot& slot = slots[first % limits.ahead];
        arrived.wait(lock, [&] { return !slot.results.empty() || slot.done || (ended && first == count); });
        if (!slot.results.empty()) {
            Result result = std::move(slot.results.front());
            slot.results.pop_front();
            lock.unlock();
            deliver(first, result);
            lock.lock();
            continue;
        }
        if (!slot.done) {
            if (sourceFailure) {
                std::rethrow_exception(sourceFailure);
            }
            return;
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

// runInOrderFrom over the items below `count`, each known by its number.
template <class Result>
void runInOrder(std::size_t count, std::size_t threads, OrderedLimits limits,
                const std::function<void(std::size_t, const std::function<void(Result)>&)>& work,
                const std::function<void(std::size_t, Result&)>& deliver) {
    struct Numbered {};
    runInOrderFrom<Numbered, Result>(
        [count](std::size_t i, Numbered&) { return i < count; }, std::min(threads, count), limits,
        [&work](std::size_t i, Numbered&, const std::function<void(Result)>& emit) { work(i, emit); }, deliver);
}

}  // namespace docindex::pipeline

#endif
