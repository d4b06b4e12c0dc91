#include "index/DocumentRecord.h"

namespace docindex {

void readDocumentRecord(IndexReader& reader, DocumentRecord& record) {
    const uint32_t documentNumber = readUInt32(reader);
    const uint32_t contentSize = readUInt32(reader);
    readUInt32(reader);  // record word 3, not kept
    readUInt32(reader);  // record word 4, not kept
    const uint32_t fallbackSize = readUInt32(reader);
    readBytes(reader, record.digest.data(), kDigestLength);
    const uint32_t count = readUInt32(reader);

    record.documentNumber = documentNumber;
    record.contentSize = contentSize != 0 ? contentSize : fallbackSize;
    record.fingerprintCount = static_cast<uint8_t>(count);
    record.fingerprints.clear();
    readUInt32Sequence(reader, count, record.fingerprints);
}

}  // namespace docindex
