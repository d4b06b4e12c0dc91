// A partial-match query fed in chunks.
#ifndef VELBRIN_INTERFACE_PARTIAL_MATCH_STATE_H
#define VELBRIN_INTERFACE_PARTIAL_MATCH_STATE_H

#include <cstdint>
#include <memory>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "matching/PartialMatchAccumulator.h"

// Windows that straddle two chunks are formed from the last N - 1 code units
// of the previous chunk (the carry) and the first N - 1 of the next. Only
// those are joined, in workBuffer; the rest of a chunk is run where it lies,
// so a chunk of any length is taken without copying it.
struct PartialMatchState {
    PartialMatchState(DocIndexImpl* handle, int32_t threshold);

    // Joins the carry with the head of a chunk: 2 * (N - 1) code units.
    std::unique_ptr<uint16_t[]> workBuffer;
    // The last carryLength code units of the most recent chunk longer than that.
    std::unique_ptr<uint16_t[]> carry;
    uint32_t carryLength;
    bool hasCarry = false;
    DocIndexImpl* handle;
    std::unique_ptr<docindex::PartialMatchAccumulator> accumulator;

    void update(const uint16_t* text, uint32_t count);

private:
    void takeCarry(const uint16_t* text, uint32_t count) noexcept;
};

#endif
