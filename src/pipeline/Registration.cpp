/*
 * Builds an index and its manifest from the files and folders a caller names. Input paths are
 * first collected into one ordered list, then each is read, decoded and handed to the index writer
 * under the next document number, while a matching manifest entry is made. Paths left out are
 * gathered with their reasons in a shared Inputs, which both the collecting and the registering
 * stage add to and which ends up in the manifest. Nothing is written to the output until
 * registration is over and has yielded at least one document.
 */
#include "pipeline/Registration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "index/IndexFormat.h"
#include "pipeline/ContentDecoder.h"
#include "pipeline/InputFiles.h"
#include "pipeline/Manifest.h"

namespace fs = std::filesystem;

namespace docindex::pipeline {

namespace {

using Salt = std::array<unsigned char, kSaltLength>;

Salt readSalt(const std::string& path) {
    std::vector<unsigned char> content;
    const std::string reason = readWholeFile(path, content);
    if (!reason.empty()) {
        throw std::runtime_error("cannot read the salt file " + path + ": " + reason);
    }
    // The copy below fills a fixed array with whatever was read, so a longer file would run past
    // its end and a shorter one would leave zero bytes in the salt.
    if (content.size() != Salt().size()) {
        throw std::runtime_error("the salt file " + path + " holds " + std::to_string(content.size()) +
                                 " bytes; a salt is exactly " + std::to_string(kSaltLength) + " bytes");
    }
    Salt salt{};
    std::copy(content.begin(), content.end(), salt.begin());
    return salt;
}

// Each random word supplies four bytes, lowest first. The salt length must therefore stay a
// multiple of four, or the inner loop would write past the array.
Salt freshSalt() {
    std::random_device source;
    Salt salt{};
    for (std::size_t i = 0; i < salt.size(); i += 4) {
        const uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            salt[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    return salt;
}

// Where options compete, the more specific one wins: an explicit threshold over a sampling rate,
// and a salt file over a freshly drawn salt. With neither salt option the salt stays unset, which
// later selects the unsalted format version.
IndexSettings settingsFor(const BuildOptions& options) {
    IndexSettings settings;
    settings.windowLength = static_cast<uint16_t>(options.windowLength);
    settings.selectionThreshold = options.threshold
                                      ? static_cast<int32_t>(*options.threshold)
                                      : thresholdForSampling(options.sampling.value_or(kDefaultSampling));
    settings.partialMatching = !options.exactOnly;
    if (!options.saltFile.empty()) {
        settings.salt = readSalt(options.saltFile);
    } else if (options.salted) {
        settings.salt = freshSalt();
    }
    return settings;
}

struct Skipped {
    std::string path;
    std::string reason;
};

// What collecting found, in the order documents will be numbered. The unreadable count is kept
// apart because skipped also receives paths left out as duplicates.
struct Inputs {
    std::vector<std::string> files;
    std::vector<Skipped> skipped;
    std::size_t unreadable = 0;
};

// Expands the caller's paths into the flat file list, recursing through folders. Problems are
// reported to the observer and noted as skipped rather than thrown, so one bad path does not end
// the build.
class InputCollector {
public:
    InputCollector(Inputs& inputs, BuildObserver& observer) : inputs_(inputs), observer_(observer) {}

    void unreadable(const std::string& path, const std::string& reason) {
        observer_.unreadable(path, reason);
        inputs_.skipped.push_back({path, reason});
        ++inputs_.unreadable;
    }

    // Directories are walked in name order so that document numbers do not
    // depend on the file system's listing order. Symbolic links to files are
    // registered; links to directories are not followed, which keeps link
    // loops out of the walk.
    void collect(const fs::path& path, bool named) {
        std::error_code error;
        // A path the user named is resolved through links, so a named link to a folder is walked.
        // One met during the walk is examined as itself, which lets the link checks below see it.
        const fs::file_status status = named ? fs::status(path, error) : fs::symlink_status(path, error);
        if (error) {
            unreadable(path.string(), error.message());
            return;
        }
        fs::file_status target = status;
        if (fs::is_symlink(status)) {
            // Following the link fails when its target is gone, which is how a broken link is told
            // from a usable one.
            target = fs::status(path, error);
            if (error) {
                unreadable(path.string(), "broken symbolic link");
                return;
            }
            if (fs::is_directory(target)) {
                return;
            }
        }
        if (fs::is_regular_file(target)) {
            inputs_.files.push_back(path.string());
        } else if (fs::is_directory(target)) {
            // Sockets, devices and the like are passed over silently inside a folder; only when
            // the user named one is it reported.
            collectDirectory(path);
        } else if (named) {
            unreadable(path.string(), "not a regular file or directory");
        }
    }

private:
    void collectDirectory(const fs::path& path) {
        std::error_code error;
        std::vector<fs::path> entries;
        fs::directory_iterator it(path, error);
        if (error) {
            unreadable(path.string(), error.message());
            return;
        }
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) {
                break;
            }
            entries.push_back(it->path());
        }
        // A listing that broke off midway is reported, yet the entries read before the failure are
        // still collected below.
        if (error) {
            unreadable(path.string(), error.message());
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            collect(entry, false);
        }
    }

    Inputs& inputs_;
    BuildObserver& observer_;
};

// Resolves links and relative parts, so different spellings of one file compare equal. If that
// fails the path serves as its own key, and the reason surfaces when the file is read.
std::string canonicalOf(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// The same file reached twice (a link beside its target, or a folder named
// twice) is registered once, under the path that is not a link where there
// is one, so that GPL-3 rather than a GPL link to it shows. Maps every other
// path of such a file to the one registered.
std::map<std::string, std::string> representativesOf(const std::vector<std::string>& files) {
    std::vector<std::string> canonical;
    canonical.reserve(files.size());
    // Canonical path to the path that will be registered for it. Inserting does not overwrite, so
    // the first path met holds the place unless the test below replaces it.
    std::map<std::string, std::string> chosen;
    for (const auto& path : files) {
        canonical.push_back(canonicalOf(path));
        auto [where, fresh] = chosen.emplace(canonical.back(), path);
        std::error_code error;
        // Only a link gives way, and only to a path that is not one. Between two links to the same
        // target the earlier stays.
        if (!fresh && fs::is_symlink(where->second, error) && !fs::is_symlink(path, error)) {
            where->second = path;
        }
    }
    std::map<std::string, std::string> representativeOf;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& representative = chosen[canonical[i]];
        if (representative != files[i]) {
            representativeOf[files[i]] = representative;
        }
    }
    return representativeOf;
}

// Reads, decodes and registers each file under the next document number,
// and lists it for the manifest.
class Registrar {
public:
    Registrar(IndexWriter& writer, Inputs& inputs, BuildSummary& summary, BuildObserver& observer)
        : writer_(writer), inputs_(inputs), summary_(summary), observer_(observer) {}

