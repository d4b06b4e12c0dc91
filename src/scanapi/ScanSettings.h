// What a velbrin_options object holds: the settings of opening, scanning and
// building, each as the matching docindex command takes it.
#ifndef VELBRIN_SCANAPI_SCAN_SETTINGS_H
#define VELBRIN_SCANAPI_SCAN_SETTINGS_H

#include <cstddef>
#include <string>

#include "build/Registration.h"
#include "scan/IndexSet.h"

namespace docindex::scanapi {

struct ScanSettings {
    pipeline::IndexOpenOptions open;
    pipeline::ScanOptions scan;
    // At most this many documents per content; 0 for all.
    std::size_t top = 0;
    // output and paths are the build call's own arguments.
    pipeline::BuildOptions build;
};

// Sets the option docindex names `name` (without its dashes) from its text.
// Throws std::runtime_error for an unknown name or a value out of range.
void setOption(ScanSettings& settings, const std::string& name, const std::string& value);

}  // namespace docindex::scanapi

#endif
