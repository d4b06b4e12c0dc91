// The digests of whole-content matching, in the streaming form that readers
// of large inputs need. The one-shot queries of the library run the same code.
#ifndef VELBRIN_MATCHING_TEXT_DIGEST_H
#define VELBRIN_MATCHING_TEXT_DIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/Md5.h"

namespace docindex {

class BinaryDigest;

using Md5Digest = std::array<unsigned char, kMd5Length>;

// MD5 of a text written high byte first: the key of exact text matching. The
// text may arrive in pieces of any length; no copy of it is made, and texts
// whose byte count does not fit 32 bits are digested whole.
class TextDigest {
public:
    TextDigest();
    void update(const uint16_t* text, std::size_t count);
    // Ends the digest; the object must not be updated afterwards.
    Md5Digest finish();

private:
    friend void updateTogether(TextDigest&, const uint16_t*, std::size_t, BinaryDigest&, const unsigned char*,
                               std::size_t);
    Md5Context context_;
};

// MD5 of the leading `limit` bytes of a content that may arrive in pieces:
// the key of binary matching, which digests only that much of a content.
class BinaryDigest {
public:
    explicit BinaryDigest(uint64_t limit);
    void update(const unsigned char* content, std::size_t length);
    Md5Digest finish();

private:
    friend void updateTogether(TextDigest&, const uint16_t*, std::size_t, BinaryDigest&, const unsigned char*,
                               std::size_t);
    Md5Context context_;
    uint64_t remaining_;
};

// text.update(units, count) and binary.update(content, length) in one pass:
// the same digests, with the two MD5 chains run side by side (a scan digests
// both a text's code units and its raw bytes).
void updateTogether(TextDigest& text, const uint16_t* units, std::size_t count, BinaryDigest& binary,
                    const unsigned char* content, std::size_t length);

// One-shot form of TextDigest.
std::vector<unsigned char> md5OfText(const uint16_t* text, std::size_t count);

}  // namespace docindex

#endif
