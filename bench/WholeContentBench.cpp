// The whole-content queries against plain MD5 over the same 16 MiB:
//  - findExactDocMatches on a text of 8 Mi code units (16 MiB once written
//    high byte first),
//  - findBinaryDocMatches on 16 MiB of bytes, binaryLimit covering them all,
//  - computeMD5 over those 16 MiB: the floor both queries stand on.
// The three read the same memory, so none gains from a warmer cache.
//
// The index is loaded through the public API from bytes this file writes, and
// every query must hit its registered document: a query that silently missed
// (a wrong digest) would still cost the digest, so the hit is checked, not
// assumed. The expected digests come from OpenSSL, not from our MD5, so the
// check does not lean on the code being measured.
//
// The custom main prints MB/s for each and the ratios query/plain MD5.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchIndexBytes.h"
#include "VelbrinDynLib.h"
#include "index/IndexFormat.h"
#include "matching/Md5.h"

// The low-level MD5 is deprecated in OpenSSL 3 but is the simplest one-shot.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace {

constexpr std::size_t kContentBytes = std::size_t{16} << 20;
constexpr std::size_t kTextUnits = kContentBytes / 2;
constexpr uint32_t kTextDocument = 101;
constexpr uint32_t kBinaryDocument = 202;

// Random code units: the digest cost does not depend on the values, and
// random data keeps a lucky byte pattern from flattering the conversion.
const std::vector<uint16_t>& benchText() {
    static const std::vector<uint16_t> text = [] {
        std::mt19937 rng(20240611);
        std::vector<uint16_t> units(kTextUnits);
        for (auto& unit : units) {
            unit = static_cast<uint16_t>(rng());
        }
        return units;
    }();
    return text;
}

// The binary content and the plain-MD5 input are the text's own bytes.
const unsigned char* benchBytes() { return reinterpret_cast<const unsigned char*>(benchText().data()); }

using bench::putWord;

void putDocument(std::string& out, uint32_t number, uint32_t contentSize,
                 const unsigned char digest[docindex::kDigestLength]) {
    putWord(out, number);
    putWord(out, contentSize);
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, 0);  // fallback size
    out.append(reinterpret_cast<const char*>(digest), docindex::kDigestLength);
    putWord(out, 0);  // no fingerprints: exact-only profile
}

// An exact-only index holding the text (as UTF-16BE) and the binary content.
std::string indexBytes() {
    const std::vector<uint16_t>& text = benchText();
    std::vector<unsigned char> bigEndian(kContentBytes);
    for (std::size_t i = 0; i < kTextUnits; ++i) {
        bigEndian[2 * i] = static_cast<unsigned char>(text[i] >> 8);
        bigEndian[2 * i + 1] = static_cast<unsigned char>(text[i]);
    }
    unsigned char textDigest[MD5_DIGEST_LENGTH];
    unsigned char binaryDigest[MD5_DIGEST_LENGTH];
    MD5(bigEndian.data(), bigEndian.size(), textDigest);
    MD5(benchBytes(), kContentBytes, binaryDigest);

    std::string out;
    putWord(out, docindex::kUnsaltedVersion);
    putWord(out, 16);  // window length
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, 2);  // document count
    putWord(out, 0);  // fingerprint capacity
    putWord(out, 0);  // threshold
    putDocument(out, kTextDocument, static_cast<uint32_t>(kTextUnits), textDigest);
    putDocument(out, kBinaryDocument, static_cast<uint32_t>(kContentBytes), binaryDigest);
    return out;
}

DocIndexImpl* benchIndex() {
    static DocIndexImpl* const handle = [] {
        std::istringstream stream(indexBytes());
        int32_t status = DOCINDEX_STATUS_INTERNAL_ERROR;
        DocIndexImpl* loaded = CreateDocIndexImplFromStream(static_cast<int32_t>(kContentBytes), &stream, &status);
        if (loaded == nullptr || status != DOCINDEX_STATUS_OK) {
            std::fprintf(stderr, "index did not load: status %d\n", status);
        }
        return loaded;
    }();
    return handle;
}

// Releases the record; false unless it names exactly the expected document.
bool hitAndRelease(DocumentConditionViolation* record, uint32_t expected) {
    if (record == nullptr) {
        return false;
    }
    const bool hit = record->count == 1 && record->matches[0].documentNumber == expected &&
                     record->matches[0].exact == 1;
    DestroyDocumentConditionViolation_C(record);
    return hit;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kContentBytes));
}

void BM_ExactText(benchmark::State& state) {
    const DocIndexImpl* handle = benchIndex();
    const std::vector<uint16_t>& text = benchText();
    if (handle == nullptr) {
        state.SkipWithError("index did not load");
        return;
    }
    for (auto _ : state) {
        DocumentConditionViolation* record =
            findExactDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()));
        if (!hitAndRelease(record, kTextDocument)) {
            state.SkipWithError("exact query missed its document");
            break;
        }
    }
    setBytes(state);
}

void BM_Binary(benchmark::State& state) {
    const DocIndexImpl* handle = benchIndex();
    const unsigned char* bytes = benchBytes();
    if (handle == nullptr) {
        state.SkipWithError("index did not load");
        return;
    }
    for (auto _ : state) {
        DocumentConditionViolation* record =
            findBinaryDocMatches(handle, bytes, static_cast<uint32_t>(kContentBytes));
        if (!hitAndRelease(record, kBinaryDocument)) {
            state.SkipWithError("binary query missed its document");
            break;
        }
    }
    setBytes(state);
}

void BM_PlainMd5(benchmark::State& state) {
    const unsigned char* bytes = benchBytes();
    std::vector<unsigned char> digest(docindex::kMd5Length, 0);
    for (auto _ : state) {
        docindex::computeMD5(bytes, static_cast<uint32_t>(kContentBytes), digest);
        benchmark::DoNotOptimize(digest.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

BENCHMARK(BM_PlainMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary)->Unit(benchmark::kMillisecond);

// Keeps the console output and records bytes/second per run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the mean is the value kept; a skipped run
            // (a missed query) must not be reported as a rate.
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                rates_[run.run_name.function_name] = it->second.value;
            }
        }
    }

    void printSummary() const {
        const double plain = rate("BM_PlainMd5");
        std::printf("\n%-26s %12s %14s\n", "16 MiB content", "MB/s (1e6)", "/ plain MD5");
        printLine("plain computeMD5", plain, plain);
        printLine("findExactDocMatches", rate("BM_ExactText"), plain);
        printLine("findBinaryDocMatches", rate("BM_Binary"), plain);
    }

private:
    double rate(const std::string& name) const {
        const auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second;
    }

    static void printLine(const char* label, double value, double plain) {
        if (value <= 0) {
            std::printf("%-26s %12s %14s\n", label, "n/a", "n/a");
            return;
        }
        if (plain <= 0) {
            std::printf("%-26s %12.1f %14s\n", label, value / 1e6, "n/a");
            return;
        }
        std::printf("%-26s %12.1f %14.3f\n", label, value / 1e6, value / plain);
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
    reporter.printSummary();
    benchmark::Shutdown();
    DocIndexImpl* handle = benchIndex();
    DestroyDocIndexImpl(&handle);
    return 0;
}
