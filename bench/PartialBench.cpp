// findPartialDocMatches on a 4 MiB text against generated indexes of 1,000,
// 100,000 and 1,000,000 documents, 32 fingerprints each (N = 16, T selecting
// about one window in 16). One document in 100 is drawn from the text: its
// fingerprints are windows the text selects; the others hold random
// fingerprints. Most selected windows of the text are thus looked up in a
// table far larger than the caches, and a fair share of them is found and
// credits documents. Reported: text throughput (bytes_per_second) and the
// time per selected window (s_per_selected), beside the window pass alone.
// The custom main prints each figure beside two references measured in the
// same run: the window pass alone over the same text, and a plain pass (the
// sum of its code units, what reading the memory costs).
//
// The index bytes are written here directly, so the largest index is ready
// in a few seconds; it is loaded through a memory stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "VelbrinDynLib.h"
#include "index/IndexFormat.h"
#include "BenchIndexBytes.h"
#include "BenchText.h"
#include "matching/WindowPass.h"

namespace {

constexpr uint32_t kWindowLength = bench::kBenchWindowLength;
constexpr int32_t kOneIn16 = std::numeric_limits<int32_t>::min() + (1 << 28) - 1;
constexpr std::size_t kTextUnits = bench::kBenchTextUnits;
constexpr uint32_t kPerDocument = 32;

using bench::benchText;
using bench::putWord;

const std::vector<int32_t>& textFingerprints() {
    static const std::vector<int32_t> fingerprints = [] {
        std::vector<int32_t> out;
        const docindex::WindowPass pass{kWindowLength, docindex::rollingHashMultiplier(kWindowLength), kOneIn16,
                                        nullptr, nullptr};
        const auto& text = benchText();
        docindex::fingerprintWindows(pass, text.data(), static_cast<uint32_t>(text.size()),
                                     [&](int f) { out.push_back(f); });
        return out;
    }();
    return fingerprints;
}

class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::vector<char>& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

DocIndexImpl* buildIndex(uint32_t documents) {
    std::mt19937 rng(documents);
    const std::vector<int32_t>& pool = textFingerprints();
    std::vector<char> bytes;
    // Eight header words, then records of kPerDocument fingerprints each.
    const std::size_t recordLength = docindex::kMinimumRecordLength + docindex::kWordLength * kPerDocument;
    bytes.reserve(8 * docindex::kWordLength + static_cast<std::size_t>(documents) * recordLength);
    putWord(bytes, docindex::kUnsaltedVersion);
    putWord(bytes, kWindowLength);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, documents);
    // The capacity bounds the distinct fingerprints; every entry may be distinct.
    putWord(bytes, documents * kPerDocument);
    putWord(bytes, static_cast<uint32_t>(kOneIn16));
    for (uint32_t d = 1; d <= documents; ++d) {
        putWord(bytes, d);
        putWord(bytes, 1000 + d);
        putWord(bytes, 0);
        putWord(bytes, 0);
        putWord(bytes, 0);
        for (std::size_t i = 0; i < docindex::kDigestLength / docindex::kWordLength; ++i) {
            putWord(bytes, rng());
        }
        putWord(bytes, kPerDocument);
        const bool fromText = d % 100 == 0;
        for (uint32_t k = 0; k < kPerDocument; ++k) {
            uint32_t f = fromText ? static_cast<uint32_t>(pool[rng() % pool.size()]) : rng();
            if (static_cast<int32_t>(f) == docindex::kUnstorableFingerprint) {
                f = 0;
            }
            putWord(bytes, f);
        }
    }
    MemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    int32_t status = 99;
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, &status);
    if (handle == nullptr) {
        std::fprintf(stderr, "index of %u documents not created, status %d\n", documents, status);
    }
    return handle;
}

DocIndexImpl* indexOf(uint32_t documents) {
    static std::map<uint32_t, DocIndexImpl*> built;
    DocIndexImpl*& handle = built[documents];
    if (handle == nullptr) {
        handle = buildIndex(documents);
    }
    return handle;
}

void BM_FindPartialDocMatches(benchmark::State& state) {
    const uint32_t documents = static_cast<uint32_t>(state.range(0));
    DocIndexImpl* handle = indexOf(documents);
    if (handle == nullptr) {
        state.SkipWithError("index not built");
        return;
    }
    const auto& text = benchText();
    int32_t reported = 0;
    for (auto _ : state) {
        DocumentConditionViolation* record =
            findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), 0);
        reported = record == nullptr ? 0 : record->count;
        DestroyDocumentConditionViolation_C(record);
    }
    const double selected = static_cast<double>(textFingerprints().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
    state.counters["selected"] = selected;
    state.counters["reported"] = reported;
    state.counters["s_per_selected"] =
        benchmark::Counter(selected, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same text through the window pass alone, for comparison.
void BM_WindowPassOnly(benchmark::State& state) {
    const auto& text = benchText();
    const docindex::WindowPass pass{kWindowLength, docindex::rollingHashMultiplier(kWindowLength), kOneIn16, nullptr,
                                    nullptr};
    for (auto _ : state) {
        uint32_t fold = 0;
        docindex::fingerprintWindows(pass, text.data(), static_cast<uint32_t>(text.size()),
                                     [&](int f) { fold += static_cast<uint32_t>(f); });
        benchmark::DoNotOptimize(fold);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}

void BM_PlainPass(benchmark::State& state) {
    const auto& text = benchText();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const uint16_t unit : text) {
            sum += unit;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPassOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPartialDocMatches)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithSummary(argc, argv, [](const bench::RatioReporter& r) {
        const double plain = r.rate("BM_PlainPass");
        const double pass = r.rate("BM_WindowPassOnly");
        bench::RatioReporter::header("4 MiB of UTF-16, N = 16, 1 in 16", "/ plain pass");
        bench::RatioReporter::line("plain pass (sum of the units)", plain, plain);
        bench::RatioReporter::line("window pass alone", pass, plain);
        for (const char* documents : {"1000", "100000", "1000000"}) {
            bench::RatioReporter::line(std::string("partial match, ") + documents + " documents",
                                       r.rate(std::string("BM_FindPartialDocMatches/") + documents), plain);
        }
        bench::RatioReporter::header("beside the window pass alone", "/ pass alone");
        for (const char* documents : {"1000", "100000", "1000000"}) {
            bench::RatioReporter::line(std::string("partial match, ") + documents + " documents",
                                       r.rate(std::string("BM_FindPartialDocMatches/") + documents), pass);
        }
    });
}
