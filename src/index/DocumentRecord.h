// One document's record as read from the file.
#ifndef VELBRIN_INDEX_DOCUMENT_RECORD_H
#define VELBRIN_INDEX_DOCUMENT_RECORD_H

#include <array>
#include <cstdint>
#include <vector>

#include "index/IndexFormat.h"
#include "index/IndexReader.h"

namespace docindex {

struct DocumentRecord {
    uint32_t documentNumber = 0;
    // The content size, or the fallback size where the content size is 0.
    uint32_t contentSize = 0;
    std::array<unsigned char, kDigestLength> digest{};
    // The low 8 bits of the number of fingerprints: the denominator of scores.
    uint8_t fingerprintCount = 0;
    std::vector<uint32_t> fingerprints;
};

// Reads the next record into `record`, reusing its fingerprint storage.
void readDocumentRecord(IndexReader& reader, DocumentRecord& record);

}  // namespace docindex

#endif
