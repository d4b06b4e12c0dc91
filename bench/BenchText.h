// The text the partial-matching benchmarks run over.
#ifndef VELBRIN_BENCH_BENCH_TEXT_H
#define VELBRIN_BENCH_BENCH_TEXT_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline constexpr uint32_t kBenchWindowLength = 16;
inline constexpr std::size_t kBenchTextUnits = 2u << 20;  // 4 MiB of UTF-16

// Mostly Latin letters and spaces with some wider characters, like real text;
// the same every run.
inline const std::vector<uint16_t>& benchText() {
    static const std::vector<uint16_t> text = [] {
        std::mt19937 rng(12345);
        std::vector<uint16_t> units(kBenchTextUnits);
        for (auto& unit : units) {
            const uint32_t r = rng();
            unit = (r & 7) == 0 ? static_cast<uint16_t>(r >> 16) : static_cast<uint16_t>(0x61 + (r >> 8) % 27);
        }
        return units;
    }();
    return text;
}

}  // namespace bench

#endif
