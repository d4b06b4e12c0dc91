/*
 * Loads the texts, registers the corpus as a profile, scans queries against it and decides by
 * passage hashes whether a query shares text with a document. Loading drops repeated texts, and
 * the profile depends on that: the document at corpus place d must be number d + 1 in the builder,
 * which its constructor verifies. Scans turn those numbers back into corpus places, the same
 * places the justification uses. The justification hashes the documents once, then remembers its
 * answer for each query, so asking it changes its state.
 */
#include "Evaluation.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>

#include "content/ContentDecoder.h"
#include "base/InputFiles.h"
#include "scan/MatchReport.h"

namespace fs = std::filesystem;

namespace docindex::evaluation {

namespace {

using pipeline::Digest;

// The digest set is passed in so that repeats are also found across several roots. A root that is
// neither a file nor a folder adds nothing.
void collectTexts(const fs::path& root, std::vector<Document>& out, std::set<Digest>& digests) {
    std::vector<fs::path> files;
    if (fs::is_regular_file(root)) {
        files.push_back(root);
    } else if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no fixed order. Sorting settles both the documents' places and which
    // of several equal texts is kept, namely the first by path.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        Document document{file.string(), {}, {}};
        // Any non-empty result counts as a failed read, and the file is passed over silently.
        if (!pipeline::readWholeFile(document.path, document.bytes).empty()) {
            continue;
        }
        if (pipeline::decodeContent(document.bytes.data(), document.bytes.size(), document.text) ==
                pipeline::Encoding::Binary ||
            document.text.empty()) {
            continue;
        }
        // The digest is taken from the decoded text, so two files whose bytes differ but whose
        // code units agree count as one.
        if (!digests.insert(pipeline::digestOfText(document.text)).second) {
            continue;
        }
        out.push_back(std::move(document));
    }
}

// The registration of the whole corpus, finished.
std::unique_ptr<pipeline::ProfileBuilder> registered(const ProfileSettings& settings,
                                                     const std::vector<Document>& documents) {
    pipeline::BuildOptions options;
    options.windowLength = settings.window;
    options.sampling = settings.sampling;
    options.normalization = settings.normalization;
    auto builder = std::make_unique<pipeline::ProfileBuilder>(options);
    for (const Document& document : documents) {
        // The order of these calls decides the document numbers, which the Profile constructor
        // compares with the corpus places.
        builder->add(document.path, document.bytes);
    }
    builder->finish();
    return builder;
}

}  // namespace

Corpus loadCorpus(const std::vector<std::string>& corpusPaths, const std::vector<std::string>& unrelatedPaths) {
    Corpus corpus;
    std::set<Digest> digests;
    for (const auto& path : corpusPaths) {
        collectTexts(path, corpus.documents, digests);
    }
    // A separate set, so repeats are dropped within each list but not between the corpus and the
    // unrelated texts.
    std::set<Digest> otherDigests;
    for (const auto& path : unrelatedPaths) {
        collectTexts(path, corpus.others, otherDigests);
    }
    for (const auto& other : corpus.others) {
        corpus.pool.insert(corpus.pool.end(), other.text.begin(), other.text.end());
        // Keeps the last word of one text from running into the first word of the next.
        corpus.pool.push_back('\n');
    }
    return corpus;
}

Bytes toUtf8(const Text& text) {
    Bytes out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // Joins a surrogate pair into one code point and skips its second half. D83D DE00 gives
        // 10000 + (3D << 10) + 200 = 1F600 in hexadecimal. The length test keeps a high surrogate
        // at the very end from reading past the text.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Slices are cut at any code unit, so a pair can be split at their edges; the half
            // left over ends up here.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<unsigned char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<unsigned char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// An empty string gives an empty list. std::stoi skips leading spaces, and throws on an item that
// is empty or does not start with a number, so "16,,24" ends in an exception.
std::vector<int> parseList(const std::string& list) {
    std::vector<int> values;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        values.push_back(std::stoi(item));
    }
    return values;
}

// The index and the names are taken from the builder, so builder_ must stay declared before them:
// members are initialised in order of declaration.
Profile::Profile(const ProfileSettings& settings, const std::vector<Document>& documents)
    : builder_(registered(settings, documents)), index_(builder_->load()), names_(builder_->names()) {
    // The corpus holds distinct texts only, so the builder numbers them 1, 2,
    // 3, ... in the order given; scores are handed out by corpus place.
    if (names_.documentCount() != documents.size()) {
        throw std::runtime_error("the profile holds " + std::to_string(names_.documentCount()) + " documents for " +
                                 std::to_string(documents.size()) + " distinct texts");
    }
    for (std::size_t d = 0; d < documents.size(); ++d) {
        if (names_.pathOf(static_cast<uint32_t>(d + 1)) != documents[d].path) {
            throw std::runtime_error("document " + std::to_string(d + 1) + " of the profile is not " +
                                     documents[d].path);
        }
    }
    // Keeps weak scores in the results, so that callers can apply any higher minimum without
    // scanning again. The normalisation is read back from the profile so that queries are treated
    // as its documents were.
    options_.minScore = 1;
    options_.normalization = names_.normalization();
}

