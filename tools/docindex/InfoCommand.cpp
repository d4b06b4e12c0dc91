// docindex info: what an index file holds, as the library loads it.
#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "base/JsonText.h"
#include "scan/LoadedIndex.h"
#include "catalog/Manifest.h"
#include "catalog/ShardSet.h"
#include "writer/IndexWriter.h"

namespace docindex::cli {

namespace {

// One JSON object on a line, names written as match --json writes them.
void printLine(const nlohmann::ordered_json& object) { std::cout << pipeline::jsonText(object) << '\n'; }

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
    printLine(object);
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

// One shard of a set: loaded alone for its numbers, then released, so that
// a set too large for memory is described all the same.
struct ShardView {
    const pipeline::ShardEntry* entry = nullptr;
    std::optional<IndexStatistics> statistics;
    // It is missing, cannot be loaded, or is not the shard the set recorded.
    std::string problem;
};

std::vector<ShardView> shardsOf(const pipeline::ShardSetFile& set) {
    std::vector<ShardView> views;
    for (const pipeline::ShardEntry& entry : set.shards) {
        ShardView view;
        view.entry = &entry;
        try {
            view.problem = pipeline::shardMismatch(set, entry, pipeline::identityOfFile(entry.path));
            view.statistics = pipeline::LoadedIndex::open(entry.path, 0).statistics();
        } catch (const std::exception& error) {
            view.problem = error.what();
        }
        views.push_back(std::move(view));
    }
    return views;
}

struct SetTotals {
    uint64_t records = 0;
    uint64_t distinctFingerprints = 0;
    uint64_t fingerprintEntries = 0;
    uint64_t memoryBytes = 0;
    uint64_t bytes = 0;
};

SetTotals totalsOf(const std::vector<ShardView>& shards) {
    SetTotals totals;
    for (const ShardView& shard : shards) {
        totals.bytes += shard.entry->identity.bytes;
        if (shard.statistics) {
            totals.records += shard.statistics->documents;
            totals.distinctFingerprints += shard.statistics->distinctFingerprints;
            totals.fingerprintEntries += shard.statistics->fingerprintEntries;
            totals.memoryBytes += shard.statistics->memoryBytes;
        }
    }
    return totals;
}

void printSetJson(const pipeline::ShardSetFile& set, const std::vector<ShardView>& shards) {
    const SetTotals totals = totalsOf(shards);
    const auto& settings = set.settings;
    const int32_t threshold = settings.at("selectionThreshold").get<int32_t>();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ShardView& shard : shards) {
        nlohmann::ordered_json entry = {
            {"index", shard.entry->path},
            {"documents", shard.entry->documents},
            {"records", shard.entry->records},
            {"firstDocument", shard.entry->firstDocument},
            {"lastDocument", shard.entry->lastDocument},
            {"bytes", shard.entry->identity.bytes},
            {"md5", pipeline::hexOf(shard.entry->identity)},
        };
        if (shard.statistics) {
            entry["distinctFingerprints"] = shard.statistics->distinctFingerprints;
            entry["fingerprintEntries"] = shard.statistics->fingerprintEntries;
            entry["memoryBytes"] = shard.statistics->memoryBytes;
        }
        if (!shard.problem.empty()) {
            entry["problem"] = shard.problem;
        }
        list.push_back(std::move(entry));
    }
    const nlohmann::ordered_json object = {
        {"shardSet", set.path},
        {"version", settings.at("version")},
        {"windowLength", settings.at("windowLength")},
        {"selectionThreshold", threshold},
        {"sampling", samplingForThreshold(threshold)},
        {"salted", settings.at("salted")},
        {"exactMatchOnly", !settings.at("partialMatching").get<bool>()},
        {"documents", set.documents},
        {"records", set.records},
        {"distinctFingerprints", totals.distinctFingerprints},
        {"fingerprintEntries", totals.fingerprintEntries},
        {"memoryBytes", totals.memoryBytes},
        {"bytes", totals.bytes},
        {"normalization", settings.value("normalization", "none")},
        {"shards", list},
    };
    printLine(object);
}

void printSetHuman(const pipeline::ShardSetFile& set, const std::vector<ShardView>& shards) {
    const SetTotals totals = totalsOf(shards);
    const auto& settings = set.settings;
    const int32_t threshold = settings.at("selectionThreshold").get<int32_t>();
    const double sampling = samplingForThreshold(threshold);
    const bool salted = settings.at("salted").get<bool>();
    std::cout << "shard set:            " << set.path << " (" << shards.size() << " shards)\n"
              << "version:              " << settings.at("version").get<uint32_t>()
              << (salted ? " (salted)" : " (unsalted)") << '\n'
              << "window length:        " << settings.at("windowLength").get<uint32_t>() << " code units\n"
              << "selection threshold:  " << threshold;
    if (sampling > 0) {
        std::cout << " (about 1 window in " << std::setprecision(3) << sampling << ")";
    }
    std::cout << '\n'
              << "salted:               " << (salted ? "yes" : "no") << '\n'
              << "exact matching only:  " << (settings.at("partialMatching").get<bool>() ? "no" : "yes") << '\n'
              << "documents:            " << set.documents;
    if (set.records != set.documents) {
        std::cout << " (" << set.records << " records: long documents are registered as sections)";
    }
    std::cout << '\n'
              << "fingerprints:         " << totals.distinctFingerprints << " distinct in their shards, "
              << totals.fingerprintEntries << " entries over all documents\n"
              << "memory when loaded:   " << humanBytes(totals.memoryBytes) << " (" << totals.memoryBytes
              << " bytes) for all shards at once\n"
              << "text normalization:   " << settings.value("normalization", "none") << '\n';
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const ShardView& shard = shards[i];
        std::ostringstream label;
        label << "shard " << i + 1 << ":";
        std::cout << std::left << std::setw(22) << label.str() << std::right << shard.entry->path << ": documents "
                  << shard.entry->firstDocument << "-" << shard.entry->lastDocument << " (" << shard.entry->documents
                  << " documents, " << shard.entry->records << " records), " << humanBytes(shard.entry->identity.bytes);
        if (shard.statistics) {
            std::cout << ", " << humanBytes(shard.statistics->memoryBytes) << " loaded";
        }
        std::cout << '\n';
        if (!shard.problem.empty()) {
            std::cout << "  problem:            " << shard.problem << '\n';
        }
    }
}

// A set is described from its file and each shard in turn; a shard that is
// missing, cannot be loaded or is not the one recorded is shown as such, and
// the exit status is then 2, since matching refuses the set.
int runSetInfo(const InfoOptions& options) {
    const pipeline::ShardSetFile set = pipeline::readShardSet(options.index);
    const std::vector<ShardView> shards = shardsOf(set);
    if (options.json) {
        printSetJson(set, shards);
    } else {
        printSetHuman(set, shards);
    }
    const bool problems =
        std::any_of(shards.begin(), shards.end(), [](const ShardView& shard) { return !shard.problem.empty(); });
    return problems ? kExitError : 0;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    if (pipeline::isShardSetFile(options.index)) {
        return runSetInfo(options);
    }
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
