// The path of one input through matching: bytes in, through the content pass
// a build runs too (content/ContentPass.h: decided as text or binary,
// decoded, digested, normalised), the normalised text into the library's
// streamed partial match, the digests looked up in a loaded index. Memory
// stays bounded whatever the input's size; where matches lie, when asked
// for, costs what the matched windows and the bytes around them take.
#ifndef VELBRIN_SCAN_CONTENT_SCANNER_H
#define VELBRIN_SCAN_CONTENT_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/ContentDecoder.h"
#include "content/Extractors.h"
#include "content/InputWalk.h"
#include "content/TextNormalizer.h"
#include "scan/LoadedIndex.h"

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

// A run of a content's bytes (for a document format, of its extracted text)
// kept to show what matched: `bytes` are those from offset `start` on.
struct KeptBytes {
    uint64_t start = 0;
    std::string bytes;

    uint64_t end() const { return start + bytes.size(); }
};

// Runs of one content, in order and apart, united with another content's
// runs of the same bytes (runs of the same input kept for other windows).
std::vector<KeptBytes> unitedRuns(std::vector<KeptBytes> runs, const std::vector<KeptBytes>& more);

// What one input matched, by record number.
struct ScanResult {
    // The input's name; for a member of an archive or an e-mail,
    // "outer.zip!inner/file".
    std::string name;
    // "text" or "binary" for a content decoded by its bytes, else its format
    // ("pdf", "docx", "html", "email", "zip", ...).
    std::string kind;
    // The kind of the content holding it (a member); empty for an input the
    // user named.
    std::string container;
    // Why the input could not be read; empty when it was.
    std::string error;
    // Read, but its text or members could not all be taken out (an encrypted
    // PDF, a limit reached); its bytes were still matched.
    std::string note;
    Encoding encoding = Encoding::Undecided;
    // Windows-1252 text: the offset of its first byte decoded as
    // Windows-1252; the bytes before it were UTF-8.
    uint64_t windows1252From = 0;
    uint64_t bytes = 0;
    std::vector<Match> exact;
    std::vector<Match> partial;
    // With explain: the input's windows that the index holds, in input order,
    // and the byte offset of every line feed, for line numbers.
    std::vector<IndexedWindow> windows;
    std::vector<uint64_t> lineFeeds;
    // With explain: the bytes around each window above (for a document
    // format, the extracted text around it, which the offsets above are
    // offsets in), so that what matched can be shown without the whole
    // content held.
    std::vector<KeptBytes> kept;

    bool binary() const { return encoding == Encoding::Binary; }
    // Its text came out of a document format, not from decoding its bytes.
    bool extracted() const { return kind != "text" && kind != "binary"; }
    bool matched() const { return error.empty() && (!exact.empty() || !partial.empty()); }
};

// Scans one content fed in pieces of any size, against one index or against
// several at once (the loaded shards of a set): the content is read,
// decoded, normalised and digested once however many there are, and its
// text feeds the partial match of each.
class ContentScanner {
public:
    // The indexes (at least one) and the options are held, not copied: they
    // must outlive the scanner.
    ContentScanner(const LoadedIndex& index, const ScanOptions& options, ContentForm form = ContentForm::Decoded);
    ContentScanner(const std::vector<const LoadedIndex*>& indexes, const ScanOptions& options,
                   ContentForm form = ContentForm::Decoded);
    ~ContentScanner();
    ContentScanner(const ContentScanner&) = delete;
    ContentScanner& operator=(const ContentScanner&) = delete;

    // The content's bytes.
    void feed(const unsigned char* data, std::size_t length);
    // Extracted UTF-8 text (ContentForm::Extracted only), in pieces of any
    // size; byte offsets in results are offsets in this text.
    void feedText(const char* data, std::size_t length);
    // Ends the content and looks it up; the scanner is spent afterwards.
    // The result in the first index.
    ScanResult finish();
    // The results in every index, in the order given, each as a scanner of
    // that index alone gives it.
    std::vector<ScanResult> finishEach();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads an input (a path, or "-" for standard input) through scanners: the
// input, and each member of an archive or e-mail in it, gives one result,
// handed over as soon as it is known (a container's after its members').
void scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input,
               const std::function<void(const ScanResult&)>& each);
// The same for a content held in memory, under a name.
void scanContentOf(const LoadedIndex& index, const ScanOptions& options, const std::string& name,
                   const unsigned char* data, std::size_t length, const std::function<void(const ScanResult&)>& each);
// The result of the input itself, for a caller that wants only that.
ScanResult scanInput(const LoadedIndex& index, const ScanOptions& options, const std::string& input);

// Names a content's result after its walk: its name, kind and container,
// and how it ended (an error, a note); a content cut short matches nothing
// exactly. Every scan labels results with it.
void labelResult(ScanResult& result, const ContentOrigin& origin, const ContentEnd& end);

// The key of exact text matching: the MD5 of the code units, high byte first.
Digest digestOfText(const std::vector<uint16_t>& text);

}  // namespace docindex::pipeline

#endif