    void registerAll() {
        const auto representativeOf = representativesOf(inputs_.files);
        observer_.registering(inputs_.files.size());
        for (std::size_t i = 0; i < inputs_.files.size(); ++i) {
            const std::string& path = inputs_.files[i];
            observer_.progress(i, path);
            // Such a path uses up no document number and counts as a duplicate, not as unreadable.
            if (const auto other = representativeOf.find(path); other != representativeOf.end()) {
                inputs_.skipped.push_back({path, "same file as " + other->second});
                ++summary_.duplicates;
                continue;
            }
            registerFile(path);
        }
        observer_.registered();
    }

    // Handed out as a mutable reference so that the finished list can be moved into the manifest
    // instead of copied.
    nlohmann::ordered_json& documents() { return documents_; }

private:
    void unreadable(const std::string& path, const std::string& reason) {
        observer_.unreadable(path, reason);
        inputs_.skipped.push_back({path, reason});
        ++inputs_.unreadable;
    }

    void registerFile(const std::string& path) {
        const std::string reason = readWholeFile(path, content_);
        if (!reason.empty()) {
            unreadable(path, reason);
            return;
        }
        // The byte size is narrowed to 32 bits when a text is added; this check keeps that
        // conversion from losing anything.
        if (content_.size() > std::numeric_limits<uint32_t>::max()) {
            unreadable(path, "larger than 4 GiB, which the index format cannot record");
            return;
        }
        const Encoding encoding = decodeContent(content_.data(), content_.size(), units_);
        const bool binary = encoding == Encoding::Binary;
        // Taken only once the file has been read and accepted, so numbers run on without gaps: if
        // the second of three files is unreadable, the others become 1 and 2.
        const uint32_t number = nextNumber_++;
        // Binary content is added as its raw bytes. Text goes in as decoded code units, together
        // with the byte size of the file it came from.
        const WrittenDocument& written =
            binary ? writer_.addBinary(number, content_.data(), content_.size())
                   : writer_.addText(number, static_cast<uint32_t>(content_.size()), units_.data(), units_.size());
        (binary ? summary_.binaries : summary_.texts)++;
        nlohmann::ordered_json entry = {
            {"number", number},
            {"path", path},
            {"kind", binary ? "binary" : "text"},
            {"encoding", encodingName(encoding)},
            {"size", content_.size()},
            {"md5", hexOf(written.digest.data(), written.digest.size())},
            {"fingerprints", written.fingerprints.size()},
        };
        if (!binary) {
            entry["codeUnits"] = units_.size();
        }
        documents_.push_back(std::move(entry));
    }

