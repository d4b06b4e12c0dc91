// One content through the pipeline's scan, as `docindex match` runs it on a
// plain text file: a ContentScanner fed 64 KiB pieces of 8 MiB of UTF-8 text
// (decode, digests of the raw bytes and of the code units, normalisation,
// window pass, lookup) against an index of 1,000 documents that a
// ProfileBuilder registered with the default settings (window 48, one window
// in 8, normalisation nfkc-cf-v1). The text is mostly ASCII words with some
// accented ones, and holds passages of registered documents, so the scan
// finds partial matches.
//
// References measured in the same run, over the same bytes: memcpy, and our
// MD5 (one MD5 of the raw bytes is work every scan does). The stages are
// also measured alone (decoding, the text digest, normalisation, the partial
// match of the normalised text), to show where the scan's time goes; the
// two digests side by side as the scanner runs them are the pinned work
// that bounds the scan.
//
// The custom main prints MB/s of UTF-8 input for each, and its ratio to
// plain MD5.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"
#include "content/ContentDecoder.h"
#include "scan/ContentScanner.h"
#include "build/Registration.h"
#include "content/TextNormalizer.h"

namespace {

namespace pipeline = docindex::pipeline;

constexpr std::size_t kQueryBytes = std::size_t{8} << 20;
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
constexpr uint32_t kDocuments = 1000;

// Words of 2 to 9 letters, one in 40 carrying an accented letter (two bytes
// of UTF-8); sentences with capitals, commas, full stops and line breaks.
std::string words(std::mt19937& rng, std::size_t bytes) {
    static const char* const kAccented[] = {"\xC3\xA9", "\xC3\xA8", "\xC3\xBC", "\xC3\xB6", "\xC3\xA7", "\xC3\xA1"};
    std::string out;
    out.reserve(bytes + 64);
    std::size_t lineStart = 0;
    bool sentenceStart = true;
    while (out.size() < bytes) {
        const uint32_t length = 2 + rng() % 8;
        for (uint32_t i = 0; i < length; ++i) {
            char letter = static_cast<char>('a' + rng() % 26);
            if (i == 0 && sentenceStart) {
                letter = static_cast<char>(letter - 'a' + 'A');
            }
            out += letter;
        }
        sentenceStart = false;
        if (rng() % 40 == 0) {
            out += kAccented[rng() % 6];
        }
        const uint32_t r = rng() % 16;
        if (r == 0) {
            out += '.';
            sentenceStart = true;
        } else if (r == 1) {
            out += ',';
        }
        if (out.size() - lineStart > 72) {
            out += '\n';
            lineStart = out.size();
        } else {
            out += ' ';
        }
    }
    return out;
}

struct Corpus {
    std::vector<std::string> documents;
    std::vector<unsigned char> query;
};

const Corpus& corpus() {
    static const Corpus built = [] {
        Corpus c;
        std::mt19937 rng(424242);
        for (uint32_t d = 0; d < kDocuments; ++d) {
            c.documents.push_back(words(rng, 2000 + rng() % 4000));
        }
        // Unrelated text with a registered document's passage every 64 KiB.
        std::string query;
        query.reserve(kQueryBytes + 8192);
        while (query.size() < kQueryBytes) {
            query += words(rng, 60000);
            const std::string& document = c.documents[rng() % kDocuments];
            query += document.substr(0, document.size() / 2);
        }
        query.resize(kQueryBytes);
        // Not to end inside a character.
        while (!query.empty() && (static_cast<unsigned char>(query.back()) & 0xC0) == 0x80) {
            query.pop_back();
        }
        if (!query.empty() && static_cast<unsigned char>(query.back()) >= 0xC0) {
            query.pop_back();
        }
        c.query.assign(query.begin(), query.end());
        return c;
    }();
    return built;
}

struct Profile {
    std::unique_ptr<pipeline::ProfileBuilder> builder;
    std::unique_ptr<pipeline::LoadedIndex> index;
    pipeline::ScanOptions options;
};

const Profile& profile() {
    static const Profile built = [] {
        Profile p;
        pipeline::BuildOptions build;
        p.builder = std::make_unique<pipeline::ProfileBuilder>(build);
        const Corpus& c = corpus();
        for (std::size_t d = 0; d < c.documents.size(); ++d) {
            p.builder->add("document-" + std::to_string(d) + ".txt",
                           std::vector<unsigned char>(c.documents[d].begin(), c.documents[d].end()));
        }
        p.builder->finish();
        p.index = std::make_unique<pipeline::LoadedIndex>(p.builder->load());
        p.options.normalization = p.builder->names().normalization();
        return p;
    }();
    return built;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus().query.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<unsigned char>& query = corpus().query;
    std::vector<unsigned char> copy(query.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), query.data(), query.size());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_PlainMd5(benchmark::State& state) {
    const std::vector<unsigned char>& query = corpus().query;
    std::vector<unsigned char> digest(docindex::kMd5Length);
    for (auto _ : state) {
        docindex::computeMD5(query.data(), static_cast<uint32_t>(query.size()), digest);
        benchmark::DoNotOptimize(digest.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_Scan(benchmark::State& state) {
    const Profile& p = profile();
    const std::vector<unsigned char>& query = corpus().query;
    std::size_t partial = 0;
    for (auto _ : state) {
        pipeline::ContentScanner scanner(*p.index, p.options);
        for (std::size_t at = 0; at < query.size(); at += kPieceBytes) {
            scanner.feed(query.data() + at, std::min(kPieceBytes, query.size() - at));
        }
        const pipeline::ScanResult result = scanner.finish();
        if (result.binary() || result.partial.empty()) {
            state.SkipWithError("the scan found no partial match");
            break;
        }
        partial = result.partial.size();
    }
    state.counters["partial"] = static_cast<double>(partial);
    setBytes(state);
}

// The stages alone, each over the whole query.
const std::vector<uint16_t>& decodedQuery() {
    static const std::vector<uint16_t> units = [] {
        std::vector<uint16_t> out;
        const std::vector<unsigned char>& query = corpus().query;
        pipeline::decodeContent(query.data(), query.size(), out);
        return out;
    }();
    return units;
}

const std::vector<uint16_t>& normalisedQuery() {
    static const std::vector<uint16_t> units = pipeline::normalizeText(profile().options.normalization, decodedQuery());
    return units;
}

void BM_Decode(benchmark::State& state) {
    const std::vector<unsigned char>& query = corpus().query;
    std::vector<uint16_t> units;
    units.reserve(kPieceBytes);
    for (auto _ : state) {
        pipeline::ContentDecoder decoder;
        for (std::size_t at = 0; at < query.size(); at += kPieceBytes) {
            units.clear();
            decoder.feed(query.data() + at, std::min(kPieceBytes, query.size() - at), units);
            benchmark::DoNotOptimize(units.data());
        }
        units.clear();
        benchmark::DoNotOptimize(decoder.finish(units));
    }
    setBytes(state);
}

void BM_TextDigest(benchmark::State& state) {
    const std::vector<uint16_t>& units = decodedQuery();
    for (auto _ : state) {
        docindex::TextDigest digest;
        digest.update(units.data(), units.size());
        benchmark::DoNotOptimize(digest.finish());
    }
    setBytes(state);
}

// The units each 64 KiB piece decodes into, as the scanner gets them.
const std::vector<std::vector<uint16_t>>& decodedPieces() {
    static const std::vector<std::vector<uint16_t>> pieces = [] {
        std::vector<std::vector<uint16_t>> out;
        const std::vector<unsigned char>& query = corpus().query;
        pipeline::ContentDecoder decoder;
        for (std::size_t at = 0; at < query.size(); at += kPieceBytes) {
            out.emplace_back();
            decoder.feed(query.data() + at, std::min(kPieceBytes, query.size() - at), out.back());
        }
        decoder.finish(out.back());
        return out;
    }();
    return pieces;
}

// The digests every scan of a text must compute, as the scanner runs them:
// each piece's raw bytes and the units it decoded into, the two MD5 chains
// side by side. No scan can be faster than this.
void BM_PinnedDigests(benchmark::State& state) {
    const std::vector<unsigned char>& query = corpus().query;
    const std::vector<std::vector<uint16_t>>& pieces = decodedPieces();
    for (auto _ : state) {
        docindex::TextDigest text;
        docindex::BinaryDigest binary(UINT64_MAX);
        for (std::size_t k = 0, at = 0; k < pieces.size(); ++k, at += kPieceBytes) {
            docindex::updateTogether(text, pieces[k].data(), pieces[k].size(), binary, query.data() + at,
                                     std::min(kPieceBytes, query.size() - at));
        }
        benchmark::DoNotOptimize(text.finish());
        benchmark::DoNotOptimize(binary.finish());
    }
    setBytes(state);
}

void BM_Normalise(benchmark::State& state) {
    const std::vector<uint16_t>& units = decodedQuery();
    constexpr std::size_t kPieceUnits = std::size_t{1} << 16;
    std::vector<uint16_t> out;
    out.reserve(2 * kPieceUnits);
    for (auto _ : state) {
        pipeline::TextNormalizer normalizer(profile().options.normalization);
        for (std::size_t at = 0; at < units.size(); at += kPieceUnits) {
            out.clear();
            normalizer.feed(units.data() + at, std::min(kPieceUnits, units.size() - at), out);
            benchmark::DoNotOptimize(out.data());
        }
        out.clear();
        normalizer.finish(out);
    }
    setBytes(state);
}

void BM_PartialMatch(benchmark::State& state) {
    const Profile& p = profile();
    const std::vector<uint16_t>& text = normalisedQuery();
    for (auto _ : state) {
        std::vector<pipeline::Match> found = p.index->matchPartially(text, p.options.minScore);
        benchmark::DoNotOptimize(found.data());
    }
    setBytes(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinnedDigests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialMatch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithSummary(argc, argv, [](const bench::RatioReporter& r) {
        using Report = bench::RatioReporter;
        const double md5 = r.rate("BM_PlainMd5");
        Report::header("8 MiB of UTF-8 text, 1,000 documents", "/ plain MD5");
        Report::line("memcpy", r.rate("BM_Memcpy"), md5);
        Report::line("plain MD5 of the bytes", md5, md5);
        Report::line("scan (ContentScanner)", r.rate("BM_Scan"), md5);
        std::printf("stages alone, per byte of input:\n");
        Report::line("  decode", r.rate("BM_Decode"), md5);
        Report::line("  text digest of the code units", r.rate("BM_TextDigest"), md5);
        Report::line("  both digests, side by side", r.rate("BM_PinnedDigests"), md5);
        Report::line("  normalise", r.rate("BM_Normalise"), md5);
        Report::line("  partial match of the normalised", r.rate("BM_PartialMatch"), md5);
        // The scan runs its stages one after the other: its time is about
        // the sum of theirs.
        double seconds = 0;
        for (const char* stage : {"BM_Decode", "BM_PinnedDigests", "BM_Normalise", "BM_PartialMatch"}) {
            const double rate = r.rate(stage);
            seconds = rate > 0 && seconds >= 0 ? seconds + 1 / rate : -1;
        }
        Report::line("  decode + digests + normalise + match", seconds > 0 ? 1 / seconds : 0, md5);
    });
}
