// Whole-content matching: a content matches a document when its MD5 equals
// the digest the index stores for it.
#include <algorithm>

#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "matching/CodeUnits.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"

using docindex::MatchList;

namespace docindex {

// The digest map is keyed by what the records carry: the MD5 of the content.
static_assert(kMd5Length == kDigestLength, "records carry MD5 digests");

namespace {
// Code units converted per MD5 update: 128 units are four MD5 blocks. MD5 is
// one long dependency chain that leaves most execution ports idle, so a short
// conversion overlaps the transforms still in flight; a conversion of
// thousands of units outruns the out-of-order window and runs between them
// instead, which cost about 5% against plain MD5 over the same bytes.
constexpr std::size_t kConversionBlock = 128;

// Paired with raw bytes, a conversion block of 1 KiB: the second chain fills
// the idle units the short conversion used to, and longer blocks spend fewer
// steps aligning the two contexts.
constexpr std::size_t kPairedConversionBlock = 512;

inline void unitsBigEndian(const uint16_t* source, std::size_t units, uint16_t* block) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A little-endian host stores a unit low byte first, so each unit is
    // byte-swapped whole: two shifts and an or on 16-bit lanes, which the
    // compiler vectorises more tightly than two separate byte stores.
    for (std::size_t i = 0; i < units; ++i) {
        block[i] = static_cast<uint16_t>((source[i] >> 8) | (source[i] << 8));
    }
#else
    writeUnitsBigEndian(source, units, reinterpret_cast<unsigned char*>(block));
#endif
}
}  // namespace

TextDigest::TextDigest() { md5Init(context_); }

void TextDigest::update(const uint16_t* text, std::size_t count) {
    uint16_t block[kConversionBlock];
    for (std::size_t done = 0; done < count;) {
        const std::size_t units = std::min(kConversionBlock, count - done);
        unitsBigEndian(text + done, units, block);
        md5Update(context_, reinterpret_cast<const unsigned char*>(block), 2 * units);
        done += units;
    }
}

void updateTogether(TextDigest& text, const uint16_t* units, std::size_t count, BinaryDigest& binary,
                    const unsigned char* content, std::size_t length) {
    std::size_t bytes = static_cast<std::size_t>(std::min<uint64_t>(length, binary.remaining_));
    binary.remaining_ -= bytes;
    uint16_t block[kPairedConversionBlock];
    std::size_t done = 0;
    while (done < count && bytes > 0) {
        const std::size_t converted = std::min(kPairedConversionBlock, count - done);
        unitsBigEndian(units + done, converted, block);
        const std::size_t paired = std::min(bytes, 2 * converted);
        md5UpdatePair(text.context_, reinterpret_cast<const unsigned char*>(block), 2 * converted, binary.context_,
                      content, paired);
        content += paired;
        bytes -= paired;
        done += converted;
    }
    if (done < count) {
        text.update(units + done, count - done);
    }
    md5Update(binary.context_, content, bytes);
}

Md5Digest TextDigest::finish() {
    Md5Digest digest{};
    md5Final(context_, digest.data());
    return digest;
}

BinaryDigest::BinaryDigest(uint64_t limit) : remaining_(limit) { md5Init(context_); }

void BinaryDigest::update(const unsigned char* content, std::size_t length) {
    const std::size_t taken = static_cast<std::size_t>(std::min<uint64_t>(length, remaining_));
    md5Update(context_, content, taken);
    remaining_ -= taken;
}

Md5Digest BinaryDigest::finish() {
    Md5Digest digest{};
    md5Final(context_, digest.data());
    return digest;
}

std::vector<unsigned char> md5OfText(const uint16_t* text, std::size_t count) {
    TextDigest digest;
    digest.update(text, count);
    const Md5Digest bytes = digest.finish();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

}  // namespace docindex

MatchList DocIndexImpl::findMatchesByDigest(const std::vector<unsigned char>& digest) const {
    const unsigned int* found = documentIndex->digestMap().find(digest);
    const unsigned int documentNumber = found != nullptr ? *found : 0;
    MatchList list;
    // Document number 0 stands for no document.
    if (documentNumber != 0) {
        DocumentMatch match{};
        match.score = docindex::kWholeContentScore;
        match.documentNumber = documentNumber;
        match.exact = 1;
        list.matches.push_back(match);
    }
    return list;
}

MatchList DocIndexImpl::findExactMatches(const uint16_t* text, uint32_t count) const {
    if (text == nullptr) {
        return MatchList{};
    }
    return findMatchesByDigest(docindex::md5OfText(text, count));
}

MatchList DocIndexImpl::findBinaryMatches(const unsigned char* content, uint32_t length) const {
    if (content == nullptr) {
        return MatchList{};
    }
    docindex::BinaryDigest digest(binaryLimit);
    digest.update(content, length);
    const docindex::Md5Digest bytes = digest.finish();
    return findMatchesByDigest(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

bool DocIndexImpl::containsContentSize(uint32_t size) const {
    return documentIndex->contentSizes().contains(size);
}
