// Partial matching from C: one-shot, or streamed chunk by chunk.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "interface/Boundary.h"
#include "interface/MatchList.h"
#include "interface/PartialMatchState.h"

using docindex::answerOr;
using docindex::toRecord;

PartialMatchState::PartialMatchState(DocIndexImpl* owner, int32_t threshold)
    : workBuffer(new uint16_t[2 * static_cast<std::size_t>(owner->windowLength - 1)]),
      carry(new uint16_t[owner->windowLength - 1]),
      carryLength(owner->windowLength - 1),
      handle(owner),
      accumulator(std::make_unique<docindex::PartialMatchAccumulator>(threshold)) {}

#ifndef NDEBUG
PartialMatchState::Use::Use(PartialMatchState& state) : state_(state) {
    if (state_.inUse.exchange(true, std::memory_order_acquire)) {
        std::fputs(
            "VelbrinDynLib: two calls overlapped on one partial-match state; a state belongs to one caller at a "
            "time (see VelbrinDynLib.h)\n",
            stderr);
        std::abort();
    }
}

PartialMatchState::Use::~Use() { state_.inUse.store(false, std::memory_order_release); }
#endif

void PartialMatchState::update(const uint16_t* text, uint32_t count) {
    const Use self(*this);
    try {
        if (hasCarry) {
            // Windows that start in the carry: it and at most carryLength code units of the chunk.
            const uint32_t head = std::min(count, carryLength);
            std::memcpy(workBuffer.get(), carry.get(), carryLength * sizeof(uint16_t));
            std::memcpy(workBuffer.get() + carryLength, text, head * sizeof(uint16_t));
            handle->accumulateWindows(workBuffer.get(), carryLength + head, accumulator.get());
        }
        // Windows that lie wholly inside the chunk, in place.
        handle->accumulateWindows(text, count, accumulator.get());
    } catch (...) {
        // Only an allocation in the accumulator can fail, and its maps stay
        // whole. The credits of this chunk may be incomplete, but the carry
        // still moves on, so later chunks form the windows of the text.
        takeCarry(text, count);
        throw;
    }
    takeCarry(text, count);
}

void PartialMatchState::takeCarry(const uint16_t* text, uint32_t count) noexcept {
    if (count > carryLength) {
        std::memcpy(carry.get(), text + (count - carryLength), carryLength * sizeof(uint16_t));
        hasCarry = true;
    }
}

extern "C" VELBRIN_API DocumentConditionViolation* findPartialDocMatches(DocIndexImpl* handle, const uint16_t* text,
                                                                         uint32_t count, int32_t threshold) {
    if (handle == nullptr || text == nullptr) {
        return nullptr;
    }
    return answerOr<DocumentConditionViolation*>(
        nullptr, [&] { return toRecord(handle->findPartialMatches(text, count, threshold)); });
}

extern "C" VELBRIN_API PartialMatchState* initializePartialDocMatches(DocIndexImpl* handle, int32_t threshold,
                                                                      uint32_t capacity) {
    // capacity was meant to size the work buffer for the longest chunk. The
    // buffer here only ever joins the carry with a chunk's first N - 1 code
    // units, so chunks of any length are taken whatever capacity says.
    (void)capacity;
    // A window length of 0 forms no window and leaves no carry length to size by.
    if (handle == nullptr || handle->windowLength == 0) {
        return nullptr;
    }
    return answerOr<PartialMatchState*>(nullptr, [&] { return new PartialMatchState(handle, threshold); });
}

extern "C" VELBRIN_API void updatePartialDocMatches(PartialMatchState* state, const uint16_t* text,
                                                    uint32_t count) {
    if (state == nullptr || text == nullptr) {
        return;
    }
    docindex::runGuarded([&] { state->update(text, count); });
}

extern "C" VELBRIN_API DocumentConditionViolation* finalizePartialDocMatches(PartialMatchState* state) {
    if (state == nullptr) {
        return nullptr;
    }
    return answerOr<DocumentConditionViolation*>(nullptr, [&] {
        const PartialMatchState::Use self(*state);
        return toRecord(state->handle->collectPartialMatches(state->accumulator.get()));
    });
}

extern "C" VELBRIN_API void disposeState(PartialMatchState* state) {
    delete state;
}
