// What the evaluation tools share: the corpus of registered texts and of
// unrelated text, a profile built from the corpus the way `docindex build`
// builds one, queries scanned the way `docindex match` scans them, and the
// judgement of whether a query really holds a passage of a document.
#ifndef VELBRIN_TOOLS_EVALUATE_EVALUATION_H
#define VELBRIN_TOOLS_EVALUATE_EVALUATION_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scan/ContentScanner.h"
#include "scan/LoadedIndex.h"
#include "catalog/Manifest.h"
#include "build/Registration.h"
#include "content/TextNormalizer.h"

namespace docindex::evaluation {

using Text = std::vector<uint16_t>;
using Bytes = std::vector<unsigned char>;

struct Document {
    std::string path;
    // The file as it is: what a build registers.
    Bytes bytes;
    // Its code units as the pipeline decodes them: what queries are cut from.
    Text text;
};

struct Corpus {
    // Distinct texts, in the order of the paths given, each folder in name order.
    std::vector<Document> documents;
    std::vector<Document> others;
    // All unrelated texts one after the other: unrelated slices are cut from it.
    Text pool;
};

// Reads every text file under the corpus and the unrelated paths. A text
// equal to one already read (a link and its target, one licence in two
// packages) is left out, so that every document is one file.
Corpus loadCorpus(const std::vector<std::string>& corpusPaths, const std::vector<std::string>& unrelatedPaths);

// Code units as UTF-8, the form a user's file most often has; an unpaired
// surrogate becomes U+FFFD.
Bytes toUtf8(const Text& text);

// "16,24,32" -> {16, 24, 32}.
std::vector<int> parseList(const std::string& list);

struct ProfileSettings {
    unsigned window = kDefaultWindowLength;
    double sampling = kDefaultSampling;
    pipeline::Normalization normalization = pipeline::kDefaultNormalization;
};

// A document's score for one query: the corpus place of the document
// (0-based) and its partial score, its best section's for a long document.
struct Scored {
    std::size_t document;
    int score;
    // For a long document: which of its `sections` scored best (0-based).
    int section = -1;
    std::size_t sections = 0;
};

// The corpus registered through the pipeline's ProfileBuilder (one file, one
// add), loaded, and queried through a ContentScanner: the figures are those
// a user of docindex gets.
class Profile {
public:
    Profile(const ProfileSettings& settings, const std::vector<Document>& documents);
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    std::size_t indexBytes() const;
    // Records of a document: 1, or its number of sections.
    std::size_t recordsOf(std::size_t document) const;
    const pipeline::DocumentNames& names() const { return names_; }

    // The partial scores of every document scoring at least 1, best first.
    // An exact copy's partial score is kept too (docindex shows it as
    // "exact" instead), so that a copy and a variant of it compare.
    std::vector<Scored> scan(const Bytes& content) const;

private:
    std::unique_ptr<pipeline::ProfileBuilder> builder_;
    pipeline::LoadedIndex index_;
    pipeline::DocumentNames names_;
    // The scanner keeps a reference to its options: they live here.
    pipeline::ScanOptions options_;
};

// Licence texts copy whole sentences and paragraphs from each other. A
// document reported for a query that really holds a passage of it (at least
// kSharedPassage characters in common once both are normalised as
// nfkc-cf-v1 does: case, white space, compatibility forms and punctuation
// variants ignored) is a right answer, not a false match.
inline constexpr std::size_t kSharedPassage = 64;

// The hash of every kSharedPassage-unit passage of a text, after normalisation.
std::vector<uint64_t> passageHashes(const Text& text);

// Whether a query holds a passage of a document, worked out once per query
// (it does not depend on the settings measured).
class Justification {
public:
    explicit Justification(const std::vector<Document>& documents);

    // `query` identifies the query's text for the cache; `text` is that text.
    bool justified(std::size_t query, const Text& text, std::size_t document);

private:
    std::size_t documentCount_;
    // Every passage of every document, as (hash, document), sorted.
    std::vector<std::pair<uint64_t, std::size_t>> passages_;
    // Hash -> where its documents start in passages_.
    std::unordered_map<uint64_t, std::size_t> firstOf_;
    // Query -> the documents it shares a passage with, sorted.
    std::map<std::size_t, std::vector<std::size_t>> sharing_;
};

// "12.3%" of part in whole (0 when whole is 0).
std::string percentOf(std::size_t part, std::size_t whole);

}  // namespace docindex::evaluation

#endif
