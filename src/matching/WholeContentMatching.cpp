// Whole-content matching: a content matches a document when its MD5 equals
// the digest the index stores for it.
#include <algorithm>

#include "index/DocIndexImpl.h"
#include "matching/CodeUnits.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"

using docindex::MatchList;

namespace docindex {

namespace {
// Code units converted per MD5 update: small enough for the stack, large
// enough that the digest, not the loop, sets the pace.
constexpr std::size_t kConversionBlock = 4096;
}  // namespace

std::vector<unsigned char> md5OfText(const uint16_t* text, std::size_t count) {
    Md5Context context;
    md5Init(context);
    unsigned char block[2 * kConversionBlock];
    for (std::size_t done = 0; done < count;) {
        const std::size_t units = std::min(kConversionBlock, count - done);
        writeUnitsBigEndian(text + done, units, block);
        md5Update(context, block, 2 * units);
        done += units;
    }
    std::vector<unsigned char> digest(kMd5Length, 0);
    md5Final(context, digest.data());
    return digest;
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
    const uint32_t digested = std::min(length, binaryLimit);
    std::vector<unsigned char> digest(docindex::kMd5Length, 0);
    docindex::computeMD5(content, digested, digest);
    return findMatchesByDigest(digest);
}

bool DocIndexImpl::containsContentSize(uint32_t size) const {
    return documentIndex->contentSizes().contains(size);
}
