// Whether a manifest's documents are those of the index they are opened
// with: as many records, each document's content digest on its own record,
// each section's record digest on the section's, and the sections' bounds
// in the order a build writes them. The index itself knows only record
// numbers, digests and content sizes, so that is what is compared.
#ifndef VELBRIN_CATALOG_MANIFEST_CHECK_H
#define VELBRIN_CATALOG_MANIFEST_CHECK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Manifest.h"
#include "matching/TextDigest.h"

namespace docindex::pipeline {

// The 16 bytes a manifest writes as 32 hex digits; throws std::runtime_error
// for anything else.
Md5Digest digestOfHex(const std::string& hex);

// The record digest of a long document's section: derived from its
// document's digest and its own number, so it is unique and no content can
// be expected to have it.
Md5Digest sectionDigestOf(const Md5Digest& documentDigest, uint32_t number);

// Each record a manifest's document stands for, with the digest the index
// holds for it: the document's own (section -1), then its sections' in order.
void forEachRecordOf(const ManifestDocument& document, const Md5Digest& digest,
                     const std::function<void(uint32_t number, const Md5Digest& digest, int section)>& each);

// A record the documents stand for, with the digest the index must hold
// for it under its number.
struct ExpectedRecord {
    uint32_t number;
    Md5Digest digest;
    uint32_t document;  // index into the documents
    int32_t section;    // -1 for the document's own record
};

// Every record of the documents (read with their contents' size and MD5),
// in their order, each document's own before its sections'; what needs no
// index, made before it is there. Throws std::runtime_error for a document
// that records no size or MD5, or a digest that is not one.
std::vector<ExpectedRecord> expectedRecordsOf(const std::vector<ManifestDocument>& documents);

// What of an index a manifest's documents are checked against.
class IndexRecords {
public:
    virtual ~IndexRecords() = default;
    virtual uint32_t count() const = 0;
    // The record whose digest this is (a build gives no two records one).
    virtual std::optional<uint32_t> numberOf(const Md5Digest& digest) const = 0;
    // Whether some record has this content size.
    virtual bool holdsSize(uint64_t bytes) const = 0;
};

// Why the documents are not those of the index, or "" when they agree:
// `expected` is what expectedRecordsOf made of them. The first
// disagreement is told, in the manifest's order.
std::string disagreementOf(const std::vector<ManifestDocument>& documents, const std::vector<ExpectedRecord>& expected,
                           const IndexRecords& index);

// What an error about a manifest that does not fit its index ends with.
std::string manifestChoiceHint();

}  // namespace docindex::pipeline

#endif
