// docindex info: what an index file holds, as the library loads it.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Manifest.h"
#include "index/DocIndexImpl.h"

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

}  // namespace

int runInfo(const InfoOptions& options) {
    DocIndexImpl* handle = openIndex(options.index, 0);
    const std::unique_ptr<DocIndexImpl, void (*)(DocIndexImpl*)> owner(
        handle, [](DocIndexImpl* h) { DestroyDocIndexImpl(&h); });
    const DocumentIndex& index = *handle->documentIndex;
    const bool salted = index.salted() != 0;
    // The share of windows that the threshold selects: hashes spread over
    // the signed 32-bit range.
    const double selected = (static_cast<double>(index.selectionThreshold()) + 2147483648.0 + 1.0) / 4294967296.0;
    const uint64_t memory = index.memoryFootprint();
    if (options.json) {
        const nlohmann::ordered_json object = {
            {"index", options.index},
            {"version", salted ? 62054 : 62053},
            {"windowLength", index.windowLength()},
            {"selectionThreshold", index.selectionThreshold()},
            {"sampling", selected > 0 ? 1.0 / selected : 0.0},
            {"salted", salted},
            {"exactMatchOnly", isProfileExactMatchOnly(handle)},
            {"documents", index.documentCount()},
            {"distinctFingerprints", index.fingerprintMap().numEntries()},
            {"fingerprintEntries", index.fingerprintTotal()},
            {"fingerprintCapacity", index.fingerprintCapacity()},
            {"memoryBytes", memory},
        };
        std::cout << object.dump() << '\n';
        return 0;
    }
    std::cout << "index:                " << options.index << '\n'
              << "version:              " << (salted ? 62054 : 62053) << (salted ? " (salted)" : " (unsalted)")
              << '\n'
              << "window length:        " << index.windowLength() << " code units\n"
              << "selection threshold:  " << index.selectionThreshold();
    if (selected > 0) {
        std::cout << " (about 1 window in " << std::setprecision(3) << 1.0 / selected << ")";
    }
    std::cout << '\n'
              << "salted:               " << (salted ? "yes" : "no") << '\n'
              << "exact matching only:  " << (isProfileExactMatchOnly(handle) ? "yes" : "no") << '\n'
              << "documents:            " << index.documentCount() << '\n'
              << "fingerprints:         " << index.fingerprintMap().numEntries() << " distinct, "
              << index.fingerprintTotal() << " entries over all documents\n"
              << "fingerprint capacity: " << index.fingerprintCapacity() << '\n'
              << "memory when loaded:   " << humanBytes(memory) << " (" << memory << " bytes)\n";
    const std::string manifest = manifestPathFor(options.index);
    if (std::ifstream(manifest)) {
        std::cout << "manifest:             " << manifest << '\n';
    }
    return 0;
}

}  // namespace docindex::cli
