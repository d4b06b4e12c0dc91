/*
 * Describes an index or a shard set by loading it and putting what was learnt into JSON. A path is
 * opened once and tested for a set file; if it holds none, the same open source is loaded as an
 * index and its manifest is read afterwards. Each shard of a set is loaded from its own path, and
 * a failure is kept as text in its view, so the remaining shards are still described and added to
 * the totals. The JSON functions work from the finished structures.
 */
#include "engine/IndexInfo.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "base/JsonText.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestReader.h"
#include "content/TextNormalizer.h"
#include "scan/IndexSource.h"
#include "scan/LoadedIndex.h"
#include "writer/IndexWriter.h"

namespace docindex::pipeline {

namespace {

// Whether a build's settings (a manifest's or a set file's) allowed sections.
bool sectionsOf(const nlohmann::ordered_json& settings) {
    // Only an explicit false turns sections off. A missing key, or a value that is no boolean,
    // counts as allowed.
    const auto found = settings.find("sections");
    return found == settings.end() || !found->is_boolean() || found->get<bool>();
}

// The index has been loaded from the source: its identity is read by offset
// from a regular file, and was digested as it loaded from any other.
ManifestView manifestOf(IndexSource& source, const IndexStatistics& index) {
    const std::string& indexPath = source.path();
    ManifestView view;
    view.path = manifestPathFor(indexPath);
    view.normalization = normalizationName(Normalization::None);
    view.present = static_cast<bool>(std::ifstream(view.path));
    if (!view.present) {
        return view;
    }
    // A failure becomes the view's problem text. What was assigned before the throw stays: if the
    // second reading fails, the normalization and document count from the first are kept and
    // sections stays true.
    try {
        const IndexFileIdentity identity = source.regular() ? source.identity() : source.identityAsRead(true);
        const auto names = DocumentNames::load(view.path, indexPath, index.documents, true, &identity);
        view.normalization = normalizationName(names.normalization());
        view.problem = names.warning();
        view.documents = names.documentCount();
        // The file is opened a second time to read the build settings from its head. A head
        // without an "index" object yields an empty one, which sectionsOf takes as sections
        // allowed.
        std::ifstream in(view.path, std::ios::binary);
        view.sections = sectionsOf(readManifest(in, ManifestPart::Head, ManifestFields::Names).head.value(
            "index", nlohmann::ordered_json::object()));
    } catch (const std::exception& error) {
        view.problem = error.what();
    }
    return view;
}

SetTotals totalsOf(const std::vector<ShardView>& shards) {
    SetTotals totals;
    for (const ShardView& shard : shards) {
        // The size comes from the set's own entry, so it counts for every shard, even one that
        // could not be loaded. The other totals cover loaded shards only.
        totals.bytes += shard.entry.identity.bytes;
        if (shard.statistics) {
            totals.records += shard.statistics->documents;
            totals.distinctFingerprints += shard.statistics->distinctFingerprints;
            totals.fingerprintEntries += shard.statistics->fingerprintEntries;
            totals.memoryBytes += shard.statistics->memoryBytes;
        }
    }
    return totals;
}

}  // namespace

std::string formatOfVersion(uint32_t version) {
    if (version == kUnsaltedVersion) {
        return "unsalted fingerprints";
    }
    if (version == kSaltedVersion) {
        return "salted fingerprints";
    }
    return "an unknown format";
}

std::string samplingInWords(int32_t threshold) {
    const double sampling = samplingForThreshold(threshold);
    // Whole numbers from 100 up, three significant figures below, never in
    // exponent form; "about" where that rounding shows.
    std::ostringstream shown;
    if (sampling >= 100) {
        shown << std::fixed << std::setprecision(0) << sampling;
    } else {
        shown << std::setprecision(3) << sampling;
    }
    // The printed text is read back so that the tests below judge the figure the reader sees:
    // 1.004 prints as 1 and becomes "every window".
    const double rounded = std::stod(shown.str());
    if (rounded <= 1.0) {
        return "every window";
    }
    // The tolerance is relative. For 1.2345 the text is 1.23, off by 0.0045 against an allowed
    // 0.0006, so "about" is added; 12.5004 prints as 12.5, off by 0.0004 against 0.00625, and goes
    // without.
    const bool close = std::fabs(rounded - sampling) <= 5e-4 * sampling;
    return std::string(close ? "" : "about ") + "1 window in " + shown.str();
}

bool ShardSetInfo::problems() const {
    return std::any_of(shards.begin(), shards.end(), [](const ShardView& shard) { return !shard.problem.empty(); });
}

IndexInfo indexInfoOf(IndexSource& source) {
    IndexInfo info;
    info.path = source.path();
    // Has to come before the load: such a source may be a pipe, whose bytes pass only once, and
    // manifestOf asks for their identity afterwards.
    if (!source.regular()) {
        source.digestAsRead();
    }
    info.statistics = LoadedIndex::load(source, 0).statistics();
    info.manifest = manifestOf(source, info.statistics);
    return info;
}

ShardSetInfo shardSetInfoOf(const ShardSetFile& set) {
    ShardSetInfo info;
    info.set = set;
    for (const ShardEntry& entry : info.set.shards) {
        ShardView view;
        view.entry = entry;
        try {
            // A mismatch does not stop the load, so a changed shard that still loads has both a
            // problem and statistics, and counts in the totals. If the load throws as well, its
            // message replaces the mismatch.
            view.problem = shardMismatch(info.set, entry, identityOfFile(entry.path));
            view.statistics = LoadedIndex::open(entry.path, 0).statistics();
        } catch (const std::exception& error) {
            view.problem = error.what();
        }
        info.shards.push_back(std::move(view));
    }
    info.totals = totalsOf(info.shards);
    info.sections = sectionsOf(info.set.settings);
    return info;
}

nlohmann::ordered_json infoJson(const IndexInfo& info) {
    const IndexStatistics& index = info.statistics;
    const ManifestView& manifest = info.manifest;
    // An ordered_json keeps insertion order, so the order here is the order printed. Without a
    // count from the manifest, documents falls back to the number of records.
    nlohmann::ordered_json object = {
        {"index", info.path},
        {"version", index.version},
        {"format", formatOfVersion(index.version)},
        {"windowLength", index.windowLength},
        {"selectionThreshold", index.selectionThreshold},
        {"sampling", samplingForThreshold(index.selectionThreshold)},
        {"salted", index.salted},
        {"exactMatchOnly", index.exactMatchOnly},
        {"documents", manifest.documents.value_or(index.documents)},
        {"records", index.documents},
        {"distinctFingerprints", index.distinctFingerprints},
        {"fingerprintEntries", index.fingerprintEntries},
        {"fingerprintCapacity", index.fingerprintCapacity},
        {"memoryBytes", index.memoryBytes},
        {"manifest", manifest.present ? nlohmann::ordered_json(manifest.path) : nlohmann::ordered_json(nullptr)},
        {"normalization", manifest.normalization},
    };
    // Written only when false: a missing key means that sections were allowed.
    if (!manifest.sections) {
        object["sections"] = false;
    }
    if (!manifest.problem.empty()) {
        object["manifestProblem"] = manifest.problem;
    }
    return object;
}

nlohmann::ordered_json infoJson(const ShardSetInfo& info) {
    const SetTotals& totals = info.totals;
    const auto& settings = info.set.settings;
    const int32_t threshold = settings.at("selectionThreshold").get<int32_t>();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ShardView& shard : info.shards) {
        nlohmann::ordered_json entry = {
            {"index", shard.entry.path},
            {"documents", shard.entry.documents},
            {"records", shard.entry.records},
            {"firstDocument", shard.entry.firstDocument},
            {"lastDocument", shard.entry.lastDocument},
            {"bytes", shard.entry.identity.bytes},
            {"md5", hexOf(shard.entry.identity)},
        };
        // A shard that was not loaded lacks these keys instead of showing zeros.
        if (shard.statistics) {
            entry["distinctFingerprints"] = shard.statistics->distinctFingerprints;
            entry["fingerprintEntries"] = shard.statistics->fingerprintEntries;
            entry["memoryBytes"] = shard.statistics->memoryBytes;
        }
        if (!shard.problem.empty()) {
            entry["problem"] = shard.problem;
        }
        list.push_back(std::move(entry));
    }
    // Document and record counts are those the set file states, while fingerprint and memory
    // figures are sums over loaded shards. Settings read with at() must exist, since it throws for
    // a missing key.
    nlohmann::ordered_json object = {
        {"shardSet", info.set.path},
        {"version", settings.at("version")},
        {"format", formatOfVersion(settings.at("version").get<uint32_t>())},
        {"windowLength", settings.at("windowLength")},
        {"selectionThreshold", threshold},
        {"sampling", samplingForThreshold(threshold)},
        {"salted", settings.at("salted")},
        {"exactMatchOnly", !settings.at("partialMatching").get<bool>()},
        {"documents", info.set.documents},
        {"records", info.set.records},
        {"distinctFingerprints", totals.distinctFingerprints},
        {"fingerprintEntries", totals.fingerprintEntries},
        {"memoryBytes", totals.memoryBytes},
        {"bytes", totals.bytes},
        {"normalization", settings.value("normalization", "none")},
    };
    if (!info.sections) {
        object["sections"] = false;
    }
    object["shards"] = std::move(list);
    return object;
}

PathInfo infoOf(const std::string& path) {
    IndexSource source(path);
    PathInfo info;
    // Both branches use the one open source, since a pipe could not be opened again for a second
    // look.
    if (const std::optional<ShardSetFile> set = shardSetIn(source)) {
        info.set = shardSetInfoOf(*set);
    } else {
        info.index = indexInfoOf(source);
    }
    return info;
}

std::string infoJsonLine(const std::string& path) {
    const PathInfo info = infoOf(path);
    return jsonText(info.set ? infoJson(*info.set) : infoJson(*info.index));
}

}  // namespace docindex::pipeline
