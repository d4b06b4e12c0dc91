// Fixed-capacity hash map with open addressing and linear probing. It is sized
// once from the number of entries expected, never grows, never rehashes and
// has no removal; a key equal to emptyKey marks a free slot and can neither be
// stored nor found.
#ifndef VELBRIN_CONTAINERS_OPEN_MAP_H
#define VELBRIN_CONTAINERS_OPEN_MAP_H

#include <cstdint>
#include <memory>
#include <utility>

#include "containers/Hashing.h"
#include "containers/Prefetch.h"
#include "containers/SlotCount.h"

namespace docindex {

template <class K, class V>
class OpenMap {
public:
    // One occupied slot; writing through value changes the map.
    struct MapEntry {
        K* key;
        V* value;
    };

    class iterator {
    public:
        iterator(OpenMap* container, uint32_t position, std::shared_ptr<MapEntry> entry)
            : container_(container), position_(position), entry_(std::move(entry)) {}

        MapEntry& operator*() const { return *entry_; }
        MapEntry* operator->() const { return entry_.get(); }
        uint32_t position() const { return position_; }
        bool operator==(const iterator& other) const { return position_ == other.position_; }
        bool operator!=(const iterator& other) const { return position_ != other.position_; }

        // Moves to the next occupied slot; past the end nothing happens.
        iterator& operator++() {
            if (!entry_) {
                return *this;
            }
            const uint32_t slots = container_->slotCount_;
            ++position_;
            while (position_ < slots && container_->isFree(position_)) {
                ++position_;
            }
            if (position_ >= slots) {
                entry_.reset();
            } else if (entry_.use_count() == 1) {
                // Nobody else holds the old entry, so re-aiming it cannot be observed;
                // this spares one allocation per slot on the loader's walk.
                *entry_ = container_->entryAt(position_);
            } else {
                entry_ = std::make_shared<MapEntry>(container_->entryAt(position_));
            }
            return *this;
        }

    private:
        OpenMap* container_;
        uint32_t position_;
        std::shared_ptr<MapEntry> entry_;
    };

    // A placeholder with no slots: finds nothing, accepts nothing.
    OpenMap() : endIterator_(std::make_shared<iterator>(this, 0, nullptr)) {}

    OpenMap(uint32_t maxEntries, float loadFactor, const K& emptyKey)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        allocateSlots();
        // Value slots are left unset: only the values of occupied slots are read.
        values_.reset(new V[slotCount_]);
        endIterator_ = std::make_shared<iterator>(this, slotCount_, nullptr);
    }

    OpenMap(uint32_t maxEntries, float loadFactor, const K& emptyKey, const V& fillValue)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        allocateSlots();
        values_.reset(new V[slotCount_]);
        for (uint32_t i = 0; i < slotCount_; ++i) {
            values_[i] = fillValue;
        }
        endIterator_ = std::make_shared<iterator>(this, slotCount_, nullptr);
    }

    OpenMap(const OpenMap&) = delete;
    OpenMap& operator=(const OpenMap&) = delete;

    // Takes over a map that is about to be destroyed; the source releases the
    // target's old slot arrays.
    OpenMap& operator=(OpenMap&& source) {
        // The one allocation comes first, so a failure leaves this table as it was.
        std::shared_ptr<iterator> endIterator = std::make_shared<iterator>(this, source.slotCount_, nullptr);
        emptyKey_ = std::move(source.emptyKey_);
        maxEntries_ = source.maxEntries_;
        slotCount_ = source.slotCount_;
        numEntries_ = source.numEntries_;
        keys_.swap(source.keys_);
        values_.swap(source.values_);
        endIterator_ = std::move(endIterator);
        return *this;
    }

    // True when stored (new key or replaced value). A full map refuses even a key it holds.
    bool insert(const K& key, const V& value) {
        if (KeyTraits<K>::equal(key, emptyKey_)) {
            return false;
        }
        if (numEntries_ == maxEntries_) {
            return false;
        }
        uint32_t slot = KeyTraits<K>::hash(key) % slotCount_;
        while (!isFree(slot) && !KeyTraits<K>::equal(keys_[slot], key)) {
            slot = nextSlot(slot);
        }
        if (isFree(slot)) {
            ++numEntries_;
        }
        keys_[slot] = key;
        values_[slot] = value;
        return true;
    }

    // The value slot of key, or null. Valid as long as the map holds its arrays.
    V* find(const K& key) const {
        if (KeyTraits<K>::equal(key, emptyKey_)) {
            return nullptr;
        }
        if (slotCount_ == 0) {
            return nullptr;
        }
        uint32_t slot = KeyTraits<K>::hash(key) % slotCount_;
        for (;;) {
            if (isFree(slot)) {
                return nullptr;
            }
            if (KeyTraits<K>::equal(keys_[slot], key)) {
                return &values_[slot];
            }
            slot = nextSlot(slot);
        }
    }

    // Hints that key is about to be looked up: fetches its home slot's key
    // and value. Large tables are cache-miss bound, and a caller that knows a
    // batch of keys ahead can overlap those misses. Changes nothing.
    void prefetch(const K& key) const {
        if (slotCount_ == 0) {
            return;
        }
        const uint32_t slot = KeyTraits<K>::hash(key) % slotCount_;
        prefetchForRead(&keys_[slot]);
        prefetchForRead(&values_[slot]);
    }

    iterator begin() {
        for (uint32_t p = 0; p < slotCount_; ++p) {
            if (!isFree(p)) {
                return iterator(this, p, std::make_shared<MapEntry>(entryAt(p)));
            }
        }
        return *endIterator_;
    }
    iterator end() const { return *endIterator_; }

    uint32_t numEntries() const { return numEntries_; }
    uint32_t slotCount() const { return slotCount_; }

private:
    bool isFree(uint32_t slot) const { return KeyTraits<K>::equal(keys_[slot], emptyKey_); }
    uint32_t nextSlot(uint32_t slot) const { return slot + 1 == slotCount_ ? 0 : slot + 1; }
    MapEntry entryAt(uint32_t slot) { return MapEntry{&keys_[slot], &values_[slot]}; }

    void allocateSlots() {
        keys_.reset(new K[slotCount_]);
        for (uint32_t i = 0; i < slotCount_; ++i) {
            keys_[i] = emptyKey_;
        }
    }

    K emptyKey_{};
    uint32_t maxEntries_ = 0;
    uint32_t slotCount_ = 0;
    std::unique_ptr<K[]> keys_;
    std::unique_ptr<V[]> values_;
    uint32_t numEntries_ = 0;
    std::shared_ptr<iterator> endIterator_;
};

}  // namespace docindex

#endif
