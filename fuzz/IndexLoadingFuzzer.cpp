// Any byte string as an index: loading must fail cleanly or give a handle
// that answers every query without fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    int32_t status = 0;
    DocIndexImpl* handle = CreateDocIndexImplFromStream(64, &stream, &status);
    if (handle == nullptr) {
        return 0;
    }
    // Query with the input's own tail, which may hold a fingerprinted window.
    std::vector<uint16_t> text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    }
    for (const auto* result : {findExactDocMatches(handle, text.data(), static_cast<uint32_t>(text.size())),
                               findBinaryDocMatches(handle, data, static_cast<uint32_t>(size)),
                               findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), 0)}) {
        if (result != nullptr) {
            DestroyDocumentConditionViolation_C(const_cast<DocumentConditionViolation*>(result));
        }
    }
    if (PartialMatchState* state = initializePartialDocMatches(handle, 0, 0)) {
        const uint32_t half = static_cast<uint32_t>(text.size() / 2);
        updatePartialDocMatches(state, text.data(), half);
        updatePartialDocMatches(state, text.data() + half, static_cast<uint32_t>(text.size()) - half);
        if (DocumentConditionViolation* result = finalizePartialDocMatches(state)) {
            DestroyDocumentConditionViolation_C(result);
        }
        disposeState(state);
    }
    doesContentSizeExist(handle, static_cast<int32_t>(size));
    isProfileExactMatchOnly(handle);
    DestroyDocIndexImpl(&handle);
    return 0;
}
