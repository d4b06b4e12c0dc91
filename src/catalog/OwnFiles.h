// The files docindex itself writes, which a walked folder may hold: an
// index being written or read and its manifest, other indexes with their
// manifests, shard set files, and temporary files of builds that were
// killed. Registered, they would make a profile match its own files (or,
// for a build's own output, the index it replaces); matched, they are not
// content anyone asked about.
#ifndef VELBRIN_CATALOG_OWN_FILES_H
#define VELBRIN_CATALOG_OWN_FILES_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace docindex::pipeline {

// A file on its device: the same file under any path or link.
struct FileKey {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FileKey& a, const FileKey& b) { return a.device == b.device && a.inode == b.inode; }
};

std::optional<FileKey> keyOf(const std::string& path);

class OwnFiles {
public:
    // `output` and `manifest` are the index at hand and its manifest (either
    // may be empty); `outputIs` is the reason given for the index itself.
    OwnFiles(const std::string& output, const std::string& manifest,
             const char* outputIs = "the index this build writes");

    // Why a file found in a folder is left out; empty when it is not.
    // The file is opened once: its identity and its first bytes answer
    // most of the questions (may be asked from several threads at once).
    std::string reasonToSkip(const std::string& path) const;

private:
    std::optional<FileKey> output_;
    std::optional<FileKey> manifest_;
    const char* outputIs_;
};

}  // namespace docindex::pipeline

#endif
