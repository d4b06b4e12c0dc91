// docindex match: the exact and partial matches of each input. Inputs stream
// through in chunks, so memory stays bounded whatever their size: the exact
// match is found by digest (computed as the input goes by) and the partial
// match by the library's chunked functions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "ContentDecoder.h"
#include "Manifest.h"
#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "matching/CodeUnits.h"
#include "matching/Md5.h"

namespace docindex::cli {

namespace {

// Code units handed to the library per update: far above N - 1, which every
// chunk but the last must exceed for the result of one whole pass.
constexpr std::size_t kChunkUnits = 1 << 16;
constexpr std::size_t kReadBytes = 1 << 16;

struct Match {
    uint32_t document;
    int score;
};

struct Outcome {
    std::string error;
    Encoding encoding = Encoding::Undecided;
    uint64_t bytes = 0;
    std::vector<Match> exact;
    std::vector<Match> partial;
};

struct RecordDeleter {
    void operator()(DocumentConditionViolation* record) const { DestroyDocumentConditionViolation_C(record); }
};
using Record = std::unique_ptr<DocumentConditionViolation, RecordDeleter>;

std::vector<Match> matchesOf(DocumentConditionViolation* raw) {
    const Record record(raw);
    std::vector<Match> matches;
    if (record) {
        for (int32_t i = 0; i < record->count; ++i) {
            matches.push_back({record->matches[i].documentNumber, record->matches[i].score});
        }
    }
    return matches;
}

struct StateDeleter {
    void operator()(PartialMatchState* state) const { disposeState(state); }
};

class InputMatcher {
public:
    InputMatcher(DocIndexImpl* handle, const MatchOptions& options) : handle_(handle), options_(options) {}

    Outcome run(int fd) {
        Outcome outcome;
        md5Init(rawDigest_);
        md5Init(textDigest_);
        if (!isProfileExactMatchOnly(handle_)) {
            state_.reset(initializePartialDocMatches(handle_, options_.minScore, kChunkUnits));
        }
        const uint64_t limit = static_cast<uint64_t>(options_.binaryLimit);
        std::vector<unsigned char> buffer(kReadBytes);
        for (;;) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                outcome.error = std::strerror(errno);
                return outcome;
            }
            if (got == 0) {
                break;
            }
            const auto length = static_cast<std::size_t>(got);
            if (outcome.bytes < limit) {
                md5Update(rawDigest_, buffer.data(),
                          static_cast<std::size_t>(std::min<uint64_t>(length, limit - outcome.bytes)));
            }
            outcome.bytes += length;
            if (!decoder_.binary()) {
                decoder_.feed(buffer.data(), length, units_);
                if (decoder_.binary()) {
                    units_.clear();
                    state_.reset();
                } else if (units_.size() >= kChunkUnits) {
                    flush();
                }
            }
        }
        outcome.encoding = decoder_.finish(units_);
        unsigned char digest[kMd5Length];
        if (outcome.encoding == Encoding::Binary) {
            md5Final(rawDigest_, digest);
        } else {
            flush();
            md5Final(textDigest_, digest);
        }
        const std::vector<unsigned char> key(digest, digest + kMd5Length);
        outcome.exact = matchesOf(findDocMatchesByMD5(handle_, &key));
        if (outcome.encoding != Encoding::Binary && state_) {
            outcome.partial = matchesOf(finalizePartialDocMatches(state_.get()));
        }
        return outcome;
    }

private:
    void flush() {
        if (units_.empty()) {
            return;
        }
        bigEndian_.resize(2 * units_.size());
        writeUnitsBigEndian(units_.data(), units_.size(), bigEndian_.data());
        md5Update(textDigest_, bigEndian_.data(), bigEndian_.size());
        if (state_) {
            updatePartialDocMatches(state_.get(), units_.data(), static_cast<uint32_t>(units_.size()));
        }
        units_.clear();
    }

    DocIndexImpl* handle_;
    const MatchOptions& options_;
    ContentDecoder decoder_;
    Md5Context rawDigest_{};
    Md5Context textDigest_{};
    std::unique_ptr<PartialMatchState, StateDeleter> state_;
    std::vector<uint16_t> units_;
    std::vector<unsigned char> bigEndian_;
};

Outcome matchInput(DocIndexImpl* handle, const MatchOptions& options, const std::string& input) {
    int fd = STDIN_FILENO;
    if (input != "-") {
        fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Outcome outcome;
            outcome.error = std::strerror(errno);
            return outcome;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            close(fd);
            Outcome outcome;
            outcome.error = "is a directory";
            return outcome;
        }
    }
    InputMatcher matcher(handle, options);
    Outcome outcome = matcher.run(fd);
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    return outcome;
}

