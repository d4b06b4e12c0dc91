// The benchmarks write their index bytes directly, so that what they measure
// is the loader or the query and never the writer.
#ifndef VELBRIN_BENCH_BENCH_INDEX_BYTES_H
#define VELBRIN_BENCH_BENCH_INDEX_BYTES_H

#include <cstdint>

#include "index/IndexFormat.h"

namespace bench {

// Appends one word of the index file to a byte container (std::string or a
// vector of char or unsigned char).
template <class Bytes>
void putWord(Bytes& out, uint32_t value) {
    unsigned char word[docindex::kWordLength];
    docindex::storeBigEndian32(value, word);
    out.insert(out.end(), word, word + docindex::kWordLength);
}

}  // namespace bench

#endif
