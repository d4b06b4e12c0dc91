// Which index file a manifest (or a shard set, for each shard) describes: its
// length and the MD5 of its bytes, as recorded when it was written and as
// found on disk when it is opened.
#ifndef VELBRIN_CATALOG_INDEX_FILE_IDENTITY_H
#define VELBRIN_CATALOG_INDEX_FILE_IDENTITY_H

#include <array>
#include <cstdint>
#include <string>

#include "index/IndexFormat.h"
#include "writer/IndexWriter.h"

namespace docindex::pipeline {

struct IndexFileIdentity {
    uint64_t bytes = 0;
    std::array<unsigned char, kDigestLength> md5{};
};

// The identity of the file the writer wrote.
inline IndexFileIdentity identityOf(const WrittenFile& written) { return {written.bytes, written.md5}; }

// The identity of an index file as it is on disk.
IndexFileIdentity identityOfFile(const std::string& path);
std::string hexOf(const IndexFileIdentity& identity);

}  // namespace docindex::pipeline

#endif
