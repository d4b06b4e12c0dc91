// The path of one input through matching: bytes in, decided as text or
// binary, decoded into code units, digested and fingerprinted in one
// streaming pass, and looked up in a loaded index. Memory stays bounded
// whatever the input's size.
#ifndef VELBRIN_PIPELINE_CONTENT_SCANNER_H
#define VELBRIN_PIPELINE_CONTENT_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ContentDecoder.h"
#include "pipeline/LoadedIndex.h"

namespace docindex::pipeline {

// Chosen by measurement on licence texts: see docs/choosing-defaults.md.
inline constexpr int kDefaultMinScore = 5;
inline constexpr int64_t kDefaultBinaryLimit = 2147483647;

struct ScanOptions {
    // Least percentage of a document's fingerprints for a partial match.
    int minScore = kDefaultMinScore;
    // Leading bytes of a binary input that its digest covers.
    int64_t binaryLimit = kDefaultBinaryLimit;
};

// What one input matched.
struct ScanResult {
    // Why the input could not be read; empty when it was.
    std::string error;
    Encoding encoding = Encoding::Undecided;
    uint64_t bytes = 0;
    std::vector<Match> exact;
    std::vector<Match> partial;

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
