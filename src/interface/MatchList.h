// The engine's result list and its conversion into the C result record.
#ifndef VELBRIN_INTERFACE_MATCH_LIST_H
#define VELBRIN_INTERFACE_MATCH_LIST_H

#include <vector>

#include "VelbrinDynLib.h"

namespace docindex {

inline constexpr unsigned char kWholeContentScore = 200;

struct MatchList {
    std::vector<DocumentMatch> matches;
    bool sorted = false;
};

// Highest score first. Only the score is compared and the sort is not stable:
// the order of equal scores is not part of the contract.
void ensureSorted(MatchList& list);

// A new record owned by the caller; list must not be empty.
DocumentConditionViolation* makeDocumentConditionViolation(MatchList& list);

// What every C query export does with the engine's list: sort it, and hand it
// out as a record, or as null when it is empty.
DocumentConditionViolation* toRecord(MatchList list);

}  // namespace docindex

#endif
