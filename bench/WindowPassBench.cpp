// The window pass alone: code units per second over a 4 MiB text, unsalted
// and salted, with a threshold that selects about one window in 16 and with
// one that selects every window. The consumer only folds the fingerprints
// together, so what is measured is hashing, selection and (salted) SHA-1.
//
// References measured in the same run: a plain pass over the same text (the
// sum of its code units, what reading the memory costs) for every figure;
// and for the salted passes, the same selected windows digested one SHA-1
// after the other, as a pass without batching would. The salted pass is also
// run with windows of 48 units (the default), whose messages have a block of
// units between the first and the padding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "BenchReport.h"
#include "BenchText.h"
#include "matching/WindowPass.h"

namespace {

using docindex::WindowPass;

constexpr uint32_t kWindowLength = bench::kBenchWindowLength;

using bench::benchText;

// About one window in 16: hashes are spread over the whole signed range.
constexpr int32_t kOneIn16 = std::numeric_limits<int32_t>::min() + (1 << 28) - 1;
constexpr int32_t kEveryWindow = std::numeric_limits<int32_t>::max();

void setBytes(benchmark::State& state) {
    const std::size_t units = benchText().size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(units * 2));
    state.counters["units/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * units, benchmark::Counter::kIsRate);
}

constexpr uint32_t kDefaultWindowLength = 48;

struct SaltedBuffers {
    explicit SaltedBuffers(uint32_t n = kWindowLength)
        : saltedWindow(docindex::kSaltLength + 2 * n, 0x5A), window(2 * n) {}
    std::vector<unsigned char> saltedWindow;
    std::vector<unsigned char> window;
};

void runPass(benchmark::State& state, int32_t threshold, bool salted, uint32_t n = kWindowLength) {
    const std::vector<uint16_t>& text = benchText();
    SaltedBuffers buffers(n);
    WindowPass pass{n, docindex::rollingHashMultiplier(n), threshold,
                    salted ? buffers.saltedWindow.data() : nullptr, salted ? buffers.window.data() : nullptr};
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
    setBytes(state);
    state.counters["selected"] = static_cast<double>(selected);
}

// The salted reference: the unsalted pass picks the windows, and each is
// digested on its own as it comes (saltedFingerprint, one SHA-1 per call).
void runOneByOne(benchmark::State& state, int32_t threshold, uint32_t n = kWindowLength) {
    const std::vector<uint16_t>& text = benchText();
    SaltedBuffers buffers(n);
    const WindowPass select{n, docindex::rollingHashMultiplier(n), threshold, nullptr, nullptr};
    const WindowPass salted{n, docindex::rollingHashMultiplier(n), threshold, buffers.saltedWindow.data(),
                            buffers.window.data()};
    for (auto _ : state) {
        uint32_t fold = 0;
        docindex::fingerprintWindowsAt(select, text.data(), static_cast<uint32_t>(text.size()),
                                       [&](int, uint32_t at) {
                                           fold = fold * 3u +
                                                  static_cast<uint32_t>(docindex::saltedFingerprint(salted, text.data() + at));
                                       });
        benchmark::DoNotOptimize(fold);
    }
    setBytes(state);
}

void BM_PlainPass(benchmark::State& state) {
    const std::vector<uint16_t>& text = benchText();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const uint16_t unit : text) {
            sum += unit;
        }
        benchmark::DoNotOptimize(sum);
    }
    setBytes(state);
}

void BM_WindowPass_Unsalted_1in16(benchmark::State& state) { runPass(state, kOneIn16, false); }
void BM_WindowPass_Unsalted_All(benchmark::State& state) { runPass(state, kEveryWindow, false); }
void BM_WindowPass_Salted_1in16(benchmark::State& state) { runPass(state, kOneIn16, true); }
void BM_WindowPass_Salted_All(benchmark::State& state) { runPass(state, kEveryWindow, true); }
void BM_OneByOne_Salted_1in16(benchmark::State& state) { runOneByOne(state, kOneIn16); }
void BM_OneByOne_Salted_All(benchmark::State& state) { runOneByOne(state, kEveryWindow); }
void BM_WindowPass_Salted48_1in16(benchmark::State& state) { runPass(state, kOneIn16, true, kDefaultWindowLength); }
void BM_OneByOne_Salted48_1in16(benchmark::State& state) { runOneByOne(state, kOneIn16, kDefaultWindowLength); }

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Unsalted_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Unsalted_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Salted_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneByOne_Salted_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Salted_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneByOne_Salted_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPass_Salted48_1in16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneByOne_Salted48_1in16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithSummary(argc, argv, [](const bench::RatioReporter& r) {
        const double plain = r.rate("BM_PlainPass");
        bench::RatioReporter::header("4 MiB of UTF-16, N = 16", "/ plain pass");
        bench::RatioReporter::line("plain pass (sum of the units)", plain, plain);
        bench::RatioReporter::line("unsalted, 1 window in 16", r.rate("BM_WindowPass_Unsalted_1in16"), plain);
        bench::RatioReporter::line("unsalted, every window", r.rate("BM_WindowPass_Unsalted_All"), plain);
        bench::RatioReporter::line("salted, 1 window in 16", r.rate("BM_WindowPass_Salted_1in16"), plain);
        bench::RatioReporter::line("salted, every window", r.rate("BM_WindowPass_Salted_All"), plain);
        const double oneByOne16 = r.rate("BM_OneByOne_Salted_1in16");
        const double oneByOneAll = r.rate("BM_OneByOne_Salted_All");
        bench::RatioReporter::header("salted, beside one SHA-1 at a time", "/ one by one");
        bench::RatioReporter::line("one by one, 1 window in 16", oneByOne16, oneByOne16);
        bench::RatioReporter::line("salted, 1 window in 16", r.rate("BM_WindowPass_Salted_1in16"), oneByOne16);
        bench::RatioReporter::line("one by one, every window", oneByOneAll, oneByOneAll);
        bench::RatioReporter::line("salted, every window", r.rate("BM_WindowPass_Salted_All"), oneByOneAll);
        const double oneByOne48 = r.rate("BM_OneByOne_Salted48_1in16");
        bench::RatioReporter::line("one by one, N = 48, 1 in 16", oneByOne48, oneByOne48);
        bench::RatioReporter::line("salted, N = 48, 1 in 16", r.rate("BM_WindowPass_Salted48_1in16"), oneByOne48);
    });
}
