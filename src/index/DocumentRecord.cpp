#include "index/DocumentRecord.h"

#include <algorithm>

namespace docindex {

void readDocumentRecord(IndexReader& reader, DocumentRecord& record) {
    // The fixed part in one read: five words, the digest, the fingerprint count.
    unsigned char fixed[kMinimumRecordLength];
    readBytes(reader, fixed, kMinimumRecordLength);
    const uint32_t documentNumber = loadBigEndian32(fixed);
    const uint32_t contentSize = loadBigEndian32(fixed + kWordLength);
    // Record words 3 and 4 are not kept.
    const uint32_t fallbackSize = loadBigEndian32(fixed + 4 * kWordLength);
    std::copy(fixed + 5 * kWordLength, fixed + 5 * kWordLength + kDigestLength, record.digest.begin());
    const uint32_t count = loadBigEndian32(fixed + 5 * kWordLength + kDigestLength);

    record.documentNumber = documentNumber;
    record.contentSize = contentSize != 0 ? contentSize : fallbackSize;
    record.fingerprintCount = static_cast<uint8_t>(count);
    record.fingerprints.clear();
    readUInt32Sequence(reader, count, record.fingerprints);
}

}  // namespace docindex
