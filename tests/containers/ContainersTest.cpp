#include <gtest/gtest.h>

#include <new>
#include <set>
#include <vector>

#include "containers/Hashing.h"
#include "containers/OpenMap.h"
#include "containers/OpenSet.h"
#include "containers/SlotMemory.h"

using docindex::Bytes16Key;
using docindex::hashBytes;
using docindex::homeSlotOf;
using docindex::mixKey32;
using docindex::OpenMap;
using docindex::OpenSet;
using docindex::slotCountFor;

namespace {

std::vector<unsigned char> bytesOf(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST(Hashing, WorkedExamples) {
    EXPECT_EQ(mixKey32(0), 0u);
    EXPECT_EQ(mixKey32(1), 0x688990C0u);
    EXPECT_EQ(mixKey32(0x12345678u), 0xF5E71C96u);
    EXPECT_EQ(mixKey32(0x7FFFFFFFu), 0x8D29FFB8u);
    EXPECT_EQ(mixKey32(0xFFFFFFFFu), 0x6768824Au);
    EXPECT_EQ(hashBytes(nullptr, 0), 0u);
    EXPECT_EQ(hashBytes(bytesOf("a").data(), 1), 0x9E377A1Au);
    EXPECT_EQ(hashBytes(bytesOf("abc").data(), 3), 0xFB515711u);
}

// A table takes a slot from the high bits of the hash, so keys that differ
// only in their low bits (consecutive document numbers, small content sizes)
// or only in their high bits must still spread over the whole table.
TEST(Hashing, NeighbouringKeysSpreadOverTheTable) {
    constexpr uint32_t kSlots = 4096;
    for (const uint32_t step : {1u, 1u << 20}) {
        std::set<uint32_t> homes;
        for (uint32_t i = 0; i < kSlots; ++i) {
            homes.insert(homeSlotOf(mixKey32(i * step), kSlots));
        }
        // Random keys would fill about 1 - 1/e of the slots; the old pairwise
        // byte mix put all of these in a handful.
        EXPECT_GT(homes.size(), kSlots / 2) << "step " << step;
    }
}

// The multiply-high reduction must land every hash inside the table, with
// the extreme hashes on the first and last slot, for any slot count the
// sizing rule can give, up to the largest.
TEST(Hashing, HomeSlotsStayInsideTheTableAtEveryBoundary) {
    for (const uint32_t slots : {1u, 4u, 5u, 6u, 142u, 100000001u, 2147483648u, 4294967294u, 4294967295u}) {
        EXPECT_EQ(homeSlotOf(0, slots), 0u) << slots;
        EXPECT_EQ(homeSlotOf(0xFFFFFFFFu, slots), slots - 1) << slots;
        uint32_t previous = 0;
        for (const uint32_t hash : {1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu}) {
            const uint32_t home = homeSlotOf(hash, slots);
            EXPECT_LT(home, slots) << slots << " " << hash;
            EXPECT_GE(home, previous) << "not monotonic at " << slots << " " << hash;
            previous = home;
        }
    }
}

struct SizingCase {
    uint32_t maxEntries;
    float loadFactor;
    uint32_t slots;
};

TEST(Sizing, SlotCountRule) {
    const SizingCase cases[] = {
        {0, 0.7f, 4},           {1, 0.7f, 4},     {3, 0.7f, 4},       {4, 0.7f, 5},
        {7, 0.7f, 10},          {70, 0.7f, 100},  {100, 0.7f, 142},   {1000, 0.7f, 1428},
        {70000000, 0.7f, 100000001}, {4, 0.75f, 5}, {5, 0.75f, 6},  {100, 0.75f, 133},
        {100, 0.9f, 133},  // capped at 0.75
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slotCountFor(c.maxEntries, c.loadFactor), c.slots) << c.maxEntries << " at " << c.loadFactor;
    }
}

TEST(Sizing, RefusesSlotCountsBeyond32Bits) {
    // 3,006,477,056 / 0.7f is exactly 2^32; one entry less still fits.
    EXPECT_THROW(slotCountFor(4294967295u, 0.7f), std::length_error);
    EXPECT_THROW(slotCountFor(3006477056u, 0.7f), std::length_error);
    EXPECT_EQ(slotCountFor(3006477055u, 0.7f), 4294967294u);
    // At 0.75 a count near 2^32 would leave no free slot.
    EXPECT_THROW(slotCountFor(4294967295u, 0.75f), std::length_error);
}

TEST(OpenMap, ZeroEntriesAcceptsNothing) {
    OpenMap<unsigned int, unsigned char> map(0, 0.7f, 0x7FFFFFFFu);
    EXPECT_EQ(map.slotCount(), 4u);
    EXPECT_FALSE(map.insert(1, 1));
    EXPECT_EQ(map.find(1), nullptr);
}

TEST(OpenMap, DefaultConstructedFindsNothing) {
    OpenMap<int, int> map;
    EXPECT_EQ(map.slotCount(), 0u);
    EXPECT_EQ(map.find(5), nullptr);
    EXPECT_FALSE(map.insert(5, 1));
    EXPECT_TRUE(map.begin() == map.end());
}

TEST(OpenMap, EmptyKeyIsNeverStored) {
    OpenMap<int, int> ints(10, 0.7f, 0x7FFFFFFF);
    EXPECT_FALSE(ints.insert(0x7FFFFFFF, 1));
    EXPECT_EQ(ints.find(0x7FFFFFFF), nullptr);
    OpenMap<std::vector<unsigned char>, unsigned int> digests(10, 0.7f, {});
    EXPECT_FALSE(digests.insert({}, 3));
    EXPECT_EQ(digests.find({}), nullptr);
    EXPECT_EQ(digests.numEntries(), 0u);
}

TEST(OpenMap, ReplacesBelowTheLimitAndRefusesWhenFull) {
    OpenMap<unsigned int, unsigned char> map(2, 0.7f, 0x7FFFFFFFu);
    EXPECT_TRUE(map.insert(10, 1));
    EXPECT_TRUE(map.insert(10, 2));
    EXPECT_EQ(map.numEntries(), 1u);
    EXPECT_EQ(*map.find(10), 2);
    EXPECT_TRUE(map.insert(11, 3));
    // Full: a new key and a present key are both refused, the value stays.
    EXPECT_FALSE(map.insert(12, 4));
    EXPECT_FALSE(map.insert(10, 9));
    EXPECT_EQ(*map.find(10), 2);
    EXPECT_EQ(map.find(12), nullptr);
}

TEST(OpenMap, CollidingKeysCoexistAndWrapToSlotZero) {
    // Four keys whose home is slot 5, the last of 6.
    OpenMap<unsigned int, int> map(5, 0.75f, 0x7FFFFFFFu);
    ASSERT_EQ(map.slotCount(), 6u);
    std::vector<unsigned int> keys;
    for (unsigned int k = 0; keys.size() < 4; ++k) {
        if (map.homeSlot(k) == 5) {
            keys.push_back(k);
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(map.insert(keys[i], i));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(map.find(keys[i]), nullptr);
        EXPECT_EQ(*map.find(keys[i]), i);
    }
    // The second key went on at slot 0: a walk shows slot order 0, 1, 2, 5.
    std::vector<uint32_t> positions;
    std::vector<unsigned int> walked;
    for (auto it = map.begin(); it != map.end(); ++it) {
        positions.push_back(it.position());
        walked.push_back(*it->key);
    }
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 2, 5}));
    EXPECT_EQ(walked, (std::vector<unsigned int>{keys[1], keys[2], keys[3], keys[0]}));
}

