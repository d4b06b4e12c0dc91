// Fixed-capacity hash map with open addressing and linear probing. It is sized
// once from the number of entries expected, never grows, never rehashes and
// has no removal; a key equal to emptyKey marks a free slot and can neither be
// stored nor found. Keys and values are held in two arrays: a probe walks the
// keys alone (16 to a cache line for a 4-byte key), which keeps the keys of a
// table of some tens of thousands of entries in a core's own cache, where
// most lookups (a text's windows, most of which no document holds) end.
#ifndef VELBRIN_CONTAINERS_OPEN_MAP_H
#define VELBRIN_CONTAINERS_OPEN_MAP_H

#include <cstdint>
#include <memory>
#include <utility>

#include "containers/Hashing.h"
#include "containers/Prefetch.h"
#include "containers/SlotCount.h"
#include "containers/SlotMemory.h"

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
                // Nobody else holds the old entry, so re-aiming it cannot be observed.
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

    // Value slots are left unset: only the values of occupied slots are read.
    OpenMap(uint32_t maxEntries, float loadFactor, const K& emptyKey)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        allocateSlots();
        values_ = allocateSlotArray<V>(slotCount_);
        endIterator_ = std::make_shared<iterator>(this, slotCount_, nullptr);
    }

    OpenMap(uint32_t maxEntries, float loadFactor, const K& emptyKey, const V& fillValue)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        allocateSlots();
        values_ = allocateSlotArray<V>(slotCount_);
        for (uint32_t i = 0; i < slotCount_; ++i) {
            values_[i] = fillValue;
        }
        endIterator_ = std::make_shared<iterator>(this, slotCount_, nullptr);
    }

    // Slots allocated but not yet marked free, for a table too large to be
    // filled by one thread: the caller must fill every slot with fillSlots,
    // from as many threads as it likes on disjoint ranges, before any other
    // use. Each thread then first touches the pages it fills.
    struct Unfilled {};
    OpenMap(uint32_t maxEntries, float loadFactor, const K& emptyKey, Unfilled)
        : emptyKey_(emptyKey), maxEntries_(maxEntries), slotCount_(slotCountFor(maxEntries, loadFactor)) {
        keys_ = allocateSlotArray<K>(slotCount_);
        values_ = allocateSlotArray<V>(slotCount_);
        endIterator_ = std::make_shared<iterator>(this, slotCount_, nullptr);
    }
    void fillSlots(uint32_t begin, uint32_t end, const V& fillValue) {
        populatePages(&keys_[begin], static_cast<std::size_t>(end - begin) * sizeof(K));
        populatePages(&values_[begin], static_cast<std::size_t>(end - begin) * sizeof(V));
        for (uint32_t i = begin; i < end; ++i) {
            keys_[i] = emptyKey_;
            values_[i] = fillValue;
        }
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
    // The key is taken by value, so a caller's temporary moves into its slot.
    bool insert(K key, const V& value) {
        if (KeyTraits<K>::equal(key, emptyKey_)) {
            return false;
        }
        if (numEntries_ == maxEntries_) {
            return false;
        }
        uint32_t slot = homeSlot(key);
        while (!isFree(slot) && !KeyTraits<K>::equal(keys_[slot], key)) {
            slot = nextSlot(slot);
        }
        if (isFree(slot)) {
            ++numEntries_;
            keys_[slot] = std::move(key);
        }
        values_[slot] = value;
        return true;
    }

    // The value slot of key, or null. Valid as long as the map holds its slots.
    V* find(const K& key) const {
        if (KeyTraits<K>::equal(key, emptyKey_)) {
            return nullptr;
        }
        if (slotCount_ == 0) {
            return nullptr;
        }
        return findFrom(key, homeSlot(key));
    }

    // find() for a key whose home slot the caller has computed already.
    V* findFrom(const K& key, uint32_t slot) const {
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

    // One probe for "find, or insert with value when absent": the value slot
    // of key, with `inserted` telling which; null when key is absent and the
    // map is full, or key is the empty key.
    V* findOrInsert(const K& key, const V& value, bool& inserted) {
        inserted = false;
        if (KeyTraits<K>::equal(key, emptyKey_) || slotCount_ == 0) {
            return nullptr;
        }
        uint32_t slot = homeSlot(key);
        for (;;) {
            if (isFree(slot)) {
                if (numEntries_ == maxEntries_) {
                    return nullptr;
                }
                keys_[slot] = key;
                values_[slot] = value;
                ++numEntries_;
                inserted = true;
                return &values_[slot];
            }
            if (KeyTraits<K>::equal(keys_[slot], key)) {
                return &values_[slot];
            }
            slot = nextSlot(slot);
        }
    }

    // Filling a map from several threads at once: each thread owns a range of
    // home slots [begin, end) and inserts only keys whose home lies there,
    // probing no further than `end`, so no two threads touch one slot. A
    // probe that reaches `end` without meeting its key or a free slot returns
    // null: the caller inserts that key later, alone, with findOrInsert. The
    // count of entries is left alone (several threads would race on it) and
    // the caller settles it with addEntries. The map must not be full: keys
    // inserted here are not refused at maxEntries.
    V* findOrInsertBefore(const K& key, uint32_t home, uint32_t end, const V& value, bool& inserted) {
        inserted = false;
        for (uint32_t slot = home; slot < end; ++slot) {
            if (isFree(slot)) {
                keys_[slot] = key;
                values_[slot] = value;
                inserted = true;
                return &values_[slot];
            }
            if (KeyTraits<K>::equal(keys_[slot], key)) {
                return &values_[slot];
            }
        }
        return nullptr;
    }
    void addEntries(uint32_t count) { numEntries_ += count; }

    // The slot a key's probe starts from. The map must have slots.
    uint32_t homeSlot(const K& key) const { return homeSlotOf(KeyTraits<K>::hash(key), slotCount_); }

    // Slot-by-slot access, for walks over a range of slots.
    bool occupied(uint32_t slot) const { return !isFree(slot); }
    const K& keyAt(uint32_t slot) const { return keys_[slot]; }
    V& valueAt(uint32_t slot) { return values_[slot]; }
    const V& valueAt(uint32_t slot) const { return values_[slot]; }

    // Hints that key is about to be looked up: fetches its home slot's key
    // (most lookups of a text's windows end without a value). Large
    // tables are cache-miss bound, and a caller that knows a batch of keys
    // ahead can overlap those misses. Changes nothing.
    void prefetch(const K& key) const {
        if (slotCount_ == 0) {
            return;
        }
        prefetchSlot(homeSlot(key));
    }
    void prefetchSlot(uint32_t slot) const { prefetchForRead(&keys_[slot]); }
    // Fetches a slot's key and value, for a caller that will use the value
    // (and may write either).
    void prefetchKeyAndValue(uint32_t slot) const {
        prefetchForWrite(&keys_[slot]);
        prefetchForWrite(&values_[slot]);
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
    uint32_t maxEntries() const { return maxEntries_; }
    uint32_t slotCount() const { return slotCount_; }
    // Bytes one slot takes.
    static constexpr std::size_t kSlotBytes = sizeof(K) + sizeof(V);

private:
    bool isFree(uint32_t slot) const { return KeyTraits<K>::equal(keys_[slot], emptyKey_); }
    uint32_t nextSlot(uint32_t slot) const { return slot + 1 == slotCount_ ? 0 : slot + 1; }
    MapEntry entryAt(uint32_t slot) { return MapEntry{&keys_[slot], &values_[slot]}; }

    void allocateSlots() {
        keys_ = allocateSlotArray<K>(slotCount_);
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
