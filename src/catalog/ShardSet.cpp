/*
 * Converts between the JSON text of a set file and a ShardSetFile, and builds, recognises and
 * checks the shards it names. Reading tests the leading bytes first and parses the whole file only
 * if they look right; readShardSet and shardSetOf then meet in parseShardSet, which validates the
 * members and resolves shard paths. Writing goes through shardSetJson, whose member order the
 * leading-bytes test relies on. No shard is opened here: shardMismatch compares an identity that
 * its caller supplies. The functions share no mutable state.
 */
#include "catalog/ShardSet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/OutputSteps.h"
#include "catalog/FileHead.h"
#include "catalog/Manifest.h"
#include "catalog/ManifestWriter.h"
#include "matching/TextDigest.h"

namespace fs = std::filesystem;

namespace docindex::pipeline {

namespace {

// shardPathFor writes these two and isShardFileName matches them, so both must see the same
// values. The latter also compares exactly 4 characters, the length of the suffix, and a suffix of
// another length needs that count changed too.
constexpr const char* kShardMarker = ".shard-";
constexpr const char* kShardSuffix = ".idx";

std::string describe(const IndexFileIdentity& identity) {
    return std::to_string(identity.bytes) + " bytes with MD5 " + hexOf(identity);
}

IndexFileIdentity identityOf(const nlohmann::ordered_json& entry) {
    IndexFileIdentity identity;
    identity.bytes = entry.at("bytes").get<uint64_t>();
    const std::string hex = entry.at("md5").get<std::string>();
    // Checking length and alphabet first means the conversion below cannot throw or stop early at
    // a stray character. Uppercase hex is refused.
    if (hex.size() != 2 * identity.md5.size() || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw std::runtime_error("\"" + hex + "\" is not an MD5");
    }
    for (std::size_t i = 0; i < identity.md5.size(); ++i) {
        // Two digits make one byte, high digit first: "1f" at i = 0 gives md5[0] = 31.
        identity.md5[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return identity;
}

ShardSetFile parseShardSet(const std::string& path, const nlohmann::ordered_json& json, const fs::path& folder) {
    const int layout = json.at("shardSet").get<int>();
    // Checked before any other member is read, so a set of another layout is reported as such and
    // not as a missing or mistyped member.
    if (layout != kShardSetLayout) {
        throw std::runtime_error("it is a shard set of layout " + std::to_string(layout) +
                                 ", and this docindex reads layout " + std::to_string(kShardSetLayout));
    }
    ShardSetFile set;
    set.path = path;
    set.settings = json.at("settings");
    set.documents = json.at("documents").get<std::size_t>();
    set.records = json.at("records").get<std::size_t>();
    // The one optional member: a set without it reads as having skipped nothing. Each other member
    // goes through at(), which throws when it is absent.
    set.skipped = json.contains("skipped") ? json.at("skipped") : nlohmann::ordered_json::array();
    for (const auto& entry : json.at("shards")) {
        ShardEntry shard;
        shard.name = entry.at("index").get<std::string>();
        if (shard.name.empty()) {
            throw std::runtime_error("a shard has an empty name");
        }
        const fs::path named(shard.name);
        // With folder "data", the name "p.set.shard-0001.idx" opens as
        // "data/p.set.shard-0001.idx", wherever the set's folder has been moved to. An empty
        // folder leaves the name relative to the working directory.
        shard.path = named.is_absolute() ? named.string() : (folder / named).string();
        shard.manifestPath = manifestPathFor(shard.path);
        shard.identity = identityOf(entry);
        shard.documents = entry.at("documents").get<std::size_t>();
        shard.records = entry.at("records").get<std::size_t>();
        shard.firstDocument = entry.at("firstDocument").get<uint32_t>();
        shard.lastDocument = entry.at("lastDocument").get<uint32_t>();
        set.shards.push_back(std::move(shard));
    }
    if (set.shards.empty()) {
        throw std::runtime_error("it names no shard");
    }
    return set;
}

}  // namespace

bool mayBeShardSetHead(const std::string& head) {
    // An index starts with its version number, never with "{". A JSON
    // object is read whole only when "shardSet" is near its start (where any
    // writer that keeps or sorts the members puts it), so that telling the
    // files of a walked folder apart stays cheap.
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    // The head may be cut off in the middle of the JSON, so this is a text search and not a parse.
    // It also matches the quoted word in a nested member or a value, which is why the callers
    // still check the parsed object.
    return first != std::string::npos && head[first] == '{' && head.find("\"shardSet\"") != std::string::npos;
}

bool isShardSetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kShardSetHead, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!mayBeShardSetHead(head)) {
        return false;
    }
    // A file shorter than the head leaves the stream in a failed state, in which seekg would not
    // move; the state has to be cleared first.
    in.clear();
    in.seekg(0);
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
    // answer is false and not a throw. A file that cannot be opened has already returned false
    // through its empty head.
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    return json.is_object() && json.contains("shardSet") && json.contains("shards");
}

ShardSetFile readShardSet(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the shard set " + path + reasonFor(errno));
    }
    // A file that is no set file at all is told as what it is, not by the
    // first syntax error of reading it as JSON.
    std::string head(kShardSetHead, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!mayBeShardSetHead(head)) {
        const IndexHead index = indexHeadOf(head);
        throw std::runtime_error("the shard set " + path + " is not readable: " +
                                 (index == IndexHead::Index ? std::string("it is an index file, not a shard set")
                                  : index == IndexHead::Empty
                                      ? std::string("it is empty, not a shard set file")
                                      : "it is not a shard set file (it holds " + plainKindOf(head) + ")"));
    }
    in.clear();
    in.seekg(0);
    try {
        return parseShardSet(path, nlohmann::ordered_json::parse(in), fs::path(path).parent_path());
    } catch (const std::exception& error) {
        // Parse errors and the short messages of parseShardSet ("it names no shard") carry no file
        // name; it is added here.
        throw std::runtime_error("the shard set " + path + " is not readable: " + error.what());
    }
}

