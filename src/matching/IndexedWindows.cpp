/*
 * Looks up each selected window of a text in the index and passes its position and the distinct
 * records holding it to a callback.
 */
#include "matching/IndexedWindows.h"

#include "index/DocIndexImpl.h"
#include "matching/WindowPass.h"

namespace docindex {

void forEachIndexedWindow(DocIndexImpl& handle, const uint16_t* text, uint32_t count,
                          const std::function<void(uint32_t position, uint32_t record)>& found) {
    const DocumentIndex& index = *handle.documentIndex;
    const std::vector<uint32_t>& numbers = index.documentNumbers();
    // With no fingerprints indexed no window can match, so the pass is skipped.
    if (index.fingerprintMap().numEntries() == 0) {
        return;
    }
    DocIndexImpl::PassScratch scratch;
    fingerprintWindowsAt(handle.windowPass(scratch), text, count, [&](int fingerprint, uint32_t position) {
        const DocumentIndex::DocumentStretch stretch = index.stretchOf(fingerprint);
        // An empty stretch, or one reaching past the list, reports nothing.
        if (stretch.begin >= stretch.end || stretch.end > numbers.size()) {
            return;
        }
        // A record holding the fingerprint k times appears k times in a row.
        for (uint32_t i = stretch.begin; i < stretch.end; ++i) {
            // Numbers 4, 4, 7 report 4 and 7; the first test keeps i - 1 inside the stretch.
            if (i == stretch.begin || numbers[i] != numbers[i - 1]) {
                found(position, numbers[i]);
            }
        }
    });
}

}  // namespace docindex
