// docindex info: what an index file holds, as the library loads it.
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "base/JsonText.h"
#include "engine/IndexInfo.h"
#include "writer/IndexWriter.h"

namespace docindex::cli {

namespace {

using pipeline::shownName;

// One JSON object on a line, names written as match --json writes them.
void printLine(const nlohmann::ordered_json& object) { std::cout << pipeline::jsonText(object) << '\n'; }

// Divides by 1024 until the value is below 1024 or the unit is GiB. 1023 gives "1023 B", 1536
// gives "1.5 KiB", and 5 TiB, for want of a larger unit, "5120.0 GiB".
std::string humanBytes(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The bound of 3 is the last place in units; a unit added there needs a higher bound here.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // A stream of its own, because std::fixed and the precision would stay set on std::cout.
    // Rounding comes after the choice of unit, so 1048575 bytes show as "1024.0 KiB".
    std::ostringstream text;
    text << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << value << ' ' << units[unit];
    return text.str();
}

// The figures of the header in words, the numbers beside them.
void printSettings(uint32_t version, uint32_t windowLength, int32_t threshold, bool exactOnly) {
    std::cout << "format:               " << pipeline::formatOfVersion(version) << " (version " << version << ")\n"
              << "window length:        " << windowLength << " code units\n"
              << "sampling:             ";
    // With exact matching only, the threshold selects nothing, so it is not put into words; its
    // number is still printed after either branch.
    if (exactOnly) {
        std::cout << "none, no window is fingerprinted";
    } else {
        std::cout << pipeline::samplingInWords(threshold) << " fingerprinted";
    }
    std::cout << " (selection threshold " << threshold << ")\n"
              << "exact matching only:  " << (exactOnly ? "yes" : "no") << '\n';
}

// Describes a single index from two sources: the figures come from the loaded index, while the
// document count, normalization and sections come from the view of its manifest.
void printHuman(const pipeline::IndexInfo& info) {
    const std::string& path = info.path;
    const IndexStatistics& index = info.statistics;
    const pipeline::ManifestView& manifest = info.manifest;
    std::cout << "index:                " << shownName(path) << '\n';
    printSettings(index.version, index.windowLength, index.selectionThreshold, index.exactMatchOnly);
    // The index counts records, the manifest documents. With 10 documents in the manifest and 14
    // records in the index this prints "10 (14 records: ...)". If the manifest gives no count, the
    // records stand in for it, the comparison below finds them equal and no note follows.
    std::cout << "documents:            " << manifest.documents.value_or(index.documents);
    if (index.documents != manifest.documents.value_or(index.documents)) {
        std::cout << " (" << index.documents << " records: long documents are registered as sections)";
    }
    std::cout << '\n'
              << "fingerprints:         " << index.distinctFingerprints << " distinct, " << index.fingerprintEntries
              << " entries over all documents\n"
              << "fingerprint capacity: " << index.fingerprintCapacity << '\n'
              << "memory when loaded:   " << humanBytes(index.memoryBytes) << " (" << index.memoryBytes << " bytes)\n";
    std::cout << "text normalization:   " << manifest.normalization << '\n';
    if (!manifest.sections) {
        std::cout << "sections:             none, every record is a document (--no-sections)\n";
    }
    if (manifest.present) {
        std::cout << "manifest:             " << shownName(manifest.path) << '\n';
    }
    // Tested apart from manifest.present, so a problem is shown whether or not the manifest line
    // was printed.
    if (!manifest.problem.empty()) {
        std::cout << "manifest problem:     " << shownName(manifest.problem) << '\n';
    }
}

// Describes a shard set: settings and document counts are those recorded in the set file, the
// fingerprint and memory figures are the totals in info.
void printSetHuman(const pipeline::ShardSetInfo& info) {
    const pipeline::ShardSetFile& set = info.set;
    const std::vector<pipeline::ShardView>& shards = info.shards;
    const pipeline::SetTotals& totals = info.totals;
    const auto& settings = set.settings;
    std::cout << "shard set:            " << shownName(set.path) << " (" << shards.size() << " shards)\n";
    // at() throws when a key is missing and get() when its type does not fit, so these four
    // settings are required; only the normalization below has a fallback. The last one is negated
    // because printSettings takes "exact only", the opposite of partialMatching.
    printSettings(settings.at("version").get<uint32_t>(), settings.at("windowLength").get<uint32_t>(),
                  settings.at("selectionThreshold").get<int32_t>(), !settings.at("partialMatching").get<bool>());
    std::cout << "documents:            " << set.documents;
    if (set.records != set.documents) {
        std::cout << " (" << set.records << " records: long documents are registered as sections)";
    }
    std::cout << '\n'
              << "fingerprints:         " << totals.distinctFingerprints << " distinct in their shards, "
              << totals.fingerprintEntries << " entries over all documents\n"
              << "memory when loaded:   " << humanBytes(totals.memoryBytes) << " (" << totals.memoryBytes
              << " bytes) for all shards at once\n"
              << "text normalization:   " << settings.value("normalization", "none") << '\n';
    if (!info.sections) {
        std::cout << "sections:             none, every record is a document (--no-sections)\n";
    }
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const pipeline::ShardView& shard = shards[i];
        // The label is put together first because setw pads only the next item written. "shard 3:"
        // is filled to 22 columns, the width of the labels above, and std::right then undoes
        // std::left, which would otherwise last.
        std::ostringstream label;
        label << "shard " << i + 1 << ":";
        std::cout << std::left << std::setw(22) << label.str() << std::right << shownName(shard.entry.path)
                  << ": documents " << shard.entry.firstDocument << "-" << shard.entry.lastDocument << " ("
                  << shard.entry.documents << " documents, " << shard.entry.records << " records), "
                  << humanBytes(shard.entry.identity.bytes);
        // A shard without statistics still gets its line, from what the set file records, only
        // without the loaded size.
        if (shard.statistics) {
            std::cout << ", " << humanBytes(shard.statistics->memoryBytes) << " loaded";
        }
        std::cout << '\n';
        if (!shard.problem.empty()) {
            std::cout << "  problem:            " << shownName(shard.problem) << '\n';
        }
    }
}

// A set is described from its file and each shard in turn; a shard that is
// missing, cannot be loaded or is not the one recorded is shown as such, and
// the exit status is then 2, since matching refuses the set.
int runSetInfo(const InfoOptions& options, const pipeline::ShardSetInfo& info) {
    // The description is printed before the status is decided, so a set with problems is still
    // shown in full.
    if (options.json) {
        printLine(pipeline::infoJson(info));
    } else {
        printSetHuman(info);
    }
    return info.problems() ? kExitError : 0;
}

}  // namespace

// Prints one of two descriptions, depending on whether the path turned out to be a shard set or a
// single index.
int runInfo(const InfoOptions& options) {
    // Opened once, so that an index read from a pipe is read whole.
    const pipeline::PathInfo found = pipeline::infoOf(options.index);
    if (found.set) {
        return runSetInfo(options, *found.set);
    }
    // Read without a test: infoOf has to fill index whenever it leaves set empty.
    const pipeline::IndexInfo& info = *found.index;
    if (options.json) {
        printLine(pipeline::infoJson(info));
    } else {
        printHuman(info);
    }
    // A manifest problem of a single index is printed but does not change the status, unlike a
    // problem in a set.
    return 0;
}

}  // namespace docindex::cli
