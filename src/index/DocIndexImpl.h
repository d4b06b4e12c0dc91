// The index handle: the loaded tables of one index file and what matching
// derives from its header.
#ifndef VELBRIN_INDEX_DOC_INDEX_IMPL_H
#define VELBRIN_INDEX_DOC_INDEX_IMPL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocumentIndex.h"
#include "index/IndexFormat.h"
#include "interface/MatchList.h"
#include "matching/WindowPass.h"

namespace docindex {
class PartialMatchAccumulator;

// Reads a whole index (version number, header, records) from the stream's
// current position. Throws IOException or WrongVersionException; other
// failures pass through. The tuning changes how the tables are filled, never
// what they hold.
std::unique_ptr<DocumentIndex> readDocumentIndex(std::istream& stream, const LoadTuning& tuning = LoadTuning());
void readDocumentRecords(IndexReader& reader, DocumentIndex& index, uint32_t count);
}  // namespace docindex

struct DocIndexImpl {
    // Both constructors build the handle whole or throw: IOException,
    // WrongVersionException, std::runtime_error("Unknown error while reading
    // from the stream") for anything else met while reading, or
    // std::bad_alloc from completing the handle.
    DocIndexImpl(uint32_t binaryLimit, const std::string& indexPath);
    DocIndexImpl(uint32_t binaryLimit, std::istream* stream);
    DocIndexImpl(const DocIndexImpl&) = delete;
    DocIndexImpl& operator=(const DocIndexImpl&) = delete;

    // 31^(N-1) modulo 2^32: the weight of the code unit leaving a window.
    uint32_t windowMultiplier = 1;
    uint32_t windowLength = 0;
    uint32_t binaryLimit;
    std::unique_ptr<docindex::DocumentIndex> documentIndex;
    uint8_t salted = 0;
    // Salted index only: the salt every selected window is hashed with.
    std::array<unsigned char, docindex::kSaltLength> salt{};

    // Whole-content matching. Each returns a new, unsorted list.
    docindex::MatchList findExactMatches(const uint16_t* text, uint32_t count) const;
    docindex::MatchList findBinaryMatches(const unsigned char* content, uint32_t length) const;
    docindex::MatchList findMatchesByDigest(const std::vector<unsigned char>& digest) const;
    bool containsContentSize(uint32_t size) const;

    // Partial matching. A salted window pass writes buffers of its own,
    // which the call running it makes (PassScratch), so nothing of the
    // handle is written: partial matches on one handle, salted or not, may
    // run at the same time.
    struct PassScratch {
        // The salt followed by one window, high bytes first (32 + 2N bytes).
        std::unique_ptr<unsigned char[]> saltedWindow;
        // One window, high bytes first (2N bytes).
        std::unique_ptr<unsigned char[]> window;
    };
    docindex::WindowPass windowPass(PassScratch& scratch) const;

    void accumulateWindows(const uint16_t* text, uint32_t count, docindex::PartialMatchAccumulator* accumulator) const;
    docindex::MatchList collectPartialMatches(const docindex::PartialMatchAccumulator* accumulator) const;
    docindex::MatchList findPartialMatches(const uint16_t* text, uint32_t count, int32_t threshold) const;

private:
    void completeHandle();
};

#endif
