// The beginning of an index file: the version number, seven header words and,
// for the salted version, the salt.
#ifndef VELBRIN_INDEX_INDEX_HEADER_H
#define VELBRIN_INDEX_INDEX_HEADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/IndexFormat.h"
#include "index/IndexReader.h"

namespace docindex {

struct IndexHeader {
    uint16_t windowLength = 0;
    // Header words 2 to 4 are carried, narrowed, and used by nothing.
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint8_t reserved3 = 0;
    uint32_t documentCount = 0;
    uint32_t fingerprintCapacity = 0;
    int32_t selectionThreshold = 0;
    std::shared_ptr<std::vector<unsigned char>> salt;

    IndexHeader() = default;
    // A salted header holds exactly kSaltLength bytes of salt.
    IndexHeader(const IndexHeader& fields, std::shared_ptr<std::vector<unsigned char>> salt);
};

IndexHeader readHeader(IndexReader& reader);
IndexHeader readSaltedHeader(IndexReader& reader);
std::string makeVersionMessage(uint32_t expected, uint32_t found);

}  // namespace docindex

#endif
