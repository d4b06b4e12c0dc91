#include "matching/IndexedWindows.h"

#include "index/DocIndexImpl.h"
#include "matching/WindowPass.h"

namespace docindex {

void forEachIndexedWindow(DocIndexImpl& handle, const uint16_t* text, uint32_t count,
                          const std::function<void(uint32_t position, uint32_t record)>& found) {
    const DocumentIndex& index = *handle.documentIndex;
    const std::vector<uint32_t>& numbers = index.documentNumbers();
    if (index.fingerprintMap().numEntries() == 0) {
        return;
    }
    DocIndexImpl::PassScratch scratch;
    fingerprintWindowsAt(handle.windowPass(scratch), text, count, [&](int fingerprint, uint32_t position) {
        const DocumentIndex::DocumentsPerHashOffsetPair* pair = index.fingerprintMap().find(fingerprint);
        if (pair == nullptr || pair->first > pair->last || pair->last >= numbers.size()) {
            return;
        }
        // A record holding the fingerprint k times appears k times in a row.
        for (uint32_t i = pair->first; i <= pair->last; ++i) {
            if (i == pair->first || numbers[i] != numbers[i - 1]) {
                found(position, numbers[i]);
            }
        }
    });
}

}  // namespace docindex
