// One pass over staged fingerprint entries, bucket by bucket. A bucket is a
// run of consecutive home slots of the fingerprint table; each entry goes to
// the bucket of its home slot. Probing the table at random over hundreds of
// MiB costs a miss to memory per entry; sorting the entries into buckets first
// (sequential reads and writes) lets each bucket be worked on inside a
// stretch of the table that stays in a core's cache.
//
// The entries are taken a window of chunks at a time: each chunk (a run of
// entries in file order) is sorted by bucket on its own, then every bucket
// takes its part of each chunk of the window in chunk order. A bucket thus
// sees its entries in file order, and a window bounds the memory the sorted
// entries take. Chunks and buckets are tasks taken by whichever thread is
// free, and a window's sorting is done before its buckets start (and a
// bucket's work before the next window is sorted), so what a bucket sees
// depends on neither the number of threads nor which thread takes it.
#ifndef VELBRIN_INDEX_BUCKET_PASS_H
#define VELBRIN_INDEX_BUCKET_PASS_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/Processors.h"
#include "containers/SlotMemory.h"

namespace docindex {

// A meeting point of a fixed set of threads: none leaves before all arrived,
// and the last to arrive first runs a step of its own (which must not throw).
class Rendezvous {
public:
    void setParticipants(uint32_t participants) { participants_ = participants; }

    template <class Step>
    void arrive(const Step& lastStep) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t generation = generation_;
        if (++arrived_ == participants_) {
            lastStep();
            arrived_ = 0;
            ++generation_;
            lock.unlock();
            released_.notify_all();
            return;
        }
        released_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    uint32_t participants_ = 1;
    uint32_t arrived_ = 0;
    uint64_t generation_ = 0;
};

// Runs body(rendezvous) on up to `wanted` threads, the caller's among them,
// all meeting at the same rendezvous; as many threads take part as could be
// started. body must not throw (it keeps arriving at every meeting even after
// its work failed, or the others would wait for it forever).
template <class Body>
void runTogether(uint32_t wanted, const Body& body) {
    Rendezvous rendezvous;
    if (wanted <= 1) {
        body(rendezvous);
        return;
    }
    std::mutex startMutex;
    std::condition_variable start;
    bool started = false;
    const auto run = [&] {
        {
            std::unique_lock<std::mutex> lock(startMutex);
            start.wait(lock, [&] { return started; });
        }
        body(rendezvous);
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(wanted - 1);
        while (threads.size() + 1 < wanted) {
            threads.emplace_back(run);
        }
    } catch (...) {
        // No more threads (std::system_error, std::bad_alloc): fewer take part.
    }
    {
        std::lock_guard<std::mutex> lock(startMutex);
        rendezvous.setParticipants(static_cast<uint32_t>(threads.size() + 1));
        started = true;
    }
    start.notify_all();
    body(rendezvous);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Work on a thread of its own, beside the caller's. join() waits for it, or,
// where no thread could be started, does the work then; going out of scope
// waits for a started thread but does no work of its own.
class BesideWork {
public:
    template <class Work>
    explicit BesideWork(Work work) : work_(std::move(work)) {
        try {
            thread_ = std::thread([this] { work_(); });
        } catch (...) {
            // std::system_error, std::bad_alloc: done at the join.
        }
    }
    BesideWork(const BesideWork&) = delete;
    BesideWork& operator=(const BesideWork&) = delete;
    ~BesideWork() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        } else if (!done_) {
            work_();
        }
        done_ = true;
    }

private:
    std::function<void()> work_;
    std::thread thread_;
    bool done_ = false;
};

// How entries are cut into buckets and taken: buckets of 2^shift home slots.
struct BucketLayout {
    uint32_t shift = 0;
    uint32_t buckets = 1;
    // Entries of file order sorted as one task, and chunks held at once.
    uint32_t chunkEntries = 1u << 16;
    uint32_t windowChunks = 64;
};

