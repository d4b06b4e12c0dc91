// The index handle: the loaded tables of one index file and what matching
// derives from its header.
#ifndef VELBRIN_INDEX_DOC_INDEX_IMPL_H
#define VELBRIN_INDEX_DOC_INDEX_IMPL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocumentIndex.h"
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
    // Salted index only: the salt followed by one window, high bytes first (32 + 2N bytes).
    std::unique_ptr<unsigned char[]> saltedWindowBuffer;
    // Salted index only: one window, high bytes first (2N bytes).
    std::unique_ptr<unsigned char[]> windowBuffer;

    // Whole-content matching. Each returns a new, unsorted list.
    docindex::MatchList findExactMatches(const uint16_t* text, uint32_t count) const;
    docindex::MatchList findBinaryMatches(const unsigned char* content, uint32_t length) const;
    docindex::MatchList findMatchesByDigest(const std::vector<unsigned char>& digest) const;
    bool containsContentSize(uint32_t size) const;

    // Partial matching. On a salted index the window pass writes the scratch
    // buffers, so partial matches on one handle must not overlap.
    docindex::WindowPass windowPass();

    // Held by a partial match on this handle for as long as its window pass
    // may write the scratch buffers. A debug build (NDEBUG not defined) marks
    // a salted handle's buffers in use, and a second ScratchUse meeting the
    // mark aborts with a message on stderr: two partial matches overlapped.
    // The mark lives in the scratch allocation itself, behind the salted
    // window, so the handle is laid out as in a release build, where
    // ScratchUse is empty and costs nothing.
    class ScratchUse {
    public:
        explicit ScratchUse(DocIndexImpl& handle);
        ~ScratchUse();
        ScratchUse(const ScratchUse&) = delete;
        ScratchUse& operator=(const ScratchUse&) = delete;

    private:
#ifndef NDEBUG
        std::atomic<bool>* mark_;
#endif
    };
    void accumulateWindows(const uint16_t* text, uint32_t count, docindex::PartialMatchAccumulator* accumulator);
    docindex::MatchList collectPartialMatches(const docindex::PartialMatchAccumulator* accumulator) const;
    docindex::MatchList findPartialMatches(const uint16_t* text, uint32_t count, int32_t threshold);

private:
    void completeHandle();
#ifndef NDEBUG
    // Where the in-use mark sits in saltedWindowBuffer.
    std::size_t scratchMarkOffset() const;
#endif
};

#ifdef NDEBUG
inline DocIndexImpl::ScratchUse::ScratchUse(DocIndexImpl&) {}
inline DocIndexImpl::ScratchUse::~ScratchUse() {}
#endif

#endif