std::size_t Profile::indexBytes() const { return builder_->indexBytes(); }

std::size_t Profile::recordsOf(std::size_t document) const {
    const pipeline::RecordOwner owner = names_.ownerOf(static_cast<uint32_t>(document + 1));
    return owner.document == nullptr || owner.document->sections.empty() ? 1 : owner.document->sections.size();
}

// Each call uses a fresh scanner, so nothing carries over from one query to the next.
std::vector<Scored> Profile::scan(const Bytes& content) const {
    pipeline::ContentScanner scanner(index_, options_);
    scanner.feed(content.data(), content.size());
    pipeline::ScanResult result = scanner.finish();
    // The report drops the partial match of a document the content is an
    // exact copy of; the evaluation wants that score.
    result.exact.clear();
    const pipeline::MatchReport report = pipeline::reportOf(result, names_, 0);
    std::vector<Scored> scored;
    scored.reserve(report.partial.size());
    for (const pipeline::ReportedDocument& document : report.partial) {
        // Without this check, number 0 would wrap around in the subtraction below and a number too
        // high would index past the corpus.
        if (document.document == 0 || document.document > names_.documentCount()) {
            throw std::runtime_error("a match names record " + std::to_string(document.document) +
                                     ", which is no document of the profile");
        }
        Scored one{document.document - 1, document.score, -1, document.sections};
        // The report names a section by its record number; ownerOf turns that into the section's
        // place within its document.
        if (document.section) {
            one.section = names_.ownerOf(document.section->number).section;
        }
        scored.push_back(one);
    }
    return scored;
}

// Slides a window over the normalised text, one hash per start: 100 units give 100 - 64 + 1 = 37
// hashes. A text shorter than one passage gives none and so can never justify a report. The
// arithmetic wraps modulo 2^64, which is well defined for unsigned integers.
std::vector<uint64_t> passageHashes(const Text& raw) {
    const Text text = pipeline::normalizeText(pipeline::Normalization::Standard, raw);
    std::vector<uint64_t> hashes;
    if (text.size() < kSharedPassage) {
        return hashes;
    }
    constexpr uint64_t base = 1000003;
    // Becomes base to the power 63, the weight of the oldest unit in a 64-unit window.
    uint64_t top = 1;
    for (std::size_t i = 1; i < kSharedPassage; ++i) {
        top *= base;
    }
    uint64_t hash = 0;
    for (std::size_t i = 0; i < kSharedPassage; ++i) {
        hash = hash * base + text[i] + 1;
    }
    hashes.push_back(hash);
    for (std::size_t i = kSharedPassage; i < text.size(); ++i) {
        // Takes out the oldest unit, shifts the rest up and adds the new one. With windows of
        // three, aB² + bB + c becomes bB² + cB + d. The 1 added to each unit must match the first
        // loop, or the removal would not cancel.
        hash = (hash - (text[i - kSharedPassage] + 1ull) * top) * base + text[i] + 1;
        hashes.push_back(hash);
    }
    return hashes;
}

Justification::Justification(const std::vector<Document>& documents) : documentCount_(documents.size()) {
    for (std::size_t d = 0; d < documents.size(); ++d) {
        for (const uint64_t hash : passageHashes(documents[d].text)) {
            passages_.emplace_back(hash, d);
        }
    }
    // Sorting brings equal hashes together, and unique drops passages repeated within one
    // document.
    std::sort(passages_.begin(), passages_.end());
    passages_.erase(std::unique(passages_.begin(), passages_.end()), passages_.end());
    firstOf_.reserve(passages_.size());
    for (std::size_t p = 0; p < passages_.size(); ++p) {
        // emplace keeps the first place stored for a hash. For (5,0), (5,2), (9,1) it records 5 at
        // place 0 and 9 at place 2.
        firstOf_.emplace(passages_[p].first, p);
    }
}

// Equal hashes are taken as a shared passage without comparing the texts. The text is read only on
// the first call for a query number; later calls answer from the cache.
bool Justification::justified(std::size_t query, const Text& text, std::size_t document) {
    auto [sharing, fresh] = sharing_.try_emplace(query);
    std::vector<std::size_t>& documents = sharing->second;
    if (fresh) {
        std::vector<uint64_t> hashes = passageHashes(text);
        std::sort(hashes.begin(), hashes.end());
        hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
        std::vector<bool> shares(documentCount_, false);
        for (const uint64_t hash : hashes) {
            const auto first = firstOf_.find(hash);
            if (first == firstOf_.end()) {
                continue;
            }
            // Walks the run of equal hashes, one entry per document that holds the passage.
            for (std::size_t p = first->second; p < passages_.size() && passages_[p].first == hash; ++p) {
                shares[passages_[p].second] = true;
            }
        }
        // Collecting in ascending order gives the sorted list the binary search below requires.
        for (std::size_t d = 0; d < shares.size(); ++d) {
            if (shares[d]) {
                documents.push_back(d);
            }
        }
    }
    return std::binary_search(documents.begin(), documents.end(), document);
}

std::string percentOf(std::size_t part, std::size_t whole) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1)
         << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole)) << "%";
    return text.str();
}

}  // namespace docindex::evaluation
