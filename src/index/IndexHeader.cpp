/*
 * Reads the seven words of an index header from the reader's current position, so the version word
 * must be consumed first. A salted header is read the same way, then its salt, and both are joined
 * by the checking constructor. A short read throws before any header is returned.
 */
#include "index/IndexHeader.h"

#include <sstream>
#include <stdexcept>

namespace docindex {

IndexHeader::IndexHeader(const IndexHeader& fields, std::shared_ptr<std::vector<unsigned char>> saltBytes)
    : IndexHeader(fields) {
    // The delegated constructor has already copied every field, including any salt in the source;
    // only a vector of the right size replaces it, shared rather than copied.
    if (!saltBytes || saltBytes->size() != kSaltLength) {
        std::ostringstream message;
        message << "Programming error, salt must be " << kSaltLength << " bytes long.";
        throw std::runtime_error(message.str());
    }
    salt = std::move(saltBytes);
}

IndexHeader readHeader(IndexReader& reader) {
    IndexHeader header;
    // Each field takes a whole word, and narrowing keeps the low bits: 65537 becomes 1.
    header.windowLength = static_cast<uint16_t>(readUInt32(reader));
    header.reserved1 = static_cast<uint16_t>(readUInt32(reader));
    header.reserved2 = static_cast<uint16_t>(readUInt32(reader));
    header.reserved3 = static_cast<uint8_t>(readUInt32(reader));
    header.documentCount = readUInt32(reader);
    header.fingerprintCapacity = readUInt32(reader);
    header.selectionThreshold = static_cast<int32_t>(readUInt32(reader));
    return header;
}

IndexHeader readSaltedHeader(IndexReader& reader) {
    const IndexHeader fields = readHeader(reader);
    auto salt = std::make_shared<std::vector<unsigned char>>(kSaltLength);
    readBytes(reader, salt->data(), kSaltLength);
    return IndexHeader(fields, std::move(salt));
}

std::string makeVersionMessage(uint32_t expected, uint32_t found) {
    std::ostringstream message;
    message << "Magic number mismatch in document index file, expected [" << expected << "] but found [" << found
            << "]. The document profile should be re-indexed.";
    return message.str();
}

}  // namespace docindex
