/*
 * Turns the engine's list into the C record: the matches are sorted by falling score, copied into
 * a heap array and handed to the caller, who gives both allocations back through
 * DestroyDocumentConditionViolation_C.
 */
#include "interface/MatchList.h"

#include <algorithm>
#include <memory>

namespace docindex {

void ensureSorted(MatchList& list) {
    // The flag is trusted, so code that adds matches after a sort must clear it.
    if (list.sorted) {
        return;
    }
    std::sort(list.matches.begin(), list.matches.end(),
              [](const DocumentMatch& a, const DocumentMatch& b) { return a.score > b.score; });
    list.sorted = true;
}

DocumentConditionViolation* makeDocumentConditionViolation(MatchList& list) {
    ensureSorted(list);
    auto record = std::make_unique<DocumentConditionViolation>();
    record->count = static_cast<int32_t>(list.matches.size());
    // Value-initialised, so the padding bytes of every entry read as zero.
    std::unique_ptr<DocumentMatch[]> entries(new DocumentMatch[list.matches.size()]());
    // Copied field by field: assigning a whole entry could bring its padding along and undo the
    // zeroing.
    for (std::size_t i = 0; i < list.matches.size(); ++i) {
        entries[i].score = list.matches[i].score;
        entries[i].documentNumber = list.matches[i].documentNumber;
        entries[i].exact = list.matches[i].exact;
    }
    // Released only once nothing more can throw; until then a failure frees both allocations.
    record->matches = entries.release();
    return record.release();
}

DocumentConditionViolation* toRecord(MatchList list) {
    ensureSorted(list);
    if (list.matches.empty()) {
        return nullptr;
    }
    return makeDocumentConditionViolation(list);
}

}  // namespace docindex

extern "C" VELBRIN_API void DestroyDocumentConditionViolation_C(DocumentConditionViolation* record) {
    if (record == nullptr) {
        return;
    }
    delete[] record->matches;
    delete record;
}
