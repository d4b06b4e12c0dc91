// Hashes of the open-addressing containers. Their values decide slot order,
// so they are fixed: changing one changes nothing a caller sees, but it would
// change the layout of every loaded table.
#ifndef VELBRIN_CONTAINERS_HASHING_H
#define VELBRIN_CONTAINERS_HASHING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docindex {

inline uint32_t rotateRight32(uint32_t value, unsigned bits) {
    return (value >> bits) | (value << (32u - bits));
}

// Mixes the four bytes pairwise. A key and its complement share a hash, as do
// all keys whose four bytes are equal; probing keeps them apart.
inline uint32_t hashKey32(uint32_t key) {
    return rotateRight32(key, 8) ^ rotateRight32(key, 16) ^ 0x7629CFC5u;
}

inline uint32_t hashBytes(const unsigned char* bytes, std::size_t length) {
    uint32_t h = 0;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= bytes[i] + (h << 6) + (h >> 2) + 0x9E3779B9u;
    }
    return h;
}

// Hash and equality per key type.
template <class K>
struct KeyTraits;

template <>
struct KeyTraits<int> {
    static uint32_t hash(int key) { return hashKey32(static_cast<uint32_t>(key)); }
    static bool equal(int a, int b) { return a == b; }
};

template <>
struct KeyTraits<unsigned int> {
    static uint32_t hash(unsigned int key) { return hashKey32(key); }
    static bool equal(unsigned int a, unsigned int b) { return a == b; }
};

template <>
struct KeyTraits<std::vector<unsigned char>> {
    static uint32_t hash(const std::vector<unsigned char>& key) { return hashBytes(key.data(), key.size()); }
    // operator== compares the lengths before any byte.
    static bool equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) { return a == b; }
};

}  // namespace docindex

#endif
