/*
 * Refuses each option name with std::runtime_error, leaving the settings and value untouched.
 */
#include "scanapi/ScanSettings.h"

#include <stdexcept>

namespace docindex::scanapi {

void setOption(ScanSettings&, const std::string& name, const std::string&) {
    throw std::runtime_error("unknown option '" + name + "'");
}

}  // namespace docindex::scanapi