TEST(OpenMap, FindOrInsertProbesOnceAndRefusesOnlyNewKeysWhenFull) {
    OpenMap<int, int> map(2, 0.7f, 0x7FFFFFFF, 0);
    bool inserted = true;
    EXPECT_EQ(map.findOrInsert(0x7FFFFFFF, 1, inserted), nullptr);
    EXPECT_FALSE(inserted);
    int* first = map.findOrInsert(7, 70, inserted);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(*first, 70);
    *first = 71;
    EXPECT_EQ(map.findOrInsert(7, 99, inserted), first);  // found: the value stays
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*first, 71);
    ASSERT_NE(map.findOrInsert(8, 80, inserted), nullptr);
    EXPECT_EQ(map.numEntries(), 2u);
    // Full: a present key is still found, a new one refused.
    EXPECT_EQ(map.findOrInsert(7, 0, inserted), first);
    EXPECT_EQ(map.findOrInsert(9, 90, inserted), nullptr);
    EXPECT_EQ(map.find(9), nullptr);
    OpenMap<int, int> placeholder;
    EXPECT_EQ(placeholder.findOrInsert(1, 1, inserted), nullptr);
}

// Filling by ranges of home slots: a probe never passes the range's end
// (not even to wrap), so that threads owning neighbouring ranges never meet;
// a key that would pass it is handed back, and findOrInsert then places it
// behind the range, or at slot 0 past the table's end.
TEST(OpenMap, RangedInsertsStopAtTheRangeEndAndTheRestWrap) {
    OpenMap<unsigned int, int> map(14, 0.7f, 0x7FFFFFFFu, 0);
    const uint32_t slots = map.slotCount();
    ASSERT_EQ(slots, 20u);
    // Three keys at home in slot 9, the last of the range [0, 10), and three at home in slot 19, the table's last.
    std::vector<unsigned int> atNine;
    std::vector<unsigned int> atLast;
    for (unsigned int k = 0; atNine.size() < 3 || atLast.size() < 3; ++k) {
        if (map.homeSlot(k) == 9 && atNine.size() < 3) {
            atNine.push_back(k);
        } else if (map.homeSlot(k) == slots - 1 && atLast.size() < 3) {
            atLast.push_back(k);
        }
    }
    bool inserted = false;
    ASSERT_NE(map.findOrInsertBefore(atNine[0], 9, 10, 1, inserted), nullptr);
    EXPECT_TRUE(inserted);
    ASSERT_NE(map.findOrInsertBefore(atNine[0], 9, 10, 1, inserted), nullptr);  // found, in range
    EXPECT_FALSE(inserted);
    EXPECT_EQ(map.findOrInsertBefore(atNine[1], 9, 10, 2, inserted), nullptr);  // would pass slot 9
    ASSERT_NE(map.findOrInsertBefore(atLast[0], slots - 1, slots, 3, inserted), nullptr);
    EXPECT_EQ(map.findOrInsertBefore(atLast[1], slots - 1, slots, 4, inserted), nullptr);  // would wrap
    map.addEntries(2);
    EXPECT_EQ(map.numEntries(), 2u);
    // The keys handed back, placed alone: behind the range, and wrapped to slot 0.
    ASSERT_NE(map.findOrInsert(atNine[1], 2, inserted), nullptr);
    ASSERT_NE(map.findOrInsert(atLast[1], 4, inserted), nullptr);
    ASSERT_NE(map.findOrInsert(atLast[2], 5, inserted), nullptr);
    EXPECT_TRUE(map.occupied(10));
    EXPECT_EQ(map.keyAt(10), atNine[1]);
    EXPECT_EQ(map.keyAt(0), atLast[1]);
    EXPECT_EQ(map.keyAt(1), atLast[2]);
    EXPECT_EQ(map.numEntries(), 5u);
    const std::pair<unsigned int, int> expected[] = {{atNine[0], 1}, {atNine[1], 2}, {atLast[0], 3},
                                                     {atLast[1], 4}, {atLast[2], 5}};
    for (const auto& [key, value] : expected) {
        ASSERT_NE(map.find(key), nullptr) << key;
        EXPECT_EQ(*map.find(key), value) << key;
    }
}

