// docindex build: registers files and directories in a new index file and
// writes the manifest beside it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "ContentDecoder.h"
#include "FileReading.h"
#include "Manifest.h"
#include "Progress.h"
#include "writer/IndexWriter.h"

namespace fs = std::filesystem;

namespace docindex::cli {

namespace {

struct Skipped {
    std::string path;
    std::string reason;
};

struct Inputs {
    std::vector<std::string> files;
    std::vector<Skipped> skipped;
    std::size_t unreadable = 0;
};

void reportUnreadable(Inputs& inputs, const std::string& path, const std::string& reason) {
    std::cerr << "docindex: cannot read " << path << ": " << reason << '\n';
    inputs.skipped.push_back({path, reason});
    ++inputs.unreadable;
}

// Directories are walked in name order so that document numbers do not
// depend on the file system's listing order. Symbolic links to files are
// registered; links to directories are not followed, which keeps link loops
// out of the walk.
void collect(const fs::path& path, bool named, Inputs& inputs) {
    std::error_code error;
    const fs::file_status status = named ? fs::status(path, error) : fs::symlink_status(path, error);
    if (error) {
        reportUnreadable(inputs, path.string(), error.message());
        return;
    }
    fs::file_status target = status;
    if (fs::is_symlink(status)) {
        target = fs::status(path, error);
        if (error) {
            reportUnreadable(inputs, path.string(), "broken symbolic link");
            return;
        }
        if (fs::is_directory(target)) {
            return;
        }
    }
    if (fs::is_regular_file(target)) {
        inputs.files.push_back(path.string());
        return;
    }
    if (!fs::is_directory(target)) {
        if (named) {
            reportUnreadable(inputs, path.string(), "not a regular file or directory");
        }
        return;
    }
    std::vector<fs::path> entries;
    fs::directory_iterator it(path, error);
    if (error) {
        reportUnreadable(inputs, path.string(), error.message());
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        entries.push_back(it->path());
    }
    if (error) {
        reportUnreadable(inputs, path.string(), error.message());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        collect(entry, false, inputs);
    }
}

std::array<unsigned char, 32> readSalt(const std::string& path) {
    std::vector<unsigned char> content;
    const std::string reason = readWholeFile(path, content);
    if (!reason.empty()) {
        throw std::runtime_error("cannot read the salt file " + path + ": " + reason);
    }
    if (content.size() != 32) {
        throw std::runtime_error("the salt file " + path + " holds " + std::to_string(content.size()) +
                                 " bytes; a salt is exactly 32 bytes");
    }
    std::array<unsigned char, 32> salt{};
    std::copy(content.begin(), content.end(), salt.begin());
    return salt;
}

std::array<unsigned char, 32> freshSalt() {
    std::random_device source;
    std::array<unsigned char, 32> salt{};
    for (std::size_t i = 0; i < salt.size(); i += 4) {
        const uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            salt[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    return salt;
}

std::string canonicalOf(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

}  // namespace

int runBuild(const BuildOptions& options) {
    IndexSettings settings;
    settings.windowLength = static_cast<uint16_t>(options.windowLength);
    const double sampling = options.sampling.value_or(kDefaultSampling);
    settings.selectionThreshold =
        options.threshold ? static_cast<int32_t>(*options.threshold) : thresholdForSampling(sampling);
    settings.partialMatching = !options.exactOnly;
    if (!options.saltFile.empty()) {
        settings.salt = readSalt(options.saltFile);
    } else if (options.salted) {
        settings.salt = freshSalt();
    }

    Inputs inputs;
    for (const auto& path : options.paths) {
        collect(fs::path(path), true, inputs);
    }

    IndexWriter writer(settings);
    nlohmann::ordered_json documents = nlohmann::ordered_json::array();
    // The same file reached twice (a link beside its target, or a folder
    // named twice) is registered once, under the path that is not a link
    // where there is one, so that GPL-3 rather than a GPL link to it shows.
    std::map<std::string, std::string> representativeOf;
    {
        std::map<std::string, std::string> chosen;
        for (const auto& path : inputs.files) {
            const std::string canonical = canonicalOf(path);
            auto [where, fresh] = chosen.emplace(canonical, path);
            std::error_code error;
            if (!fresh && fs::is_symlink(where->second, error) && !fs::is_symlink(path, error)) {
                where->second = path;
            }
        }
        for (const auto& path : inputs.files) {
            const std::string& representative = chosen[canonicalOf(path)];
            if (representative != path) {
                representativeOf[path] = representative;
            }
        }
    }
    std::size_t texts = 0;
    std::size_t binaries = 0;
    std::size_t duplicates = 0;
    std::vector<unsigned char> content;
    std::vector<uint16_t> units;
    uint32_t nextNumber = 1;
    {
        ProgressBar progress(inputs.files.size(), !options.quiet);
        for (std::size_t i = 0; i < inputs.files.size(); ++i) {
            const std::string& path = inputs.files[i];
            progress.update(i, path);
            if (const auto other = representativeOf.find(path); other != representativeOf.end()) {
                inputs.skipped.push_back({path, "same file as " + other->second});
                ++duplicates;
                continue;
            }
            const std::string reason = readWholeFile(path, content);
            if (!reason.empty()) {
                progress.clear();
                reportUnreadable(inputs, path, reason);
                continue;
            }
            if (content.size() > std::numeric_limits<uint32_t>::max()) {
                progress.clear();
                reportUnreadable(inputs, path, "larger than 4 GiB, which the index format cannot record");
                continue;
            }
            const Encoding encoding = decodeContent(content.data(), content.size(), units);
            const uint32_t number = nextNumber++;
            const WrittenDocument& written =
                encoding == Encoding::Binary
                    ? writer.addBinary(number, content.data(), content.size())
                    : writer.addText(number, static_cast<uint32_t>(content.size()), units.data(), units.size());
            (encoding == Encoding::Binary ? binaries : texts)++;
            nlohmann::ordered_json entry = {
                {"number", number},
                {"path", path},
                {"kind", encoding == Encoding::Binary ? "binary" : "text"},
                {"encoding", encodingName(encoding)},
                {"size", content.size()},
                {"md5", hexOf(written.digest.data(), written.digest.size())},
                {"fingerprints", written.fingerprints.size()},
            };
            if (encoding != Encoding::Binary) {
                entry["codeUnits"] = units.size();
            }
            documents.push_back(std::move(entry));
        }
        progress.update(inputs.files.size(), "");
    }

    if (documents.empty()) {
        std::cerr << "docindex: no document could be registered; " << options.output << " was not written\n";
        return kExitError;
    }

    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const auto& entry : inputs.skipped) {
        skipped.push_back({{"path", entry.path}, {"reason", entry.reason}});
    }
    const bool salted = settings.salt.has_value();
    nlohmann::ordered_json index = {
        {"version", salted ? 62054 : 62053},
        {"windowLength", settings.windowLength},
        {"selectionThreshold", settings.selectionThreshold},
        {"salted", salted},
        {"partialMatching", settings.partialMatching},
    };
    if (settings.partialMatching && !options.threshold) {
        index["sampling"] = sampling;
    }
    const nlohmann::ordered_json manifest = {
        {"index", index},
        {"documents", documents},
        {"skipped", skipped},
    };

    // The index goes into place first and its manifest right after: a build
    // that fails leaves the previous index and manifest as they were.
    const std::string manifestPath = manifestPathFor(options.output);
    const std::string manifestTemporary = writeManifestTemporary(manifestPath, manifest);
    try {
        writer.writeFile(options.output);
    } catch (const std::exception& error) {
        std::remove(manifestTemporary.c_str());
        std::cerr << "docindex: " << error.what() << "; no index was written\n";
        return kExitError;
    }
    if (std::rename(manifestTemporary.c_str(), manifestPath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(manifestTemporary.c_str());
        std::cerr << "docindex: the index was written but its manifest could not be put at " << manifestPath
                  << ": " << reason << '\n';
        return kExitError;
    }

    std::cout << options.output << ": " << documents.size() << " documents (" << texts << " text, " << binaries
              << " binary), " << writer.fingerprintCapacity() << " distinct fingerprints, window "
              << settings.windowLength;
    if (!settings.partialMatching) {
        std::cout << ", exact matching only";
    } else if (options.threshold) {
        std::cout << ", threshold " << settings.selectionThreshold;
    } else {
        std::cout << ", sampling 1/" << sampling;
    }
    std::cout << (salted ? ", salted" : "") << '\n';
    if (duplicates > 0) {
        std::cout << "  " << duplicates << " path(s) named a file already registered (listed in " << manifestPath
                  << ")\n";
    }
    if (inputs.unreadable > 0) {
        std::cout << "  " << inputs.unreadable << " path(s) could not be read and are not in the index\n";
        return kExitError;
    }
    return 0;
}

}  // namespace docindex::cli
