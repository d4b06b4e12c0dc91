// The path of one input through matching: bytes in, decided as text or
// binary, decoded into code units, normalised, digested and fingerprinted in
// one streaming pass, and looked up in a loaded index. Memory stays bounded
// whatever the input's size (unless where matches lie is asked for).
#ifndef VELBRIN_PIPELINE_CONTENT_SCANNER_H
#define VELBRIN_PIPELINE_CONTENT_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/ContentDecoder.h"
#include "pipeline/Extractors.h"
#include "pipeline/LoadedIndex.h"
#include "pipeline/TextNormalizer.h"

namespace docindex::pipeline {

// Chosen by measurement on licence texts: see docs/choosing-defaults.md.
inline constexpr int kDefaultMinScore = 5;

struct ScanOptions {
    // Least percentage of a record's fingerprints for a partial match.
    int minScore = kDefaultMinScore;
    // Also look up the digest of only this many leading bytes of a binary
    // input, as a library host created with this binaryLimit does. The whole
    // content's digest is always looked up.
    std::optional<int64_t> binaryLimit;
    // What the index was built with (its manifest says).
    Normalization normalization = Normalization::None;
    EncodingChoice encoding = EncodingChoice::Auto;
    // Keep where each window of the input lies, to show what matched.
    bool explain = false;
    // Text and members out of documents and archives.
    ExtractionSettings extraction;
};

// A selected window of the input that a record of the index holds.
struct IndexedWindow {
    uint32_t record;
    // Byte offsets in the input: where the window's first character starts
    // and where the character after its last one starts.
    uint64_t start;
    uint64_t end;
};

// What one input matched, by record number.
struct ScanResult {
    // Why the input could not be read; empty when it was.
    std::string error;
    Encoding encoding = Encoding::Undecided;
    uint64_t bytes = 0;
    std::vector<Match> exact;
    std::vector<Match> partial;
    // With explain: the input's windows that the index holds, in input order,
    // and the byte offset of every line feed, for line numbers.
    std::vector<IndexedWindow> windows;
    std::vector<uint64_t> lineFeeds;

    bool binary() const { return encoding == Encoding::Binary; }
    bool matched() const { return error.empty() && (!exact.empty() || !partial.empty()); }
};

// Scans one content fed in pieces of any size.
class ContentScanner {
public:
    ContentScanner(const LoadedIndex& index, const ScanOptions& options);
    ~ContentScanner();
    ContentScanner(const ContentScanner&) = delete;
    ContentScanner& operator=(const ContentScanner&) = delete;

    void feed(const unsigned char* data, std::size_t length);
    // Ends the content and looks it up; the scanner is spent afterwards.
    ScanResult finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads an input (a path, or "-" for standard input) through a scanner.
ScanResult scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input);

// The key of exact text matching: the MD5 of the code units, high byte first.
Digest digestOfText(const std::vector<uint16_t>& text);

}  // namespace docindex::pipeline

#endif
