// docindex match: the exact and partial matches of each input, as the
// pipeline finds them, shown for people or as one JSON object per input.
#include <iomanip>
#include <iostream>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "pipeline/InputFiles.h"
#include "pipeline/LoadedIndex.h"
#include "pipeline/Manifest.h"

namespace docindex::cli {

namespace {

using pipeline::DocumentNames;
using pipeline::Match;
using pipeline::ScanResult;

nlohmann::ordered_json jsonMatches(const std::vector<Match>& matches, const DocumentNames& names) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& match : matches) {
        const auto path = names.pathOf(match.document);
        array.push_back({{"document", match.document},
                         {"score", match.score},
                         {"path", path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr)}});
    }
    return array;
}

void printJson(const std::string& input, const ScanResult& result, const DocumentNames& names) {
    nlohmann::ordered_json object = {{"input", input}};
    if (!result.error.empty()) {
        object["error"] = result.error;
    } else {
        object["kind"] = result.binary() ? "binary" : "text";
        object["bytes"] = result.bytes;
        object["exact"] = jsonMatches(result.exact, names);
        object["partial"] = jsonMatches(result.partial, names);
    }
    std::cout << object.dump() << '\n';
}

void printHuman(const std::string& name, const ScanResult& result, const DocumentNames& names) {
    if (!result.error.empty()) {
        return;
    }
    if (!result.matched()) {
        std::cout << name << ": no match\n";
        return;
    }
    std::cout << name << ":\n";
    for (const auto& match : result.exact) {
        std::cout << "  exact  " << names.shown(match.document) << '\n';
    }
    for (const auto& match : result.partial) {
        std::cout << "  " << std::setw(4) << match.score << "%  " << names.shown(match.document) << '\n';
    }
}

}  // namespace

int runMatch(const MatchOptions& options) {
    const pipeline::LoadedIndex index =
        pipeline::LoadedIndex::open(options.index, static_cast<int32_t>(options.scan.binaryLimit));
    const std::string manifestPath =
        options.manifest.empty() ? pipeline::manifestPathFor(options.index) : options.manifest;
    const DocumentNames names = DocumentNames::load(manifestPath, index.statistics().documents);
    if (!names.warning().empty()) {
        std::cerr << "docindex: " << names.warning() << '\n';
    }

    bool anyMatch = false;
    bool anyError = false;
    for (const auto& input : options.inputs) {
        const ScanResult result = pipeline::scanInput(index, options.scan, input);
        const std::string name = input == pipeline::kStandardInput ? "(standard input)" : input;
        if (!result.error.empty()) {
            anyError = true;
            std::cerr << "docindex: cannot read " << name << ": " << result.error << '\n';
        }
        anyMatch = anyMatch || result.matched();
        if (options.json) {
            printJson(input, result, names);
        } else {
            printHuman(name, result, names);
        }
    }
    std::cout.flush();
    if (anyError) {
        return kExitError;
    }
    return anyMatch ? kExitMatched : kExitNoMatch;
}

}  // namespace docindex::cli