// A table filled by several threads, each over its own slots, is the table
// filled at once: every slot free, every value the fill value.
TEST(OpenMap, TablesFilledByRangesStartEmpty) {
    using Map = OpenMap<int, int>;
    Map map(1000, 0.7f, 0x7FFFFFFF, Map::Unfilled());
    const uint32_t slots = map.slotCount();
    map.fillSlots(0, slots / 3, -1);
    map.fillSlots(slots / 3, slots, -1);
    for (uint32_t slot = 0; slot < slots; ++slot) {
        ASSERT_FALSE(map.occupied(slot)) << slot;
    }
    EXPECT_EQ(map.find(5), nullptr);
    EXPECT_TRUE(map.insert(5, 0));
    EXPECT_EQ(map.valueAt(map.homeSlot(6)), map.homeSlot(6) == map.homeSlot(5) ? 0 : -1);
}

TEST(OpenMap, DigestKeysAreHeldInTheSlotAndFoundByTheirBytes) {
    OpenMap<Bytes16Key, unsigned int> digests(4, 0.7f, Bytes16Key());
    const std::vector<unsigned char> zeros(16, 0);
    const std::vector<unsigned char> other(16, 7);
    // An all-zero digest is a digest like any other, not the free-slot key.
    EXPECT_TRUE(digests.insert(Bytes16Key(zeros), 3));
    EXPECT_TRUE(digests.insert(other, 4));
    EXPECT_TRUE(digests.insert(other, 5));  // a later record replaces the number
    EXPECT_EQ(digests.numEntries(), 2u);
    ASSERT_NE(digests.find(zeros), nullptr);
    EXPECT_EQ(*digests.find(zeros), 3u);
    EXPECT_EQ(*digests.find(other), 5u);
    // Bytes of any other length are no digest: never stored, never found.
    for (const std::size_t length : {0, 1, 15, 17, 32}) {
        const std::vector<unsigned char> bytes(length, 7);
        EXPECT_EQ(digests.find(bytes), nullptr) << length;
        EXPECT_FALSE(digests.insert(bytes, 9)) << length;
    }
    EXPECT_EQ(digests.numEntries(), 2u);
}

