/*
 * Copies an in-memory content out piece by piece, advancing a position that also decides whether
 * held() still offers the whole.
 */
#include "extraction/Extraction.h"

#include <algorithm>
#include <cstring>

namespace docindex::extraction {

long MemorySource::read(unsigned char* buffer, std::size_t capacity) {
    // At the end the difference is zero, so the call returns 0 and never -1.
    const std::size_t n = std::min(capacity, length_ - at_);
    if (n > 0) {
        std::memcpy(buffer, data_ + at_, n);
    }
    at_ += n;
    return static_cast<long>(n);
}

}  // namespace docindex::extraction
