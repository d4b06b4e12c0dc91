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
#include <optional>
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
// With several threads, produce runs on a thread of its own, one item after
// the other, and holds back nothing already made: a source that waits
// (names read from a pipe) keeps no result from being handed on meanwhile.
// Threads that work are started as items come, so a source of one item
// takes one of them.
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
//
// A source that never waits and costs nothing (numbers below a count) is
// `instant`: the workers then make their items themselves, under the lock,
// with no thread of its own between them and the items; handing every item
// over from a maker costs a switch of threads each, which a build of many
// small files feels.
template <class Item, class Result>
void runInOrderFrom(const std::function<bool(std::size_t, Item&)>& produce, std::size_t threads, OrderedLimits limits,
                    const std::function<void(std::size_t, Item&, const std::function<void(Result)>&)>& work,
                    const std::function<void(std::size_t, Result&)>& deliver, bool instant = false) {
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
    // The maker waits here for room, until there is room for `batch` items:
    // woken at every advance of the first item, it would spend its time
    // waking (a switch of threads for every item). For an instant source the
    // workers wait here, one woken at each advance.
    std::condition_variable room;
    const std::size_t batch = std::max<std::size_t>(1, limits.ahead / 2);
    // Workers wait here for an item to begin.
    std::condition_variable made;
    // Item i lives in slots[i % ahead]: it is made only once the item ahead
    // before it in that slot has been handed on. A worker whose item holds
    // limits.held results waits on its slot's condition until the item
    // becomes the first.
    std::vector<Slot> slots(limits.ahead);
    std::vector<std::condition_variable> becameFirst(limits.ahead);
    // Items made, items begun, and the first not yet handed on whole.
    std::size_t madeCount = 0;
    std::size_t next = 0;
    std::size_t first = 0;
    // Once produce has said there are no more (or failed), madeCount is all.
    bool ended = false;
    std::exception_ptr sourceFailure;
    bool stopped = false;

    const auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (instant) {
                room.wait(lock, [&] { return stopped || ended || next < first + limits.ahead; });
                if (stopped || ended) {
                    return;
                }
                if (!produce(next, slots[next % limits.ahead].item)) {
                    ended = true;
                    room.notify_all();
                    arrived.notify_one();
                    return;
                }
                ++madeCount;
            } else {
                made.wait(lock, [&] { return stopped || next < madeCount || ended; });
                if (stopped || next == madeCount) {
                    return;
                }
            }
            const std::size_t i = next++;
            Slot& slot = slots[i % limits.ahead];
            std::condition_variable& turn = becameFirst[i % limits.ahead];
            lock.unlock();
            std::exception_ptr failure;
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

    std::vector<Beside> pool;
    pool.reserve(threads);
    // With the lock held: a worker more, while there are fewer than asked
    // for and than items to do (fewer that the system gives do the same work).
    const auto startOne = [&] {
        if (stopped || pool.size() >= threads || madeCount <= next) {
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
    const auto maker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (madeCount == first + limits.ahead) {
                room.wait(lock, [&] { return stopped || madeCount + batch <= first + limits.ahead; });
            }
            if (stopped) {
                return;
            }
            const std::size_t i = madeCount;
            Slot& slot = slots[i % limits.ahead];
            lock.unlock();
            bool more = false;
            std::exception_ptr failure;
            try {
                more = produce(i, slot.item);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (stopped) {
                return;
            }
            if (!more) {
                ended = true;
                sourceFailure = failure;
                made.notify_all();
                arrived.notify_one();
                return;
            }
            ++madeCount;
            try {
                startOne();
            } catch (...) {
                // No worker at all: the run ends as a failure of the source.
                ended = true;
                --madeCount;
                sourceFailure = std::current_exception();
                made.notify_all();
                arrived.notify_one();
                return;
            }
            made.notify_one();
        }
    };

    // Whatever ends the run, no thread outlives it.
    struct Joined {
        std::mutex& mutex;
        std::condition_variable& room;
        std::condition_variable& made;
        std::vector<std::condition_variable>& becameFirst;
        bool& stopped;
        std::vector<Beside>& pool;
        std::optional<Beside>& making;
        ~Joined() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            room.notify_all();
            made.notify_all();
            for (std::condition_variable& turn : becameFirst) {
                turn.notify_all();
            }
            // The maker starts workers: it is joined first, and none is
            // started once stopped is set.
            making.reset();
            pool.clear();
        }
    };
    std::optional<Beside> making;
    const Joined joined{mutex, room, made, becameFirst, stopped, pool, making};
    if (instant) {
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
    } else {
        making.emplace(maker, Beside::Fallback::Refuse);
    }

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        Slot& slot = slots[first % limits.ahead];
        arrived.wait(lock, [&] { return !slot.results.empty() || slot.done || (ended && first == madeCount); });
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
        if (instant) {
            // Each advance makes room for exactly one more item.
            room.notify_one();
        } else if (madeCount + batch == first + limits.ahead) {
            room.notify_one();
        }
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
        [&work](std::size_t i, Numbered&, const std::function<void(Result)>& emit) { work(i, emit); }, deliver, true);
}

}  // namespace docindex::pipeline

#endif
