// The path of a build: files and folders in, each read and decided as text
// or binary, decoded, digested and fingerprinted by the index writer; then
// the index and its manifest put in place together.
#ifndef VELBRIN_PIPELINE_REGISTRATION_H
#define VELBRIN_PIPELINE_REGISTRATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "writer/IndexWriter.h"

namespace docindex::pipeline {

struct BuildOptions {
    // The index file to write; its manifest goes beside it.
    std::string output;
    // Files and folders (walked recursively, in name order) to register.
    std::vector<std::string> paths;
    unsigned windowLength = kDefaultWindowLength;
    // About one window in `sampling` is fingerprinted (default
    // kDefaultSampling); or give the threshold itself.
    std::optional<double> sampling;
    std::optional<int64_t> threshold;
    // A salted index with a fresh random salt, or with the 32 bytes of saltFile.
    bool salted = false;
    std::string saltFile;
    // Whole-content digests only, no fingerprints.
    bool exactOnly = false;
};

// Told of a build's progress as it goes, so that a front end can show it.
class BuildObserver {
public:
    virtual ~BuildObserver() = default;
    // The inputs are collected: `total` files are to be registered.
    virtual void registering(std::size_t total) { (void)total; }
    // File `done` (counted from 0) of them, at `path`, is next.
    virtual void progress(std::size_t done, const std::string& path) {
        (void)done;
        (void)path;
    }
    // The registration loop is over.
    virtual void registered() {}
    // An input that cannot be read: it is left out, and the build goes on.
    virtual void unreadable(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
};

struct BuildSummary {
    std::string manifestPath;
    std::size_t documents = 0;
    std::size_t texts = 0;
    std::size_t binaries = 0;
    // Paths that named a file already registered (a link, a folder named twice).
    std::size_t duplicates = 0;
    // Inputs that could not be read and are not in the index.
    std::size_t unreadable = 0;
    uint32_t distinctFingerprints = 0;
    IndexSettings settings;
    // The sampling that chose the threshold; empty when the threshold was
    // given, or for an index without fingerprints.
    std::optional<double> sampling;
};

// Registers the inputs and writes the index and its manifest. Throws
// std::runtime_error when no index can be written (a bad salt file, nothing
// readable, a failed write); a build that fails leaves the previous index
// and manifest as they were.
BuildSummary buildIndex(const BuildOptions& options, BuildObserver& observer);

}  // namespace docindex::pipeline

#endif