// Buckets of whole regions (2^regionBits slots), as few regions to a bucket
// as keep the buckets at most maxBuckets (itself at most 2^16, so that a
// bucket's number takes 16 bits).
inline BucketLayout bucketLayoutFor(uint32_t slots, uint32_t regionBits, uint32_t maxBuckets) {
    maxBuckets = std::max(1u, std::min(maxBuckets, 1u << 16));
    BucketLayout layout;
    layout.shift = regionBits;
    while (layout.shift < 32 && ((static_cast<uint64_t>(slots) + (uint64_t{1} << layout.shift) - 1) >> layout.shift) >
                                    maxBuckets) {
        ++layout.shift;
    }
    layout.buckets = static_cast<uint32_t>(
        std::max<uint64_t>(1, (static_cast<uint64_t>(slots) + (uint64_t{1} << layout.shift) - 1) >> layout.shift));
    return layout;
}

// The pass itself. Records are the staged records [from, to) (each with
// `count` entries at `fingerprints` and its `documentNumber`); an entry equal
// to `skipped` takes no part. bucketOf(key) names a key's bucket,
// makeEntry(key, documentNumber) what the bucket is handed, and
// work(bucket, first, last) does a bucket's work on a run of its entries, in
// file order; calls for one bucket never overlap, calls for different buckets
// may. The first failure of any task is rethrown once all threads are done.
template <class Entry, class Record, class BucketOf, class MakeEntry, class Work>
void bucketPass(const std::vector<Record>& records, std::size_t from, std::size_t to, uint32_t skipped,
                const BucketLayout& layout, uint32_t threads, const BucketOf& bucketOf, const MakeEntry& makeEntry,
                const Work& work) {
    // The chunks: where each starts (a record and an entry inside it) and its size.
    struct Chunk {
        std::size_t record;
        uint32_t offset;
        uint32_t entries;
    };
    const uint32_t chunkEntries = std::max(1u, layout.chunkEntries);
    const uint32_t windowChunks = std::max(1u, layout.windowChunks);
    std::vector<Chunk> chunks;
    {
        std::size_t record = from;
        uint32_t offset = 0;
        while (record < to) {
            Chunk chunk{record, offset, 0};
            while (record < to && chunk.entries < chunkEntries) {
                const uint32_t take = std::min(records[record].count - offset, chunkEntries - chunk.entries);
                chunk.entries += take;
                offset += take;
                if (offset == records[record].count) {
                    ++record;
                    offset = 0;
                }
            }
            if (chunk.entries != 0) {
                chunks.push_back(chunk);
            }
        }
    }
    if (chunks.empty()) {
        return;
    }
    const std::size_t windowCapacity = std::min<std::size_t>(windowChunks, chunks.size());
    const uint32_t buckets = layout.buckets;
    // Sized in 64 bits: a 32-bit system refuses a window it cannot address.
    const uint64_t sortedEntries = static_cast<uint64_t>(windowCapacity) * chunkEntries;
    const uint64_t startWords = static_cast<uint64_t>(windowCapacity) * (static_cast<uint64_t>(buckets) + 1);
    if (sortedEntries > SIZE_MAX / sizeof(Entry) || startWords > SIZE_MAX / sizeof(uint32_t)) {
        throw std::bad_alloc();
    }
    std::unique_ptr<Entry[]> sorted(new Entry[static_cast<std::size_t>(sortedEntries)]);
    // Counting's window holds every entry (200 MiB for 50 M of them): on
    // small pages its first writes fault page by page, and each bucket's
    // reads, a short run in every chunk, miss the TLB once a chunk.
    adviseHugePages(sorted.get(), static_cast<std::size_t>(sortedEntries) * sizeof(Entry));
    // Per chunk of the window, where each bucket's entries start (and, last, where the chunk's end).
    std::vector<uint32_t> starts(static_cast<std::size_t>(startWords));
    const std::size_t windows = chunks.size() / windowChunks + (chunks.size() % windowChunks != 0 ? 1 : 0);

    std::atomic<uint32_t> nextChunk{0};
    std::atomic<uint32_t> nextBucket{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto fail = [&] {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) {
            failure = std::current_exception();
        }
        failed = true;
    };

    runTogether(std::max(1u, threads), [&](Rendezvous& rendezvous) {
        std::unique_ptr<uint16_t[]> bucketIds;
        std::unique_ptr<uint32_t[]> cursor;
        try {
            bucketIds.reset(new uint16_t[chunkEntries]);
            cursor.reset(new uint32_t[buckets]);
        } catch (...) {
            fail();
        }
        for (std::size_t window = 0; window < windows; ++window) {
            const std::size_t firstChunk = window * windowChunks;
            const uint32_t chunksHere = static_cast<uint32_t>(std::min<std::size_t>(windowChunks, chunks.size() - firstChunk));
            // Each chunk sorted by bucket: a count, then a placement.
            for (uint32_t task = nextChunk.fetch_add(1); task < chunksHere && !failed; task = nextChunk.fetch_add(1)) {
                const Chunk& chunk = chunks[firstChunk + task];
                uint32_t* bucketStarts = &starts[static_cast<std::size_t>(task) * (buckets + 1)];
                std::fill(cursor.get(), cursor.get() + buckets, 0u);
                uint32_t kept = 0;
                {
                    std::size_t record = chunk.record;
                    uint32_t offset = chunk.offset;
                    for (uint32_t left = chunk.entries; left > 0;) {
                        const uint32_t* fingerprints = records[record].fingerprints;
                        const uint32_t end = std::min(records[record].count, offset + left);
                        for (uint32_t k = offset; k < end; ++k) {
                            const uint32_t key = fingerprints[k];
                            if (key != skipped) {
                                const uint32_t bucket = bucketOf(key);
                                bucketIds[kept++] = static_cast<uint16_t>(bucket);
                                ++cursor[bucket];
                            }
                        }
                        left -= end - offset;
                        ++record;
                        offset = 0;
                    }
                }
                uint32_t sum = 0;
                for (uint32_t b = 0; b < buckets; ++b) {
                    bucketStarts[b] = sum;
                    const uint32_t n = cursor[b];
                    cursor[b] = sum;
                    sum += n;
                }
                bucketStarts[buckets] = sum;
                Entry* out = sorted.get() + static_cast<std::size_t>(task) * chunkEntries;
                {
                    std::size_t record = chunk.record;
                    uint32_t offset = chunk.offset;
                    uint32_t j = 0;
                    for (uint32_t left = chunk.entries; left > 0;) {
                        const uint32_t* fingerprints = records[record].fingerprints;
                        const uint32_t holder = records[record].documentNumber;
                        const uint32_t end = std::min(records[record].count, offset + left);
                        for (uint32_t k = offset; k < end; ++k) {
                            const uint32_t key = fingerprints[k];
                            if (key != skipped) {
                                out[cursor[bucketIds[j++]]++] = makeEntry(key, holder);
                            }
                        }
                        left -= end - offset;
                        ++record;
                        offset = 0;
                    }
                }
            }
            rendezvous.arrive([&] { nextChunk = 0; });
            // Each bucket takes its part of every chunk, in chunk order.
            for (uint32_t bucket = nextBucket.fetch_add(1); bucket < buckets && !failed;
                 bucket = nextBucket.fetch_add(1)) {
                try {
                    for (uint32_t c = 0; c < chunksHere; ++c) {
                        const uint32_t* bucketStarts = &starts[static_cast<std::size_t>(c) * (buckets + 1)];
                        const Entry* base = sorted.get() + static_cast<std::size_t>(c) * chunkEntries;
                        if (bucketStarts[bucket] != bucketStarts[bucket + 1]) {
                            work(bucket, base + bucketStarts[bucket], base + bucketStarts[bucket + 1]);
                        }
                    }
                } catch (...) {
                    fail();
                }
            }
            rendezvous.arrive([&] { nextBucket = 0; });
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace docindex

#endif
