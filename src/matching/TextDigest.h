#ifndef VELBRIN_MATCHING_TEXT_DIGEST_H
#define VELBRIN_MATCHING_TEXT_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docindex {

// MD5 of the text written high byte first: the key of exact text matching.
// Converted block by block, so no copy of the whole text is made and texts
// whose byte count does not fit 32 bits are digested whole.
std::vector<unsigned char> md5OfText(const uint16_t* text, std::size_t count);

}  // namespace docindex

#endif
