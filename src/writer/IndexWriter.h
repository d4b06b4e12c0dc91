// Writes index files that the library loads, unsalted or salted, in the
// format of index/IndexFormat.h. It belongs to the internal core: the shared
// library does not export it.
#ifndef VELBRIN_WRITER_INDEX_WRITER_H
#define VELBRIN_WRITER_INDEX_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "index/IndexFormat.h"
#include "base/TemporaryFile.h"

namespace docindex {

// The defaults, measured best on licence texts (docs/choosing-defaults.md):
// windows of 48 code units, about one window in 8 fingerprinted.
inline constexpr uint16_t kDefaultWindowLength = 48;
inline constexpr double kDefaultSampling = 8.0;

// The threshold that selects about one window in `sampling` (sampling >= 1):
// rolling hashes are spread over the whole signed 32-bit range.
int32_t thresholdForSampling(double sampling);
// The inverse: about one window in how many a threshold selects.
double samplingForThreshold(int32_t threshold);

struct IndexSettings {
    // N: code units per fingerprint window.
    uint16_t windowLength = kDefaultWindowLength;
    // T: a window is fingerprinted when its rolling hash is at most T.
    int32_t selectionThreshold = thresholdForSampling(kDefaultSampling);
    // Present for a salted (62054) index.
    std::optional<std::array<unsigned char, kSaltLength>> salt;
    // False writes an exact-match-only profile: no fingerprints, capacity 0.
    bool partialMatching = true;
    // A document's score is taken against the low 8 bits of its fingerprint
    // count, so lists are kept below 256: the windows with the lowest rolling
    // hashes are kept, which a text holding the same passage selects too.
    uint32_t maxFingerprintsPerDocument = 255;
};

// One selected window of a text: its fingerprint and the position of its
// first code unit.
struct SelectedWindow {
    int32_t fingerprint;
    uint32_t position;
};

// A text's selected windows as a record's limit ranks them: their
// fingerprints in window order, and the rolling hash of each (for an
// unsalted index, the fingerprint itself).
struct RankedWindows {
    std::vector<int32_t> fingerprints;
    std::vector<int32_t> hashes;
};

// What was written of an index file: its length and the MD5 of its bytes.
struct WrittenFile {
    uint64_t bytes = 0;
    std::array<unsigned char, kDigestLength> md5{};
};

struct WrittenDocument {
    uint32_t documentNumber = 0;
    uint32_t contentSize = 0;
    std::array<unsigned char, kDigestLength> digest{};
    std::vector<int32_t> fingerprints;
};

class IndexWriter {
public:
    explicit IndexWriter(IndexSettings settings);

    // A text document: the digest is the MD5 of its code units written high
    // byte first, the fingerprints come from the matcher's own window pass.
    const WrittenDocument& addText(uint32_t documentNumber, uint32_t contentSize, const uint16_t* text,
                                   std::size_t count);
    // A binary document: the digest is the MD5 of its bytes; no fingerprints.
    const WrittenDocument& addBinary(uint32_t documentNumber, const unsigned char* content, std::size_t length);
    // A document whose digest and fingerprints the caller made.
    const WrittenDocument& addDocument(WrittenDocument document);

    // The fingerprints the window pass selects in a text, in window order,
    // before any per-document limit.
    std::vector<int32_t> fingerprintsOf(const uint16_t* text, std::size_t count) const;
    // The selected windows of a text with their positions, in window order,
    // without fingerprints that an index cannot store (so without limit), in
    // place of what `windows` held (whose room is used again: a build selects
    // windows chunk after chunk into one buffer per thread).
    void selectedWindows(const uint16_t* text, std::size_t count, std::vector<SelectedWindow>& windows) const;
    // Appends the selected windows of a text (every one, the unstorable
    // fingerprint too) with their rolling hashes: what recordFingerprints
    // takes, gathered a piece of text at a time if need be.
    void rankWindows(const uint16_t* text, std::size_t count, RankedWindows& windows) const;
    // Leaves the `limit` windows with the lowest hashes (of equal ones, the
    // earlier), in window order; fewer are left as they are. The lowest of
    // the windows kept from each stretch of a text are those kept from the
    // whole, so a text may be cut down as it is gathered.
    static void keepLowest(RankedWindows& windows, std::size_t limit);
    // The fingerprints a text's one record holds, in window order: the
    // maxFingerprintsPerDocument windows with the lowest hashes, without the
    // unstorable fingerprint. What addText keeps.
    std::vector<int32_t> recordFingerprints(RankedWindows windows) const;

    // Distinct fingerprints over all documents: the header's capacity.
    // Counted once for the documents added so far, on up to `threads`
    // threads (safe to call from several threads).
    uint32_t fingerprintCapacity(std::size_t threads = 1) const;
    const IndexSettings& settings() const { return settings_; }
    const std::vector<WrittenDocument>& documents() const { return documents_; }
    // The documents' records, leaving the writer with none: for a caller
    // done with it that frees them where it likes.
    std::vector<WrittenDocument> takeDocuments();

    // Writes the whole index; throws std::runtime_error when the stream fails.
    void write(std::ostream& out) const;
    // Writes the whole index into a temporary file (not yet synced) and
    // returns the length and MD5 of what was written; throws std::runtime_error
    // naming the file's final path. With one thread everything is done on
    // the calling thread; with more, the index is digested on one thread and
    // written on another while the calling thread makes what follows.
    WrittenFile writeTo(TemporaryFile& file, std::size_t threads = 3) const;
    // The index written to a temporary file, synced and renamed into place,
    // and the folder synced: a failed write never leaves a half-written
    // index behind, and a crash leaves the old file or the new one.
    WrittenFile writeFile(const std::string& path) const;

private:
    class Pass;
    // The rolling hashes of the windows whose fingerprints are given, as
    // fingerprintsOf selected them in the same text.
    std::vector<int32_t> hashesOf(const uint16_t* text, std::size_t count,
                                  const std::vector<int32_t>& fingerprints) const;

    // The distinct fingerprints counted for the first `documents` documents;
    // a copy of the writer counts afresh.
    struct CapacityCache {
        CapacityCache() = default;
        CapacityCache(const CapacityCache&) {}
        CapacityCache& operator=(const CapacityCache&) { return *this; }
        std::mutex mutex;
        std::optional<std::pair<std::size_t, uint32_t>> counted;
    };

    IndexSettings settings_;
    std::vector<WrittenDocument> documents_;
    mutable CapacityCache capacity_;
};

}  // namespace docindex

#endif
