// JSON as the pipeline and the tool write it (manifests, shard sets, the
// lines of match --json and info --json).
#ifndef VELBRIN_BASE_JSON_TEXT_H
#define VELBRIN_BASE_JSON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace docindex::pipeline {

// `value` as dump(indent) writes it, except that a byte of a string that is
// not UTF-8 is written as U+FFFD: a file system's names are bytes and JSON
// text is UTF-8, and such a name costs its text one character rather than
// failing the build or ending the output.
inline std::string jsonText(const nlohmann::ordered_json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `bytes` in base64 (the standard alphabet, padded): how a JSON line keeps
// the exact bytes of a name that is not UTF-8, beside the name as text.
inline std::string base64Of(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
        if (left > 1) {
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        }
        if (left > 2) {
            group |= static_cast<unsigned char>(bytes[at + 2]);
        }
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return out;
}

}  // namespace docindex::pipeline

#endif
