// A partial-match query fed in chunks.
#ifndef VELBRIN_INTERFACE_PARTIAL_MATCH_STATE_H
#define VELBRIN_INTERFACE_PARTIAL_MATCH_STATE_H

#include <atomic>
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

    // Held by every call on the state. A state belongs to one caller at a
    // time: a debug build (NDEBUG not defined) marks it in use, and a second
    // Use meeting the mark aborts with a message on stderr. In a release
    // build it is empty and costs nothing.
    class Use {
    public:
#ifndef NDEBUG
        explicit Use(PartialMatchState& state);
        ~Use();
#else
        explicit Use(PartialMatchState&) {}
#endif
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
#ifndef NDEBUG
        PartialMatchState& state_;
#endif
    };
#ifndef NDEBUG
    std::atomic<bool> inUse{false};
#endif

private:
    void takeCarry(const uint16_t* text, uint32_t count) noexcept;
};

#endif
