#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "containers/Hashing.h"
#include "containers/OpenMap.h"
#include "containers/OpenSet.h"

using docindex::hashBytes;
using docindex::hashKey32;
using docindex::OpenMap;
using docindex::OpenSet;
using docindex::slotCountFor;

namespace {

std::vector<unsigned char> bytesOf(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST(Hashing, WorkedExamples) {
    EXPECT_EQ(hashKey32(0), 0x7629CFC5u);
    EXPECT_EQ(hashKey32(1), 0x7728CFC5u);
    EXPECT_EQ(hashKey32(0x12345678u), 0x5843E9A7u);
    EXPECT_EQ(hashBytes(nullptr, 0), 0u);
    EXPECT_EQ(hashBytes(bytesOf("a").data(), 1), 0x9E377A1Au);
    EXPECT_EQ(hashBytes(bytesOf("abc").data(), 3), 0xFB515711u);
}

TEST(Hashing, ComplementsAndEqualBytesCollide) {
    for (const uint32_t k : {0x00000000u, 0x01010101u, 0xFFFFFFFFu, 0x7F7F7F7Fu}) {
        EXPECT_EQ(hashKey32(k), 0x7629CFC5u) << std::hex << k;
    }
    for (const uint32_t k : {1u, 0x12345678u, 0x7FFFFFFFu}) {
        EXPECT_EQ(hashKey32(k), hashKey32(~k)) << std::hex << k;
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
    // All these hash to 0x7629CFC5; with 6 slots their home is slot 0x7629CFC5 % 6 = 5, the last.
    OpenMap<unsigned int, int> map(5, 0.75f, 0x7FFFFFFFu);
    ASSERT_EQ(map.slotCount(), 6u);
    ASSERT_EQ(hashKey32(0) % 6, 5u);
    const unsigned int keys[] = {0u, 0x01010101u, 0xFFFFFFFFu, 0x02020202u};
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
    EXPECT_EQ(walked, (std::vector<unsigned int>{0x01010101u, 0xFFFFFFFFu, 0x02020202u, 0u}));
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
