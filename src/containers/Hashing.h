// Hashes of the open-addressing containers. A table takes a slot from the
// high bits of a key's hash (see homeSlotOf), so every bit of a key must reach
// the high bits: fingerprints differ anywhere in their 32 bits, document
// numbers and content sizes mostly in their low bits. Slot order is internal:
// no answer depends on where a key sits.
#ifndef VELBRIN_CONTAINERS_HASHING_H
#define VELBRIN_CONTAINERS_HASHING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace docindex {

// A multiply-xorshift finaliser: a bijection on 32 bits in which each input
// bit flips each output bit with a probability close to one half, so keys
// that differ only in a few low bits (consecutive document numbers) or only in
// their high bits spread over the whole table.
inline uint32_t mixKey32(uint32_t key) {
    key ^= key >> 16;
    key *= 0x7FEB352Du;
    key ^= key >> 15;
    key *= 0x846CA68Bu;
    key ^= key >> 16;
    return key;
}

inline uint32_t hashBytes(const unsigned char* bytes, std::size_t length) {
    uint32_t h = 0;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= bytes[i] + (h << 6) + (h >> 2) + 0x9E3779B9u;
    }
    return h;
}

// The slot in [0, slotCount) that a hash maps to: the high 32 bits of
// hash * slotCount. Monotonic in the hash, no division, and exact for any
// slot count (the table need not be a power of two).
inline uint32_t homeSlotOf(uint32_t hash, uint32_t slotCount) {
    return static_cast<uint32_t>((static_cast<uint64_t>(hash) * slotCount) >> 32);
}

// Hash and equality per key type.
template <class K>
struct KeyTraits;

template <>
struct KeyTraits<int> {
    static uint32_t hash(int key) { return mixKey32(static_cast<uint32_t>(key)); }
    static bool equal(int a, int b) { return a == b; }
};

template <>
struct KeyTraits<unsigned int> {
    static uint32_t hash(unsigned int key) { return mixKey32(key); }
    static bool equal(unsigned int a, unsigned int b) { return a == b; }
};

template <>
struct KeyTraits<std::vector<unsigned char>> {
    // The byte hash leaves its last bytes in the low bits only; the finaliser
    // carries them to the high bits that choose the slot.
    static uint32_t hash(const std::vector<unsigned char>& key) { return mixKey32(hashBytes(key.data(), key.size())); }
    // operator== compares the lengths before any byte.
    static bool equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) { return a == b; }
};

// A 16-byte key (a digest) held in the slot itself, so a probe compares it
// without following a pointer. The default key, absent, marks a free slot. A
// byte string converts to a key implicitly, so a table of these answers
// find() for a caller's bytes; a string of any other length converts to the
// absent key, which is neither stored nor found.
struct Bytes16Key {
    std::array<unsigned char, 16> bytes{};
    bool present = false;

    Bytes16Key() = default;
    explicit Bytes16Key(const std::array<unsigned char, 16>& from) : bytes(from), present(true) {}
    // NOLINTNEXTLINE(google-explicit-constructor): the conversion is the point.
    Bytes16Key(const std::vector<unsigned char>& from) {
        if (from.size() == bytes.size()) {
            std::memcpy(bytes.data(), from.data(), bytes.size());
            present = true;
        }
    }
};

template <>
struct KeyTraits<Bytes16Key> {
    static uint32_t hash(const Bytes16Key& key) {
        uint32_t words[4];
        std::memcpy(words, key.bytes.data(), sizeof words);
        return mixKey32(words[0] ^ mixKey32(words[1] ^ mixKey32(words[2] ^ mixKey32(words[3]))));
    }
    static bool equal(const Bytes16Key& a, const Bytes16Key& b) {
        return a.present == b.present && std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0;
    }
};

}  // namespace docindex

#endif
