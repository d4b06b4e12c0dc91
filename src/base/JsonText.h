// JSON as the pipeline and the tool write it (manifests, shard sets, the
// lines of match --json and info --json).
#ifndef VELBRIN_BASE_JSON_TEXT_H
#define VELBRIN_BASE_JSON_TEXT_H

#include <string>

#include <nlohmann/json.hpp>

namespace docindex::pipeline {

// `value` as dump(indent) writes it, except that a byte of a string that is
// not UTF-8 is written as U+FFFD: a file system's names are bytes and JSON
// text is UTF-8, and such a name costs its text one character rather than
// failing the build or ending the output.
inline std::string jsonText(const nlohmann::ordered_json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace docindex::pipeline

#endif
