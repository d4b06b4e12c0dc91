// The set counterpart of OpenMap: same sizing rule, hash, probe sequence and
// order of tests, keys only.
#ifndef VELBRIN_CONTAINERS_OPEN_SET_H
#define VELBRIN_CONTAINERS_OPEN_SET_H

#include <cstdint>
#include <memory>
#include <utility>

#include "containers/Hashing.h"
#include "containers/Prefetch.h"
#include "containers/SlotCount.h"
#include "containers/SlotMemory.h"

namespace docindex {

template <class T>
class OpenSet {
public:
    // A placeholder with no slots: contains nothing, accepts nothing.
    OpenSet() = default;

    OpenSet(uint32_t maxEntries, float loadFactor, const T& emptyKey)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        keys_ = allocateSlotArray<T>(slotCount_);
        for (uint32_t i = 0; i < slotCount_; ++i) {
            keys_[i] = emptyKey_;
        }
    }

    OpenSet(const OpenSet&) = delete;
    OpenSet& operator=(const OpenSet&) = delete;

    OpenSet& operator=(OpenSet&& source) {
        emptyKey_ = std::move(source.emptyKey_);
        maxEntries_ = source.maxEntries_;
        slotCount_ = source.slotCount_;
        numEntries_ = source.numEntries_;
        keys_.swap(source.keys_);
        return *this;
    }

    // True when the key is now in the set, also when it was there already.
    // A full set refuses even a key it holds.
    bool insert(const T& key) {
        if (KeyTraits<T>::equal(key, emptyKey_)) {
            return false;
        }
        if (numEntries_ == maxEntries_) {
            return false;
        }
        uint32_t slot = homeSlotOf(KeyTraits<T>::hash(key), slotCount_);
        while (!isFree(slot) && !KeyTraits<T>::equal(keys_[slot], key)) {
            slot = nextSlot(slot);
        }
        if (isFree(slot)) {
            keys_[slot] = key;
            ++numEntries_;
        }
        return true;
    }

    bool contains(const T& key) const {
        if (KeyTraits<T>::equal(key, emptyKey_)) {
            return false;
        }
        if (slotCount_ == 0) {
            return false;
        }
        uint32_t slot = homeSlotOf(KeyTraits<T>::hash(key), slotCount_);
        for (;;) {
            if (isFree(slot)) {
                return false;
            }
            if (KeyTraits<T>::equal(keys_[slot], key)) {
                return true;
            }
            slot = nextSlot(slot);
        }
    }

    // Hints that key is about to be inserted or looked up. Changes nothing.
    void prefetch(const T& key) const {
        if (slotCount_ != 0) {
            prefetchForWrite(&keys_[homeSlotOf(KeyTraits<T>::hash(key), slotCount_)]);
        }
    }

    uint32_t numEntries() const { return numEntries_; }
    uint32_t slotCount() const { return slotCount_; }

private:
    bool isFree(uint32_t slot) const { return KeyTraits<T>::equal(keys_[slot], emptyKey_); }
    uint32_t nextSlot(uint32_t slot) const { return slot + 1 == slotCount_ ? 0 : slot + 1; }

    T emptyKey_{};
    uint32_t maxEntries_ = 0;
    uint32_t slotCount_ = 0;
    std::unique_ptr<T[]> keys_;
    uint32_t numEntries_ = 0;
};

}  // namespace docindex

#endif
