// Our MD5 beside OpenSSL's on the same buffers, and SHA-1 on the message
// sizes the salted window pass feeds it (32 salt bytes + 2N, N = 8..64).
//
// Besides the usual per-benchmark report (bytes_per_second), the custom main
// prints a table of ours/OpenSSL throughput ratios for each buffer size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "matching/Md5.h"
#include "matching/Sha1.h"

// The low-level MD5 and SHA-1 functions are deprecated in OpenSSL 3 but are
// the direct, lowest-overhead path to its assembly transforms: the fairest
// baseline, especially for short buffers where the EVP layer's own overhead
// would flatter us.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

namespace {

using docindex::computeMD5;
using docindex::computeSHA1;

const std::vector<unsigned char>& buffer(std::size_t length) {
    static std::map<std::size_t, std::vector<unsigned char>> buffers;
    auto& b = buffers[length];
    if (b.size() != length) {
        std::mt19937 rng(static_cast<unsigned>(length));
        b.resize(length);
        for (auto& byte : b) {
            byte = static_cast<unsigned char>(rng());
        }
    }
    return b;
}

void BM_Md5Ours(benchmark::State& state) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> digest(docindex::kMd5Length, 0);
    for (auto _ : state) {
        computeMD5(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}

void BM_Md5OpenSsl(benchmark::State& state) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}

void BM_Sha1Ours(benchmark::State& state) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    uint32_t words[5];
    for (auto _ : state) {
        computeSHA1(data.data(), static_cast<uint32_t>(data.size()), words);
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
    state.counters["digests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Sha1OpenSsl(benchmark::State& state) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (auto _ : state) {
        // Not SHA1(): in OpenSSL 3 that one-shot goes through the EVP fetch,
        // whose fixed cost would dominate these short messages.
        SHA_CTX context;
        SHA1_Init(&context);
        SHA1_Update(&context, data.data(), data.size());
        SHA1_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
    state.counters["digests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Md5Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5OpenSsl)->Arg(64)->Arg(4096)->Arg(1 << 20);
// 48 bytes: a window of 8 code units; 160 bytes: 64 code units.
BENCHMARK(BM_Sha1Ours)->Arg(48)->Arg(96)->Arg(160);
BENCHMARK(BM_Sha1OpenSsl)->Arg(48)->Arg(96)->Arg(160);

// Keeps the console output and records bytes/second per run for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the mean, reported after the single runs,
            // is the value that stays in the table.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") {
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                rates_[run.run_name.str()] = it->second.value;
            }
        }
    }

    void printRatios() const {
        std::printf("\n%-10s %-8s %16s %16s %8s\n", "digest", "bytes", "ours MB/s", "OpenSSL MB/s",
                    "ratio");
        printFamily("MD5", "BM_Md5Ours/", "BM_Md5OpenSsl/", {64, 4096, 1 << 20});
        printFamily("SHA-1", "BM_Sha1Ours/", "BM_Sha1OpenSsl/", {48, 96, 160});
    }

private:
    void printFamily(const char* label, const std::string& ours, const std::string& theirs,
                     std::initializer_list<int> sizes) const {
        for (int size : sizes) {
            const auto a = rates_.find(ours + std::to_string(size));
            const auto b = rates_.find(theirs + std::to_string(size));
            if (a == rates_.end() || b == rates_.end() || b->second <= 0) {
                continue;
            }
            std::printf("%-10s %-8d %16.1f %16.1f %8.3f\n", label, size, a->second / 1e6,
                        b->second / 1e6, a->second / b->second);
        }
    }

    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
