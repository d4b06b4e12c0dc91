// What a manifest's documents are checked against: the records of the index
// they are opened with, as loaded.
#ifndef VELBRIN_SCAN_LOADED_RECORDS_H
#define VELBRIN_SCAN_LOADED_RECORDS_H

#include <memory>

#include "catalog/ManifestCheck.h"
#include "scan/LoadedIndex.h"

namespace docindex::pipeline {

// The index must outlive what this returns.
std::shared_ptr<const IndexRecords> recordsOf(const LoadedIndex& index);

}  // namespace docindex::pipeline

#endif