ShardSetFile shardSetOf(const std::string& path, const nlohmann::ordered_json& json, const std::string& folder) {
    try {
        return parseShardSet(path, json, folder);
    } catch (const std::exception& error) {
        throw std::runtime_error("the shard set " + path + " is not readable: " + error.what());
    }
}

std::string shardMismatch(const ShardSetFile& set, const ShardEntry& shard, const IndexFileIdentity& found) {
    if (found.bytes == shard.identity.bytes && found.md5 == shard.identity.md5) {
        return {};
    }
    // A shard rebuilt, replaced or damaged since: its records would not be
    // those the set's other shards and totals assume.
    return "the shard " + shard.path + " is not the one the shard set " + set.path +
           " was written with: the set "
           "records " +
           describe(shard.identity) + ", and the shard has " + describe(found) + "; build the set again";
}

std::string shardPathFor(const std::string& setPath, std::size_t number) {
    char digits[24];
    // Four digits is a minimum width, not a limit: 7 gives "0007" and 12345 gives "12345". The
    // buffer holds the 20 digits of the largest 64-bit number and the terminator.
    std::snprintf(digits, sizeof digits, "%04zu", number);
    return setPath + kShardMarker + digits + kShardSuffix;
}

bool isShardFileName(const std::string& name, const std::string& setName) {
    const std::string prefix = setName + kShardMarker;
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::size_t at = prefix.size();
    const std::size_t digits = name.find_first_not_of("0123456789", at);
    // At least one digit must be followed directly by the suffix. Whatever comes after the suffix
    // is accepted, which lets names derived from a shard's name match too.
    if (digits == std::string::npos || digits == at || name.compare(digits, 4, kShardSuffix) != 0) {
        return false;
    }
    return true;
}

nlohmann::ordered_json shardSetJson(const ShardSetFile& set) {
    nlohmann::ordered_json shards = nlohmann::ordered_json::array();
    for (const ShardEntry& shard : set.shards) {
        shards.push_back({{"index", shard.name},
                          {"manifest", fs::path(manifestPathFor(shard.name)).string()},
                          {"bytes", shard.identity.bytes},
                          {"md5", hexOf(shard.identity)},
                          {"documents", shard.documents},
                          {"records", shard.records},
                          {"firstDocument", shard.firstDocument},
                          {"lastDocument", shard.lastDocument}});
    }
    // ordered_json keeps this order, which puts "shardSet" at the very start, ahead of settings
    // and shards of any length, where mayBeShardSetHead looks for it.
    return {{"shardSet", kShardSetLayout}, {"settings", set.settings}, {"documents", set.documents},
            {"records", set.records},      {"shards", shards},         {"skipped", set.skipped}};
}

std::string shardSetText(const ShardSetFile& set) { return manifestDump(shardSetJson(set)) + "\n"; }

}  // namespace docindex::pipeline