    IndexWriter& writer_;
    Inputs& inputs_;
    BuildSummary& summary_;
    BuildObserver& observer_;
    nlohmann::ordered_json documents_ = nlohmann::ordered_json::array();
    // These two buffers are refilled for each file, which saves allocating them anew; their
    // content is valid only until the next file is read.
    std::vector<unsigned char> content_;
    std::vector<uint16_t> units_;
    uint32_t nextNumber_ = 1;
};

// Assembles the manifest from the settings, the registered documents and the paths left out. It
// records whether a salt was used, but not the salt itself.
nlohmann::ordered_json manifestFor(const BuildSummary& summary, nlohmann::ordered_json documents,
                                   const std::vector<Skipped>& skippedInputs) {
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const auto& entry : skippedInputs) {
        skipped.push_back({{"path", entry.path}, {"reason", entry.reason}});
    }
    const IndexSettings& settings = summary.settings;
    const bool salted = settings.salt.has_value();
    nlohmann::ordered_json index = {
        {"version", salted ? kSaltedVersion : kUnsaltedVersion},
        {"windowLength", settings.windowLength},
        {"selectionThreshold", settings.selectionThreshold},
        {"salted", salted},
        {"partialMatching", settings.partialMatching},
    };
    // Present only when the threshold was derived from a sampling rate; with an explicit threshold
    // or exact matching alone there is no rate to report.
    if (summary.sampling) {
        index["sampling"] = *summary.sampling;
    }
    return {{"index", index}, {"documents", std::move(documents)}, {"skipped", skipped}};
}

// The index goes into place first and its manifest right after: a build
// that fails leaves the previous index and manifest as they were.
void writeIndexAndManifest(const IndexWriter& writer, const nlohmann::ordered_json& manifest,
                           const std::string& output, const std::string& manifestPath) {
    // Writing the manifest in full under a temporary name comes first, so that a failure here is
    // met before the index is touched. Afterwards only a rename is left to do.
    const std::string manifestTemporary = writeManifestTemporary(manifestPath, manifest);
    try {
        writer.writeFile(output);
    } catch (const std::exception& error) {
        std::remove(manifestTemporary.c_str());
        throw std::runtime_error(std::string(error.what()) + "; no index was written");
    }
    if (std::rename(manifestTemporary.c_str(), manifestPath.c_str()) != 0) {
        // The reason is fetched before the temporary is removed, since that call may overwrite
        // errno.
        const std::string reason = std::strerror(errno);
        std::remove(manifestTemporary.c_str());
        throw std::runtime_error("the index was written but its manifest could not be put at " + manifestPath +
                                 ": " + reason);
    }
}

}  // namespace

BuildSummary buildIndex(const BuildOptions& options, BuildObserver& observer) {
    BuildSummary summary;
    // Settled once, including any fresh salt, so the writer and the manifest work from the same
    // settings.
    summary.settings = settingsFor(options);
    if (summary.settings.partialMatching && !options.threshold) {
        summary.sampling = options.sampling.value_or(kDefaultSampling);
    }
    summary.manifestPath = manifestPathFor(options.output);

    Inputs inputs;
    InputCollector collector(inputs, observer);
    for (const auto& path : options.paths) {
        collector.collect(fs::path(path), true);
    }

    IndexWriter writer(summary.settings);
    Registrar registrar(writer, inputs, summary, observer);
    registrar.registerAll();
    summary.documents = registrar.documents().size();
    summary.unreadable = inputs.unreadable;
    // Stopping here, ahead of any writing, keeps an empty build from replacing an existing index.
    if (summary.documents == 0) {
        throw std::runtime_error("no document could be registered; " + options.output + " was not written");
    }
    summary.distinctFingerprints = writer.fingerprintCapacity();
    // The document list is moved out at this point, which is why its size was taken earlier.
    writeIndexAndManifest(writer, manifestFor(summary, std::move(registrar.documents()), inputs.skipped),
                          options.output, summary.manifestPath);
    return summary;
}

}  // namespace docindex::pipeline
