// Whole-content questions from C: exact text, binary content, a caller's
// digest, content sizes, and whether the profile is exact-match only.
#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "interface/Boundary.h"
#include "interface/MatchList.h"

using docindex::answerOr;
using docindex::toRecord;

// Answers whole-content questions for C callers by checking the pointers and then asking the
// handle. The find exports pass the engine's list through toRecord inside answerOr, so null stands
// alike for a null argument, no match and an exception. A record that is not null belongs to the
// caller and is released with DestroyDocumentConditionViolation_C.
extern "C" VELBRIN_API DocumentConditionViolation* findExactDocMatches(const DocIndexImpl* handle,
                                                                       const uint16_t* text, uint32_t count) {
    if (handle == nullptr || text == nullptr) {
        return nullptr;
    }
    return answerOr<DocumentConditionViolation*>(nullptr,
                                                 [&] { return toRecord(handle->findExactMatches(text, count)); });
}

extern "C" VELBRIN_API DocumentConditionViolation* findBinaryDocMatches(const DocIndexImpl* handle,
                                                                        const unsigned char* content,
                                                                        uint32_t length) {
    // Null content is answered with null even for length 0; empty content reaches the engine only
    // with a non-null pointer.
    if (handle == nullptr || content == nullptr) {
        return nullptr;
    }
    return answerOr<DocumentConditionViolation*>(nullptr,
                                                 [&] { return toRecord(handle->findBinaryMatches(content, length)); });
}

extern "C" VELBRIN_API DocumentConditionViolation* findDocMatchesByMD5(const DocIndexImpl* handle,
                                                                       const std::vector<unsigned char>* digest) {
    if (handle == nullptr || digest == nullptr) {
        return nullptr;
    }
    return answerOr<DocumentConditionViolation*>(nullptr,
                                                 [&] { return toRecord(handle->findMatchesByDigest(*digest)); });
}

extern "C" VELBRIN_API bool doesContentSizeExist(const DocIndexImpl* handle, int32_t size) {
    if (handle == nullptr) {
        return false;
    }
    // The cast keeps the bits, so a size of -1 is looked up as 4294967295.
    return handle->containsContentSize(static_cast<uint32_t>(size));
}

extern "C" VELBRIN_API bool isProfileExactMatchOnly(const DocIndexImpl* handle) {
    if (handle == nullptr) {
        return false;
    }
    // The same test as exactMatchOnly in statisticsOf. False is also the answer for a null handle,
    // so it does not prove that partial-match data exists.
    return handle->documentIndex->fingerprintCapacity() == 0;
}
