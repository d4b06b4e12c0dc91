/*
 * Loads an index through the C interface and turns its answers into C++ values. Loading from an
 * IndexSource first asks notAnIndexReason() to refuse what is plainly something else, then hands
 * the stream over; a null handle becomes an exception whose text loadFailure() picks by the
 * status. A handle that did come back belongs to the LoadedIndex, and a query's result record
 * belongs to takeMatches() until its matches are copied.
 */
#include "scan/LoadedIndex.h"

#include "catalog/FileHead.h"
#include "extraction/Formats.h"
#include "index/IndexFormat.h"
#include "scan/IndexSource.h"

#include <stdexcept>

namespace docindex::pipeline {

namespace {

// The magic number a file starts with, for a message that names it.
std::string versionFound(std::istream& in) {
    unsigned char word[kWordLength];
    if (!in.read(reinterpret_cast<char*>(word), kWordLength)) {
        return "";
    }
    // The space comes with the number, so that loadFailure() can join it to the word "version" and
    // an empty string leaves no gap.
    return " " + std::to_string(loadBigEndian32(word));
}

std::string versionFound(const std::string& head) {
    if (head.size() < kWordLength) {
        return "";
    }
    return " " + std::to_string(loadBigEndian32(reinterpret_cast<const unsigned char*>(head.data())));
}

std::string loadFailure(int32_t status, const std::string& version) {
    switch (status) {
        case DOCINDEX_STATUS_IO_ERROR:
            return "it is not a complete index file (truncated or corrupt)";
        case DOCINDEX_STATUS_WRONG_VERSION:
            return "it is an index of version" + version + ", and this docindex reads versions " +
                   std::to_string(kUnsaltedVersion) + " and " + std::to_string(kSaltedVersion) +
                   "; the profile should be re-indexed";
        default:
            return "loading it failed (out of memory, or a layout the library cannot hold)";
    }
}

}  // namespace

std::string notAnIndexReason(IndexSource& source) {
    // One word is enough to let a file through or to find it empty; only NotAnIndex goes on to
    // look at what the file holds instead.
    switch (indexHeadOf(source.head(kWordLength))) {
        case IndexHead::Empty:
            return "it is empty, not an index file";
        case IndexHead::NotAnIndex:
            break;
        default:
            return "";
    }
    // A stream gives what it gave already: more could keep a pipe's reader
    // waiting on a writer that has said all it will for now.
    const std::string& head = source.head(source.regular() ? extraction::kSniffBytes : kWordLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    const extraction::Format format = extraction::recognise(bytes, head.size());
    return "it is not an index file (" +
           (format == extraction::Format::Plain ? "it holds " + plainKindOf(head)
                                                : std::string("it is in ") + extraction::formatName(format) + " form") +
           ")";
}

LoadedIndex LoadedIndex::open(const std::string& path, int32_t binaryLimit) {
    IndexSource source(path);
    return load(source, binaryLimit);
}

LoadedIndex LoadedIndex::load(IndexSource& source, int32_t binaryLimit) {
    // A file that is no index is not handed to the library, which would
    // take its first four bytes for a version.
    const std::string notAnIndex = notAnIndexReason(source);
    if (!notAnIndex.empty()) {
        throw std::runtime_error("cannot load the index " + source.path() + ": " + notAnIndex);
    }
    // The version a refusal names is read first: a stream cannot be read
    // again once the library has taken it.
    const std::string version = versionFound(source.head(kWordLength));
    int32_t status = 0;
    // The stream starts again with the kept head, so the library also gets the word that was read
    // above.
    DocIndexImpl* handle = CreateDocIndexImplFromStream(binaryLimit, &source.stream(), &status);
    if (handle == nullptr) {
        throw std::runtime_error("cannot load the index " + source.path() + ": " + loadFailure(status, version));
    }
    // From here on the handle is destroyed with the LoadedIndex.
    return LoadedIndex(handle);
}

LoadedIndex LoadedIndex::load(std::istream& stream) {
    int32_t status = 0;
    // Kept so that the version can be read again for a refusal. A stream that cannot tell its
    // place gives -1, and the message then names no version.
    const std::streampos start = stream.tellg();
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, &status);
    if (handle == nullptr) {
        std::string version;
        if (status == DOCINDEX_STATUS_WRONG_VERSION && start != std::streampos(-1)) {
            // The load may have left the stream failed, and seekg does not move a failed stream.
            stream.clear();
            stream.seekg(start);
            version = versionFound(stream);
        }
        throw std::runtime_error("cannot load the index: " + loadFailure(status, version));
    }
    return LoadedIndex(handle);
}

IndexStatistics LoadedIndex::statistics() const { return statisticsOf(*handle_); }

bool LoadedIndex::exactMatchOnly() const { return isProfileExactMatchOnly(handle_.get()); }

bool LoadedIndex::holdsSections() const { return statistics().emptyRecords != 0; }

std::vector<Match> LoadedIndex::matchDigest(const Digest& digest) const {
    // The C interface takes a pointer to a vector, not the fixed array, so the digest is copied
    // into one for the call.
    const std::vector<unsigned char> key(digest.begin(), digest.end());
    return takeMatches(findDocMatchesByMD5(handle_.get(), &key));
}

std::vector<Match> LoadedIndex::matchPartially(const std::vector<uint16_t>& text, int minScore) const {
    return takeMatches(
        findPartialDocMatches(handle_.get(), text.data(), static_cast<uint32_t>(text.size()), minScore));
}

std::vector<Match> takeMatches(DocumentConditionViolation* record) {
    struct Release {
        void operator()(DocumentConditionViolation* r) const { DestroyDocumentConditionViolation_C(r); }
    };
    // Owned from here on, so the record is released even when growing the vector throws. A null
    // record gives an empty list.
    const std::unique_ptr<DocumentConditionViolation, Release> owned(record);
    std::vector<Match> matches;
    if (owned) {
        matches.reserve(static_cast<std::size_t>(owned->count));
        for (int32_t i = 0; i < owned->count; ++i) {
            matches.push_back({owned->matches[i].documentNumber, owned->matches[i].score});
        }
    }
    return matches;
}

}  // namespace docindex::pipeline
