// Whole-content matching: a content matches a document when its MD5 equals
// the digest the index stores for it.
#include <algorithm>

#include "index/DocIndexImpl.h"
#include "matching/Md5.h"

using docindex::MatchList;

namespace {

// Code units converted per MD5 update: small enough for the stack, large
// enough that the digest, not the loop, sets the pace.
constexpr uint32_t kConversionBlock = 4096;

// MD5 of the text written high byte first. Done block by block so that no
// big-endian copy of the whole text is made and a text of 2^31 code units or
// more (whose byte count does not fit 32 bits) is still digested whole.
std::vector<unsigned char> digestOfText(const uint16_t* text, uint32_t count) {
    docindex::Md5Context context;
    docindex::md5Init(context);
    unsigned char block[2 * kConversionBlock];
    for (uint32_t done = 0; done < count;) {
        const uint32_t units = std::min(kConversionBlock, count - done);
        for (uint32_t i = 0; i < units; ++i) {
            const uint16_t unit = text[done + i];
            block[2 * i] = static_cast<unsigned char>(unit >> 8);
            block[2 * i + 1] = static_cast<unsigned char>(unit);
        }
        docindex::md5Update(context, block, 2 * static_cast<std::size_t>(units));
        done += units;
    }
    std::vector<unsigned char> digest(docindex::kMd5Length, 0);
    docindex::md5Final(context, digest.data());
    return digest;
}

}  // namespace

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
    return findMatchesByDigest(digestOfText(text, count));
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
