// MD5 exactly as RFC 1321 defines it.
#ifndef VELBRIN_MATCHING_MD5_H
#define VELBRIN_MATCHING_MD5_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docindex {

inline constexpr std::size_t kMd5Length = 16;

// The incremental form: the bit length is kept as two words (low, high) so
// that messages longer than 2^32 bytes are digested correctly.
struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
};

void md5Init(Md5Context& context);
void md5Update(Md5Context& context, const unsigned char* data, std::size_t length);
// md5Update of two contexts, each with its own data: the same result as the
// two calls, with the whole blocks of both digested side by side, which takes
// little more time than the longer of the two alone.
void md5UpdatePair(Md5Context& first, const unsigned char* firstData, std::size_t firstLength, Md5Context& second,
                   const unsigned char* secondData, std::size_t secondLength);
// Writes the 16 digest bytes and wipes the context.
void md5Final(Md5Context& context, unsigned char digest[kMd5Length]);

// One-shot digest into `digest`, which the caller has sized to 16 bytes.
void computeMD5(const unsigned char* data, uint32_t length, std::vector<unsigned char>& digest);

}  // namespace docindex

#endif
