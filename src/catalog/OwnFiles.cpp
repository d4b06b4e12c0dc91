#include "catalog/OwnFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/TemporaryFile.h"
#include "catalog/Manifest.h"
#include "catalog/ShardSet.h"
#include "index/IndexFormat.h"

namespace fs = std::filesystem;

namespace docindex::pipeline {

namespace {

// What a file's first bytes and its identity say, from one open and read.
struct Head {
    std::optional<FileKey> key;
    // It starts as an index file does.
    bool index = false;
    // Its first character other than white space is '{', or none was found
    // among the bytes read.
    bool mayBeJson = true;
};

Head headOf(const std::string& path) {
    Head head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return head;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        head.key = FileKey{info.st_dev, info.st_ino};
    }
    unsigned char bytes[512];
    std::size_t got = 0;
    if (S_ISREG(info.st_mode)) {
        while (got < sizeof bytes) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (got >= kWordLength) {
        const uint32_t version = loadBigEndian32(bytes);
        head.index = version == kUnsaltedVersion || version == kSaltedVersion;
    }
    for (std::size_t i = 0; i < got; ++i) {
        const unsigned char c = bytes[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            head.mayBeJson = c == '{';
            break;
        }
    }
    return head;
}

}  // namespace

std::optional<FileKey> keyOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileKey{info.st_dev, info.st_ino};
}

OwnFiles::OwnFiles(const std::string& output, const std::string& manifest, const char* outputIs)
    : output_(keyOf(output)), manifest_(keyOf(manifest)), outputIs_(outputIs) {}

std::string OwnFiles::reasonToSkip(const std::string& given) const {
    const fs::path path(given);
    const Head head = headOf(path.string());
    const auto key = head.key ? head.key : keyOf(path.string());
    if (key && key == output_) {
        return outputIs_;
    }
    if (key && key == manifest_) {
        return "the manifest this build writes";
    }
    const std::string name = path.filename().string();
    if (isTemporaryFileName(name)) {
        return "a temporary file of a docindex build";
    }
    if (head.index) {
        return "an index file of docindex";
    }
    if (isManifestBesideAnIndex(path.string())) {
        return "the manifest of the index beside it";
    }
    // A shard set file is a JSON object: only a file whose first
    // character other than white space may open one is read as one.
    if (head.mayBeJson && isShardSetFile(path.string())) {
        return "a shard set file of docindex";
    }
    return {};
}

}  // namespace docindex::pipeline
