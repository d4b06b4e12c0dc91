// What extraction costs a scan: MB/s of PDF, DOCX, HTML and e-mail input
// through the pipeline's scan (what `docindex match` does per input), beside
// the same contract's text as a plain text file, scanned in the same run.
//
//   ExtractionBench [fixtures folder]   (default: the format tests' fixtures)
//
// Each input is scanned repeatedly for at least half a second against an
// index of the contract itself; the figure is input bytes per second, and
// the ratio is the plain text's time per text byte against the format's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build/Registration.h"
#include "extraction/Formats.h"
#include "scan/ContentScanner.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pipeline = docindex::pipeline;

std::vector<unsigned char> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Figure {
    double seconds = 0;  // per scan
    std::size_t bytes = 0;
    bool matched = false;
};

Figure measure(const pipeline::LoadedIndex& index, const pipeline::ScanOptions& options, const std::string& path) {
    Figure figure;
    figure.bytes = slurp(path).size();
    int runs = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        pipeline::scanInput(index, options, path, [&](const pipeline::ScanResult& result) {
            figure.matched = figure.matched || !result.partial.empty() || !result.exact.empty();
        });
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.5);
    figure.seconds = elapsed / runs;
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string fixtures = argc > 1 ? argv[1] : VELBRIN_FORMAT_FIXTURES;
    const std::vector<unsigned char> pdf = slurp(fixtures + "/contract.pdf");
    if (pdf.empty()) {
        std::fprintf(stderr, "ExtractionBench: no %s/contract.pdf\n", fixtures.c_str());
        return 2;
    }
    const docindex::extraction::Limits limits;
    docindex::extraction::Budget budget(limits);
    const docindex::extraction::Extracted text =
        docindex::extraction::extractText(docindex::extraction::Format::named("pdf"), pdf.data(), pdf.size(), budget);
    if (!text.error.empty() || text.text.empty()) {
        std::fprintf(stderr, "ExtractionBench: built without PDF extraction (%s)\n", text.error.c_str());
        return 2;
    }
    // The reference: the contract's text as a plain file.
    const std::string plainPath = "/tmp/velbrin-extraction-bench-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(plainPath, std::ios::binary) << text.text;

    pipeline::BuildOptions build;
    pipeline::ProfileBuilder builder(build);
    builder.add("contract.txt", std::vector<unsigned char>(text.text.begin(), text.text.end()));
    builder.finish();
    const pipeline::LoadedIndex index = builder.load();
    pipeline::ScanOptions options;
    options.normalization = builder.names().normalization();

    const Figure plain = measure(index, options, plainPath);
    std::remove(plainPath.c_str());
    const double plainPerTextByte = plain.seconds / static_cast<double>(plain.bytes);
    std::printf("%-14s %10s %10s %12s %s\n", "input", "bytes", "MB/s", "vs plain", "(time per byte of the same text)");
    std::printf("%-14s %10zu %10.1f %12s%s\n", "plain text", plain.bytes, plain.bytes / plain.seconds / 1e6, "1.00x",
                plain.matched ? "" : "  NO MATCH");
    for (const char* name : {"contract.pdf", "contract.docx", "page.html", "mail.eml"}) {
        const Figure figure = measure(index, options, fixtures + "/" + name);
        // How much slower than the plain text per byte of text it carries:
        // the contract's PDF and DOCX carry all of it, the page and the mail
        // a paragraph, so for those the ratio is per input byte.
        const bool whole = std::string(name).rfind("contract", 0) == 0;
        const double ratio = whole ? figure.seconds / plain.seconds
                                   : (figure.seconds / static_cast<double>(figure.bytes)) / plainPerTextByte;
        std::printf("%-14s %10zu %10.1f %11.1fx%s%s\n", name, figure.bytes, figure.bytes / figure.seconds / 1e6, ratio,
                    whole ? "" : " (per input byte)", figure.matched ? "" : "  NO MATCH");
    }
    return 0;
}
