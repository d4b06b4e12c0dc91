// docindex info: what an index file holds, as the library loads it.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "pipeline/LoadedIndex.h"
#include "pipeline/Manifest.h"
#include "writer/IndexWriter.h"

namespace docindex::cli {

namespace {

std::string humanBytes(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << value << ' ' << units[unit];
    return text.str();
}

// What the manifest beside the index adds: how texts were normalised, or why
// it cannot be used.
struct ManifestView {
    std::string path;
    bool present = false;
    std::string normalization = pipeline::normalizationName(pipeline::Normalization::None);
    std::string problem;
    // As the manifest counts them; the index only knows records.
    std::optional<std::size_t> documents;
};

ManifestView manifestOf(const std::string& indexPath, const IndexStatistics& index) {
    ManifestView view;
    view.path = pipeline::manifestPathFor(indexPath);
    view.present = static_cast<bool>(std::ifstream(view.path));
    if (!view.present) {
        return view;
    }
    try {
        const auto names = pipeline::DocumentNames::load(view.path, indexPath, index.documents, true);
        view.normalization = pipeline::normalizationName(names.normalization());
        view.problem = names.warning();
        view.documents = names.documentCount();
    } catch (const std::exception& error) {
        view.problem = error.what();
    }
    return view;
}

void printJson(const std::string& path, const IndexStatistics& index, const ManifestView& manifest) {
    nlohmann::ordered_json object = {
        {"index", path},
        {"version", index.version},
        {"windowLength", index.windowLength},
        {"selectionThreshold", index.selectionThreshold},
        {"sampling", samplingForThreshold(index.selectionThreshold)},
        {"salted", index.salted},
        {"exactMatchOnly", index.exactMatchOnly},
        {"documents", manifest.documents.value_or(index.documents)},
        {"records", index.documents},
        {"distinctFingerprints", index.distinctFingerprints},
        {"fingerprintEntries", index.fingerprintEntries},
        {"fingerprintCapacity", index.fingerprintCapacity},
        {"memoryBytes", index.memoryBytes},
        {"manifest", manifest.present ? nlohmann::ordered_json(manifest.path) : nlohmann::ordered_json(nullptr)},
        {"normalization", manifest.normalization},
    };
    if (!manifest.problem.empty()) {
        object["manifestProblem"] = manifest.problem;
    }
    std::cout << object.dump() << '\n';
}

void printHuman(const std::string& path, const IndexStatistics& index, const ManifestView& manifest) {
    const double sampling = samplingForThreshold(index.selectionThreshold);
    std::cout << "index:                " << path << '\n'
              << "version:              " << index.version << (index.salted ? " (salted)" : " (unsalted)") << '\n'
              << "window length:        " << index.windowLength << " code units\n"
              << "selection threshold:  " << index.selectionThreshold;
    if (sampling > 0) {
        std::cout << " (about 1 window in " << std::setprecision(3) << sampling << ")";
    }
    std::cout << '\n'
              << "salted:               " << (index.salted ? "yes" : "no") << '\n'
              << "exact matching only:  " << (index.exactMatchOnly ? "yes" : "no") << '\n'
              << "documents:            " << manifest.documents.value_or(index.documents);
    if (index.documents != manifest.documents.value_or(index.documents)) {
        std::cout << " (" << index.documents << " records: long documents are registered as sections)";
    }
    std::cout << '\n'
              << "fingerprints:         " << index.distinctFingerprints << " distinct, " << index.fingerprintEntries
              << " entries over all documents\n"
              << "fingerprint capacity: " << index.fingerprintCapacity << '\n'
              << "memory when loaded:   " << humanBytes(index.memoryBytes) << " (" << index.memoryBytes
              << " bytes)\n";
    std::cout << "text normalization:   " << manifest.normalization << '\n';
    if (manifest.present) {
        std::cout << "manifest:             " << manifest.path << '\n';
    }
    if (!manifest.problem.empty()) {
        std::cout << "manifest problem:     " << manifest.problem << '\n';
    }
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const pipeline::LoadedIndex index = pipeline::LoadedIndex::open(options.index, 0);
    const IndexStatistics statistics = index.statistics();
    const ManifestView manifest = manifestOf(options.index, statistics);
    if (options.json) {
        printJson(options.index, statistics, manifest);
    } else {
        printHuman(options.index, statistics, manifest);
    }
    return 0;
}

}  // namespace docindex::cli
