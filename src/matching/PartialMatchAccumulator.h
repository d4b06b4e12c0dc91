// The credits one partial-match query has gathered so far. It outlives one
// window pass, so a text can be fed in chunks.
#ifndef VELBRIN_MATCHING_PARTIAL_MATCH_ACCUMULATOR_H
#define VELBRIN_MATCHING_PARTIAL_MATCH_ACCUMULATOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "containers/Prefetch.h"
#include "index/DocumentIndex.h"
#include "index/IndexFormat.h"

namespace docindex {

// A small growing hash map from a 32-bit key to a counter, for the
// accumulator: open addressing, linear probing, a power-of-two table at most
// half full. Key 0x7FFFFFFF marks a free slot and is never stored; the engine
// never needs it (no fingerprint of that value is found in an index, and no
// document of that number can be reported, so it need not be credited).
template <class Value>
class CountMap {
public:
    static constexpr uint32_t kFreeKey = kFreeSlotKey;

    CountMap() = default;
    CountMap(const CountMap&) = delete;
    CountMap& operator=(const CountMap&) = delete;

    // The counter of key, inserted as 0 when absent. Grows first, so a failed
    // allocation (std::bad_alloc) leaves the map as it was.
    Value& at(uint32_t key) {
        if (2 * (size_ + 1) > capacity()) {
            grow();
        }
        uint32_t slot = home(key);
        for (;;) {
            Slot& s = slots_[slot];
            if (s.key == key) {
                return s.value;
            }
            if (s.key == kFreeKey) {
                s.key = key;
                s.value = Value();
                ++size_;
                return s.value;
            }
            slot = (slot + 1) & mask_;
        }
    }

    const Value* find(uint32_t key) const {
        if (size_ == 0) {
            return nullptr;
        }
        uint32_t slot = home(key);
        for (;;) {
            const Slot& s = slots_[slot];
            if (s.key == key) {
                return &s.value;
            }
            if (s.key == kFreeKey) {
                return nullptr;
            }
            slot = (slot + 1) & mask_;
        }
    }

    void prefetch(uint32_t key) const {
        if (slots_) {
            prefetchForWrite(&slots_[home(key)]);
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls visit(key, value) for every entry, in slot order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (uint32_t i = 0; i < capacity(); ++i) {
            if (slots_[i].key != kFreeKey) {
                visit(slots_[i].key, slots_[i].value);
            }
        }
    }

private:
    struct Slot {
        uint32_t key;
        Value value;
    };

    uint32_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    // Fibonacci hashing: the high bits of the product spread keys that differ
    // only in their high bits (fingerprints) or low bits (document numbers).
    uint32_t home(uint32_t key) const { return static_cast<uint32_t>((key * 0x9E3779B1u) >> shift_); }

    void grow() {
        const uint32_t oldCapacity = capacity();
        if (oldCapacity >= (1u << 31)) {
            throw std::length_error("accumulator map too large");
        }
        const uint32_t newCapacity = oldCapacity == 0 ? 64 : oldCapacity * 2;
        std::unique_ptr<Slot[]> fresh(new Slot[newCapacity]);
        for (uint32_t i = 0; i < newCapacity; ++i) {
            fresh[i].key = kFreeKey;
        }
        unsigned bits = 0;
        while ((1u << bits) < newCapacity) {
            ++bits;
        }
        const uint32_t newMask = newCapacity - 1;
        const unsigned newShift = 32 - bits;
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (slots_[i].key != kFreeKey) {
                uint32_t slot = static_cast<uint32_t>((slots_[i].key * 0x9E3779B1u) >> newShift);
                while (fresh[slot].key != kFreeKey) {
                    slot = (slot + 1) & newMask;
                }
                fresh[slot] = slots_[i];
            }
        }
        slots_ = std::move(fresh);
        mask_ = newMask;
        shift_ = newShift;
    }

    std::unique_ptr<Slot[]> slots_;
    uint32_t mask_ = 0;
    unsigned shift_ = 32;
    std::size_t size_ = 0;
};

// What the accumulator keeps per fingerprint found in the index.
struct FingerprintTally {
    // How often the text has shown the fingerprint so far (wraps at 2^32).
    uint32_t occurrences;
    // The longest run of one document number in the fingerprint's stretch, 0
    // until the stretch is first walked. An occurrence beyond it can credit
    // no document, so a text repeating one window endlessly walks the stretch
    // only as often as that; this bounds the work a text can cause by the index.
    uint32_t longestRun;
};

// A class (with public fields) because the handle's header declares it as one.
class PartialMatchAccumulator {
public:
    explicit PartialMatchAccumulator(int32_t callerThreshold) : threshold(static_cast<uint8_t>(callerThreshold)) {}

    // Document number -> credits. 8 bits wide: the 256th credit wraps to 0.
    std::unique_ptr<CountMap<uint8_t>> documentCounts;
    // Fingerprint -> how often the text has shown it so far (found in the index).
    std::unique_ptr<CountMap<FingerprintTally>> fingerprintCounts;
    // Minimum percentage: the low 8 bits of what the caller gave.
    uint8_t threshold;
};

// Credits the documents that hold `fingerprint`. The k-th time the text shows
// a fingerprint it credits the documents that hold it at least k times.
void addFingerprint(const DocumentIndex& index, PartialMatchAccumulator& accumulator, int fingerprint);

}  // namespace docindex

#endif
