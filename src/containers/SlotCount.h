#ifndef VELBRIN_CONTAINERS_SLOT_COUNT_H
#define VELBRIN_CONTAINERS_SLOT_COUNT_H

#include <cstdint>
#include <stdexcept>

namespace docindex {

// Slots for maxEntries entries at loadFactor: the load factor is capped at
// 0.75 and the quotient, taken in double precision on the single-precision
// factor, is truncated (so 70,000,000 at 0.7f gives 100,000,001 slots).
// A table needs at least one free slot for every probe to end; a count that
// does not fit in 32 bits cannot promise that and is refused.
inline uint32_t slotCountFor(uint32_t maxEntries, float loadFactor) {
    if (loadFactor > 0.75f) {
        loadFactor = 0.75f;
    }
    const double quotient = static_cast<double>(maxEntries) / static_cast<double>(loadFactor);
    if (!(quotient < 4294967296.0)) {
        throw std::length_error("open-addressing table too large: slot count does not fit in 32 bits");
    }
    uint32_t slots = static_cast<uint32_t>(quotient);
    if (slots < 4) {
        slots = 4;
    }
    if (slots <= maxEntries) {
        throw std::length_error("open-addressing table too large: no free slot would remain");
    }
    return slots;
}

}  // namespace docindex

#endif
