/*
 * Turns the plain values a build collected into a manifest, by two routes meant to give the same
 * text. One builds the whole tree (manifestJson) and dumps it; the other (manifestText) writes the
 * outer object by hand and dumps its members one at a time, with the documents' text coming from a
 * callback such as manifestDocumentsText. A change to the outer members therefore has to be made
 * in both, at the same place. Members keep the order they are inserted in, so the order of
 * statements here is the order in the file.
 */
#include "catalog/ManifestWriter.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "base/InputFiles.h"
#include "base/JsonText.h"
#include "base/RunParts.h"
#include "base/ShownName.h"
#include "catalog/Manifest.h"
#include "index/IndexFormat.h"

namespace docindex::pipeline {

namespace {

// Appends a dump of `value` (as manifestDump writes it) set `depth` levels
// deeper, as a value inside objects and arrays dumped with dump(2): every
// line after its first indented by two more spaces a level (a dumped string
// never holds a line break, so every line break is the layout's).
void appendNested(std::string& out, const nlohmann::ordered_json& value, std::size_t depth) {
    // At depth 1, the three lines `{`, `  "a": 1`, `}` become `{`, `    "a": 1`, `  }`. The first
    // line stays as it is because the caller has already written what stands before it.
    const std::string flat = manifestDump(value);
    const std::string indent(2 * depth, ' ');
    std::size_t from = 0;
    for (std::size_t at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', from)) {
        out.append(flat, from, at + 1 - from);
        out.append(indent);
        from = at + 1;
    }
    // The last line has no break after it, so the loop leaves it; for a number or a string this is
    // the whole dump.
    out.append(flat, from, std::string::npos);
}

std::string nestedDump(const nlohmann::ordered_json& value) {
    std::string nested;
    appendNested(nested, value, 1);
    return nested;
}

nlohmann::ordered_json indexFileJson(const IndexFileIdentity& identity) {
    return {{"bytes", identity.bytes}, {"md5", hexOf(identity)}};
}

}  // namespace

nlohmann::ordered_json manifestSettingsJson(const ManifestSettings& settings) {
    const IndexSettings& written = settings.index;
    const bool salted = written.salt.has_value();
    nlohmann::ordered_json index = {
        {"version", salted ? kSaltedVersion : kUnsaltedVersion},
        {"windowLength", written.windowLength},
        {"selectionThreshold", written.selectionThreshold},
        {"salted", salted},
        {"partialMatching", written.partialMatching},
    };
    if (settings.noSections) {
        index["sections"] = false;
    }
    if (settings.sampling) {
        index["sampling"] = *settings.sampling;
    }
    // The Unicode version is recorded only where a normalization was applied.
    index["normalization"] = normalizationName(settings.normalization);
    if (settings.normalization != Normalization::None) {
        index["unicodeVersion"] = normalizationUnicodeVersion();
    }
    index["encoding"] = encodingChoiceName(settings.encoding);
    index["extraction"] = extractionRecord(settings.extraction);
    return index;
}

nlohmann::ordered_json skippedJson(const std::vector<SkippedInput>& skipped) {
    // Made an array from the start, so that an empty list is written as [] and not as null.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const SkippedInput& entry : skipped) {
        json.push_back({{"path", entry.path}, {"reason", entry.reason}});
    }
    return json;
}

nlohmann::ordered_json manifestEntryJson(const ManifestEntry& entry) {
    nlohmann::ordered_json json = {
        {"number", entry.number},
        {"path", entry.path},
        {"kind", entry.kind},
    };
    if (entry.encoding != nullptr) {
        json["encoding"] = entry.encoding;
    }
    json["size"] = entry.size;
    json["md5"] = hexOf(entry.md5.data(), entry.md5.size());
    if (!entry.container.empty()) {
        json["container"] = entry.container;
    }
    if (!entry.note.empty()) {
        json["note"] = entry.note;
    }
    // Decided by the flag and not by the count, so an empty text still records "codeUnits": 0.
    if (entry.text) {
        json["codeUnits"] = entry.codeUnits;
    }
    json["fingerprints"] = entry.fingerprints;
    if (!entry.alsoAt.empty()) {
        json["alsoAt"] = entry.alsoAt;
    }
    if (!entry.sections.empty()) {
        // The reference points into `json`: adding another member to `json` while it is in use
        // could move the members and leave it dangling.
        nlohmann::ordered_json& sections = json["sections"] = nlohmann::ordered_json::array();
        for (const ManifestEntry::Section& section : entry.sections) {
            sections.push_back({{"number", section.number},
                                {"start", section.start},
                                {"end", section.end},
                                {"fingerprints", section.fingerprints}});
        }
    }
    return json;
}

