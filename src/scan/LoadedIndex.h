// An index file loaded for matching, through the library's own C interface,
// so that every front end gets exactly the answers a C or Java host gets.
#ifndef VELBRIN_SCAN_LOADED_INDEX_H
#define VELBRIN_SCAN_LOADED_INDEX_H

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/IndexFormat.h"
#include "index/IndexStatistics.h"

namespace docindex::pipeline {

// The MD5 that whole-content matching compares.
using Digest = std::array<unsigned char, kDigestLength>;

// One matched document: score 200 for a whole-content match, else the
// percentage of its fingerprints found.
struct Match {
    uint32_t document;
    int score;

    friend bool operator==(const Match& a, const Match& b) { return a.document == b.document && a.score == b.score; }
};

class IndexSource;

class LoadedIndex {
public:
    // Loads an index file. binaryLimit: how many leading bytes of a binary
    // content the library's own binary matching digests. Throws
    // std::runtime_error with a reason a user can act on.
    static LoadedIndex open(const std::string& path, int32_t binaryLimit);
    // Loads the index an opened path holds, from its first byte (what was
    // read of it to tell what it is included). Throws as open() does.
    static LoadedIndex load(IndexSource& source, int32_t binaryLimit);
    // Loads index bytes from a stream (an index built in memory).
    static LoadedIndex load(std::istream& stream);

    DocIndexImpl* handle() const { return handle_.get(); }
    IndexStatistics statistics() const;
    bool exactMatchOnly() const;
    // Whether some record has size 0: a section of a long document, since
    // a build registers no empty content (one is skipped). Counted as the
    // index loads.
    bool holdsSections() const;

    // The document whose whole content has this digest (none or one).
    std::vector<Match> matchDigest(const Digest& digest) const;
    // The documents sharing at least minScore percent of their fingerprints
    // with the text, highest score first.
    std::vector<Match> matchPartially(const std::vector<uint16_t>& text, int minScore) const;

private:
    struct Release {
        void operator()(DocIndexImpl* handle) const { DestroyDocIndexImpl(&handle); }
    };
    explicit LoadedIndex(DocIndexImpl* handle) : handle_(handle) {}

    std::unique_ptr<DocIndexImpl, Release> handle_;
};

// Why the file an opened path holds is no index, by its first bytes (what
// it holds instead: text, a PDF); empty when it may be one, of this or
// another version, whole or cut short, which only loading it tells.
std::string notAnIndexReason(IndexSource& source);

// Takes over a result record of the library and lists its matches.
std::vector<Match> takeMatches(DocumentConditionViolation* record);

}  // namespace docindex::pipeline

#endif