std::string openFailure(int32_t status) {
    switch (status) {
        case DOCINDEX_STATUS_IO_ERROR:
            return "it is not a complete index file (truncated or corrupt)";
        case DOCINDEX_STATUS_WRONG_VERSION:
            return "it is not an index of a known version; the profile should be re-indexed";
        default:
            return "loading it failed (out of memory, or a layout the library cannot hold)";
    }
}

}  // namespace

// Loads an index, with a reason that says what is wrong when it cannot.
DocIndexImpl* openIndex(const std::string& path, int32_t binaryLimit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the index " + path + ": " + std::strerror(errno));
    }
    close(fd);
    int32_t status = 0;
    DocIndexImpl* handle = CreateDocIndexImpl(binaryLimit, path.c_str(), &status);
    if (handle == nullptr) {
        throw std::runtime_error("cannot load the index " + path + ": " + openFailure(status));
    }
    return handle;
}

int runMatch(const MatchOptions& options) {
    DocIndexImpl* handle = openIndex(options.index, static_cast<int32_t>(options.binaryLimit));
    const std::unique_ptr<DocIndexImpl, void (*)(DocIndexImpl*)> owner(
        handle, [](DocIndexImpl* h) { DestroyDocIndexImpl(&h); });

    const std::string manifestPath = options.manifest.empty() ? manifestPathFor(options.index) : options.manifest;
    std::optional<ManifestPaths> manifest;
    try {
        manifest = readManifestPaths(manifestPath);
        if (!manifest) {
            std::cerr << "docindex: no manifest at " << manifestPath << "; documents are shown by number\n";
        } else if (manifest->documentCount != handle->documentIndex->documentCount()) {
            // A manifest left from another build would put wrong names on
            // the matches: say so rather than mislead quietly.
            std::cerr << "docindex: " << manifestPath << " lists " << manifest->documentCount
                      << " documents but the index holds " << handle->documentIndex->documentCount()
                      << "; it may belong to another build\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "docindex: " << error.what() << "; documents are shown by number\n";
    }
    auto pathOf = [&](uint32_t document) -> std::optional<std::string> {
        if (manifest) {
            const auto found = manifest->paths.find(document);
            if (found != manifest->paths.end()) {
                return found->second;
            }
        }
        return std::nullopt;
    };
    auto shown = [&](uint32_t document) {
        const auto path = pathOf(document);
        return path ? *path : "document " + std::to_string(document);
    };

    bool anyMatch = false;
    bool anyError = false;
    for (const auto& input : options.inputs) {
        const Outcome outcome = matchInput(handle, options, input);
        const std::string name = input == "-" ? "(standard input)" : input;
        if (!outcome.error.empty()) {
            anyError = true;
            std::cerr << "docindex: cannot read " << name << ": " << outcome.error << '\n';
        }
        const bool matched = outcome.error.empty() && (!outcome.exact.empty() || !outcome.partial.empty());
        anyMatch = anyMatch || matched;
        if (options.json) {
            nlohmann::ordered_json object = {{"input", input}};
            if (!outcome.error.empty()) {
                object["error"] = outcome.error;
            } else {
                object["kind"] = outcome.encoding == Encoding::Binary ? "binary" : "text";
                object["bytes"] = outcome.bytes;
                auto list = [&](const std::vector<Match>& matches) {
                    nlohmann::ordered_json array = nlohmann::ordered_json::array();
                    for (const auto& match : matches) {
                        const auto path = pathOf(match.document);
                        array.push_back({{"document", match.document},
                                         {"score", match.score},
                                         {"path", path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr)}});
                    }
                    return array;
                };
                object["exact"] = list(outcome.exact);
                object["partial"] = list(outcome.partial);
            }
            std::cout << object.dump() << '\n';
            continue;
        }
        if (!outcome.error.empty()) {
            continue;
        }
        if (!matched) {
            std::cout << name << ": no match\n";
            continue;
        }
        std::cout << name << ":\n";
        for (const auto& match : outcome.exact) {
            std::cout << "  exact  " << shown(match.document) << '\n';
        }
        for (const auto& match : outcome.partial) {
            std::cout << "  " << std::setw(4) << match.score << "%  " << shown(match.document) << '\n';
        }
    }
    std::cout.flush();
    if (anyError) {
        return kExitError;
    }
    return anyMatch ? kExitMatched : kExitNoMatch;
}

}  // namespace docindex::cli