nlohmann::ordered_json manifestEntriesJson(const std::vector<ManifestEntry>& entries) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const ManifestEntry& entry : entries) {
        json.push_back(manifestEntryJson(entry));
    }
    return json;
}

nlohmann::ordered_json manifestJson(nlohmann::ordered_json settings, const IndexFileIdentity& identity,
                                    const std::string& buildFolder, nlohmann::ordered_json documents,
                                    const std::vector<SkippedInput>& skipped) {
    nlohmann::ordered_json manifest = {{"index", std::move(settings)}, {"indexFile", indexFileJson(identity)}};
    if (!buildFolder.empty()) {
        manifest[kBuildFolderMember] = buildFolder;
    }
    manifest["documents"] = std::move(documents);
    manifest["skipped"] = skippedJson(skipped);
    return manifest;
}

std::string buildFolderOfProcess() {
    // With an error code, a working folder that cannot be told gives an empty result instead of an
    // exception.
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    return !error && isUtf8(folder) ? folder : std::string();
}

// The indent of 2 is also built into appendNested and the literal spacing of the two text
// functions below; they have to change together.
std::string manifestDump(const nlohmann::ordered_json& value) { return jsonText(value, 2); }

std::string manifestDocumentsText(const std::vector<ManifestEntry>& entries, std::size_t threads) {
    // An empty array is dumped on one line, which the joining below would not give.
    if (entries.empty()) {
        return "[]";
    }
    // There are never more runs than entries, so each run holds at least one and no comma is left
    // without an entry. With 10 entries and 2 threads there are 8 runs: run 0 takes entry 0, run 3
    // takes entries 3 and 4, run 7 takes entries 8 and 9.
    const std::size_t runs = std::min(entries.size(), std::max<std::size_t>(1, 4 * threads));
    std::vector<std::string> texts(runs);
    std::vector<std::exception_ptr> failures(runs);
    // Each thread takes every parts-th run, so that a thread that starts
    // late still leaves the others whole runs.
    const std::size_t parts = std::max<std::size_t>(1, std::min(threads, runs + 1));
    // A run belongs to one part only, which writes just that run's slots in `texts` and
    // `failures`, so no lock is needed.
    runParts(parts, [&](std::size_t part) {
        for (std::size_t run = part; run < runs; run += parts) {
            try {
                std::string& text = texts[run];
                // In 64 bits: the products pass a 32-bit size_t long before
                // the entries fill its memory.
                const uint64_t total = entries.size();
                const auto end = static_cast<std::size_t>(total * (run + 1) / runs);
                for (auto i = static_cast<std::size_t>(total * run / runs); i < end; ++i) {
                    // The comma goes before each entry but the run's first; the one between two
                    // runs is added when they are joined.
                    text.append(text.empty() ? "    " : ",\n    ");
                    appendNested(text, manifestEntryJson(entries[i]), 2);
                }
            } catch (...) {
                failures[run] = std::current_exception();
            }
        }
    });
    // Looked through in run order, so which failure is thrown does not depend on which thread
    // failed first.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::string text = "[\n";
    for (std::size_t run = 0; run < runs; ++run) {
        if (run > 0) {
            text.append(",\n");
        }
        text.append(texts[run]);
    }
    // The bracket is indented by two spaces because the array is a member's value in the outer
    // object.
    text.append("\n  ]");
    return text;
}

std::string manifestText(const nlohmann::ordered_json& settings, const IndexFileIdentity& identity,
                         const std::string& buildFolder, const std::function<std::string()>& documents,
                         const std::vector<SkippedInput>& skipped) {
    std::string text = "{\n  \"index\": ";
    text += nestedDump(settings);
    text += ",\n  \"indexFile\": ";
    text += nestedDump(indexFileJson(identity));
    if (!buildFolder.empty()) {
        text += ",\n  \"" + std::string(kBuildFolderMember) + "\": ";
        // Dumped as a JSON value so that the folder gets its quotes and escapes.
        text += nestedDump(nlohmann::ordered_json(buildFolder));
    }
    text += ",\n  \"documents\": ";
    // Inserted as it comes, so the text has to be indented already for a member of the outer
    // object.
    text += documents();
    text += ",\n  \"skipped\": ";
    text += nestedDump(skippedJson(skipped));
    text += "\n}";
    return text;
}

}  // namespace docindex::pipeline
