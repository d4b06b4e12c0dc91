// The window pass alone: code units per second over a 4 MiB text, unsalted
// and salted, with a threshold that selects about one window in 16 and with
// one that selects every window. The consumer only folds the fingerprints
// together, so what is measured is hashing, selection and (salted) SHA-1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "BenchText.h"
#include "matching/WindowPass.h"

namespace {

using docindex::WindowPass;

constexpr uint32_t kWindowLength = bench::kBenchWindowLength;
constexpr std::size_t kTextUnits = bench::kBenchTextUnits;

using bench::benchText;

// About one window in 16: hashes are spread over the whole signed range.
constexpr int32_t kOneIn16 = std::numeric_limits<int32_t>::min() + (1 << 28) - 1;
constexpr int32_t kEveryWindow = std::numeric_limits<int32_t>::max();

void runPass(benchmark::State& state, int32_t threshold, bool salted) {
    const std::vector<uint16_t>& text = benchText();
    std::vector<unsigned char> saltedWindow(docindex::kSaltLength + 2 * kWindowLength, 0x5A);
    std::vector<unsigned char> window(2 * kWindowLength);
    WindowPass pass{kWindowLength, docindex::rollingHashMultiplier(kWindowLength), threshold,
                    salted ? saltedWindow.data() : nullptr, salted ? window.data() : nullptr};
    uint64_t selected = 0;
    for (auto _ : state) {
        uint32_t fold = 0;
        uint64_t n = 0;
        docindex::fingerprintWindows(pass, text.data(), static_cast<uint32_t>(text.size()), [&](int fingerprint) {
            fold = fold * 3u + static_cast<uint32_t>(fingerprint);
            ++n;
        });
        benchmark::DoNotOptimize(fold);
        selected = n;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
    state.counters["units/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * text.size(),
                                                   benchmark::Counter::kIsRate);
    state.counters["selected"] = static_cast<double>(selected);
}

void BM_WindowPass_Unsalted_1in16(benchmark::State& state) { runPass(state, kOneIn16, false); }
void BM_WindowPass_Unsalted_All(benchmark::State& state) { runPass(state, kEveryWindow, false); }
void BM_WindowPass_Salted_1in16(benchmark::State& state) { runPass(state, kOneIn16, true); }
void BM_WindowPass_Salted_All(benchmark::State& state) { runPass(state, kEveryWindow, true); }

BENCHMARK(BM_WindowPass_Unsalted_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Unsalted_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Salted_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Salted_All)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
