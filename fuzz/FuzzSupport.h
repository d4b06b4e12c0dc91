// What the fuzz targets share: a stream that cannot seek, a stop that names
// the broken property, and query results in a comparable form.
#ifndef VELBRIN_FUZZ_FUZZ_SUPPORT_H
#define VELBRIN_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "VelbrinDynLib.h"

namespace fuzzsupport {

// A property does not hold: libFuzzer keeps the input and reports the abort.
[[noreturn]] inline void fail(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline void check(bool holds, const char* property) {
    if (!holds) {
        fail(property);
    }
}

// Small, fast and fully determined by its seed, so a crash reproduces.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value in [0, bound), bound > 0.
    uint64_t below(uint64_t bound) { return next() % bound; }

private:
    uint64_t state_;
};

// A stream buffer that cannot seek and hands its bytes out in pieces of
// 1 to 64 bytes, as a pipe delivers what has arrived.
class PipeBuffer : public std::streambuf {
public:
    PipeBuffer(std::string bytes, uint64_t seed) : bytes_(std::move(bytes)), pieces_(seed) {}

protected:
    int_type underflow() override {
        if (position_ >= bytes_.size()) {
            return traits_type::eof();
        }
        const std::size_t piece = std::min<std::size_t>(bytes_.size() - position_, 1 + pieces_.below(64));
        char* begin = &bytes_[position_];
        setg(begin, begin, begin + piece);
        position_ += piece;
        return traits_type::to_int_type(*begin);
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    SplitMix pieces_;
};

// One entry of a result: score, document number, exact flag.
struct Entry {
    unsigned score;
    uint32_t documentNumber;
    unsigned exact;
    bool operator<(const Entry& o) const {
        if (score != o.score) return score > o.score;
        if (documentNumber != o.documentNumber) return documentNumber < o.documentNumber;
        return exact < o.exact;
    }
    bool operator==(const Entry& o) const {
        return score == o.score && documentNumber == o.documentNumber && exact == o.exact;
    }
};

// Takes a result over and releases it: its entries, checked to come highest
// score first, with ties put in document order (their order is not part of
// the contract).
inline std::vector<Entry> take(DocumentConditionViolation* record) {
    std::vector<Entry> entries;
    if (record == nullptr) {
        return entries;
    }
    check(record->count > 0, "a result record is never empty");
    for (int32_t i = 0; i < record->count; ++i) {
        const DocumentMatch& m = record->matches[i];
        if (i > 0) {
            check(record->matches[i - 1].score >= m.score, "results come highest score first");
        }
        entries.push_back(Entry{m.score, m.documentNumber, m.exact});
    }
    DestroyDocumentConditionViolation_C(record);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace fuzzsupport

#endif
