// Every allocation a C call makes may fail: the call must answer null, false
// or a status, never let std::bad_alloc out, and leak nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include "VelbrinDynLib.h"
#include "support/IndexBytes.h"

// The replacements below hand out malloc's memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// The allocation that fails, counted from when it is armed; 0 disarms.
std::atomic<long> allocationsUntilFailure{0};
// Which allocation the current run fails; armNow() starts counting.
long failingAllocation = 0;
void armNow() { allocationsUntilFailure = failingAllocation; }
}  // namespace

void* operator new(std::size_t size) {
    if (allocationsUntilFailure.load() > 0 && --allocationsUntilFailure == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testsupport::fromHex;

// Version 62053, N = 3, one document (5, size 6, MD5 of "abc" as UTF-16BE),
// capacity 4, T = 0x7FFFFFFF, fingerprints 96354 ("abc") and 97347 ("bcd").
const char* const kIndex =
    "00 00 F2 65 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 04 7F FF FF FF"
    "00 00 00 05 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00"
    "FC 48 46 4A 25 59 EE 60 4B E7 03 82 C3 9C 66 87 00 00 00 02 00 01 78 62 00 01 7C 43";

const uint16_t kAbcd[] = {'a', 'b', 'c', 'd'};

// Runs `call` with the k-th allocation after its armNow() failing, for
// k = 1, 2, ... until a run makes no failing allocation; `call` says whether
// its answer was sound.
template <class Call>
void failEachAllocationOf(const char* what, Call call) {
    for (long k = 1; k < 1000; ++k) {
        failingAllocation = k;
        const bool sound = call();
        const bool failed = allocationsUntilFailure.load() == 0;
        allocationsUntilFailure = 0;
        EXPECT_TRUE(sound) << what << " with allocation " << k << " failing";
        if (!failed) {
            return;
        }
    }
    ADD_FAILURE() << what << " kept allocating";
}

TEST(AllocationFailure, CreationReportsAStatus) {
    failEachAllocationOf("CreateDocIndexImplFromStream", [] {
        std::istringstream stream(fromHex(kIndex));
        int32_t status = 99;
        armNow();
        DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, &status);
        const bool sound = handle != nullptr ? status == DOCINDEX_STATUS_OK
                                             : status == DOCINDEX_STATUS_INTERNAL_ERROR;
        DestroyDocIndexImpl(&handle);
        return sound;
    });
}

// A null answer is sound (the query could not complete); a record must be whole.
bool releaseIfWhole(DocumentConditionViolation* record) {
    if (record == nullptr) {
        return true;
    }
    const bool whole = record->count == 1 && record->matches[0].documentNumber == 5;
    DestroyDocumentConditionViolation_C(record);
    return whole;
}

TEST(AllocationFailure, QueriesAnswerNullAndLeakNothing) {
    std::istringstream stream(fromHex(kIndex));
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
    ASSERT_NE(handle, nullptr);
    const std::vector<unsigned char> digest = {0xFC, 0x48, 0x46, 0x4A, 0x25, 0x59, 0xEE, 0x60,
                                               0x4B, 0xE7, 0x03, 0x82, 0xC3, 0x9C, 0x66, 0x87};
    const unsigned char bytes[] = {0, 'a', 0, 'b', 0, 'c'};
    failEachAllocationOf("findExactDocMatches", [&] {
        armNow();
        return releaseIfWhole(findExactDocMatches(handle, kAbcd, 3));
    });
    failEachAllocationOf("findDocMatchesByMD5", [&] {
        armNow();
        return releaseIfWhole(findDocMatchesByMD5(handle, &digest));
    });
    failEachAllocationOf("findBinaryDocMatches", [&] {
        armNow();
        // The limit is 0: the empty message, which is not registered.
        return findBinaryDocMatches(handle, bytes, 6) == nullptr;
    });
    failEachAllocationOf("findPartialDocMatches", [&] {
        armNow();
        return releaseIfWhole(findPartialDocMatches(handle, kAbcd, 4, 50));
    });
    DestroyDocIndexImpl(&handle);
}

TEST(AllocationFailure, StreamingStaysUsable) {
    std::istringstream stream(fromHex(kIndex));
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
    ASSERT_NE(handle, nullptr);
    failEachAllocationOf("initializePartialDocMatches", [&] {
        armNow();
        PartialMatchState* state = initializePartialDocMatches(handle, 50, 8);
        disposeState(state);
        return true;
    });
    PartialMatchState* state = initializePartialDocMatches(handle, 50, 8);
    ASSERT_NE(state, nullptr);
    failEachAllocationOf("updatePartialDocMatches", [&] {
        armNow();
        updatePartialDocMatches(state, kAbcd, 4);
        return true;
    });
    failEachAllocationOf("finalizePartialDocMatches", [&] {
        armNow();
        return releaseIfWhole(finalizePartialDocMatches(state));
    });
    // After all that the state still answers.
    DocumentConditionViolation* record = finalizePartialDocMatches(state);
    EXPECT_TRUE(releaseIfWhole(record));
    disposeState(state);
    DestroyDocIndexImpl(&handle);
}

}  // namespace
