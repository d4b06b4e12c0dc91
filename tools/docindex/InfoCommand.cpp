// docindex info: what an index file holds, as the library loads it.
#include <fstream>
#include <iomanip>
#include <iostream>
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

void printJson(const std::string& path, const IndexStatistics& index) {
    const nlohmann::ordered_json object = {
        {"index", path},
        {"version", index.version},
        {"windowLength", index.windowLength},
        {"selectionThreshold", index.selectionThreshold},
        {"sampling", samplingForThreshold(index.selectionThreshold)},
        {"salted", index.salted},
        {"exactMatchOnly", index.exactMatchOnly},
        {"documents", index.documents},
        {"distinctFingerprints", index.distinctFingerprints},
        {"fingerprintEntries", index.fingerprintEntries},
        {"fingerprintCapacity", index.fingerprintCapacity},
        {"memoryBytes", index.memoryBytes},
    };
    std::cout << object.dump() << '\n';
}

void printHuman(const std::string& path, const IndexStatistics& index) {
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
              << "documents:            " << index.documents << '\n'
              << "fingerprints:         " << index.distinctFingerprints << " distinct, " << index.fingerprintEntries
              << " entries over all documents\n"
              << "fingerprint capacity: " << index.fingerprintCapacity << '\n'
              << "memory when loaded:   " << humanBytes(index.memoryBytes) << " (" << index.memoryBytes
              << " bytes)\n";
    const std::string manifest = pipeline::manifestPathFor(path);
    if (std::ifstream(manifest)) {
        std::cout << "manifest:             " << manifest << '\n';
    }
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const pipeline::LoadedIndex index = pipeline::LoadedIndex::open(options.index, 0);
    const IndexStatistics statistics = index.statistics();
    if (options.json) {
        printJson(options.index, statistics);
    } else {
        printHuman(options.index, statistics);
    }
    return 0;
}

}  // namespace docindex::cli