// The slot arrays' sizes are taken in 64 bits: on a 32-bit system a count
// whose bytes the address space cannot hold is refused, never allocated
// with a wrapped size and then written past.
TEST(Sizing, SlotArraysBeyondTheAddressSpaceAreRefused) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "only a 32-bit address space is too small for the largest table";
    }
    struct Twelve {
        uint32_t words[3];
    };
    EXPECT_THROW(docindex::allocateSlotArray<Twelve>(4294967294u), std::bad_alloc);
    using FingerprintMap = OpenMap<int, Twelve>;
    EXPECT_THROW(FingerprintMap(3006477055u, 0.7f, 0x7FFFFFFF), std::bad_alloc);
}

TEST(OpenMap, WalkVisitsEveryEntryOnceAndWritesThrough) {
    OpenMap<int, int> map(100, 0.7f, 0x7FFFFFFF, 0);
    std::set<int> inserted;
    for (int i = 0; i < 100; ++i) {
        const int key = i * 7919 - 300;
        map.insert(key, i);
        inserted.insert(key);
    }
    std::set<int> seen;
    uint32_t previous = 0;
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        EXPECT_TRUE(first || it.position() > previous);
        previous = it.position();
        first = false;
        EXPECT_TRUE(seen.insert(*it->key).second);
        *it->value += 1000;
    }
    EXPECT_EQ(seen, inserted);
    EXPECT_EQ(*map.find(-300), 1000);

    auto end = map.end();
    ++end;  // advancing past the end changes nothing
    EXPECT_TRUE(end == map.end());
}

TEST(OpenMap, HeldEntryKeepsItsSlotWhileTheIteratorMoves) {
    OpenMap<int, int> map(10, 0.7f, 0x7FFFFFFF, 0);
    map.insert(1, 11);
    map.insert(2, 22);
    auto it = map.begin();
    auto held = it;  // shares the entry
    const int* heldKey = held->key;
    ++it;
    EXPECT_EQ(held->key, heldKey);
    EXPECT_NE(it->key, heldKey);
}

TEST(OpenMap, MoveAssignmentTakesTheTable) {
    OpenMap<unsigned int, unsigned char> member;
    member = OpenMap<unsigned int, unsigned char>(7, 0.7f, 0x7FFFFFFFu);
    EXPECT_EQ(member.slotCount(), 10u);
    EXPECT_TRUE(member.insert(3, 4));
    EXPECT_EQ(member.end().position(), 10u);
}

TEST(OpenSet, ContentSizeRules) {
    OpenSet<unsigned int> sizes(3, 0.7f, 0u);
    EXPECT_FALSE(sizes.insert(0));
    EXPECT_FALSE(sizes.contains(0));
    EXPECT_TRUE(sizes.insert(0xFFFFFFFFu));
    EXPECT_TRUE(sizes.insert(0x7FFFFFFFu));
    EXPECT_TRUE(sizes.insert(0x7FFFFFFFu));
    EXPECT_EQ(sizes.numEntries(), 2u);
    EXPECT_TRUE(sizes.contains(0xFFFFFFFFu));
    EXPECT_TRUE(sizes.contains(0x7FFFFFFFu));
    EXPECT_TRUE(sizes.insert(12));
    // Full: a new and a present size are refused, present ones are still found.
    EXPECT_FALSE(sizes.insert(13));
    EXPECT_FALSE(sizes.insert(12));
    EXPECT_TRUE(sizes.contains(12));
    EXPECT_FALSE(sizes.contains(13));
}

TEST(OpenSet, PlaceholdersContainNothing) {
    OpenSet<unsigned int> placeholder;
    EXPECT_FALSE(placeholder.contains(5));
    EXPECT_FALSE(placeholder.insert(5));
    OpenSet<unsigned int> empty(0, 0.7f, 0u);
    EXPECT_EQ(empty.slotCount(), 4u);
    EXPECT_FALSE(empty.insert(5));
    EXPECT_FALSE(empty.contains(5));
}

}  // namespace
