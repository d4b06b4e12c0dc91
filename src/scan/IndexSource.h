// The path of an index (or of a shard set) opened once, whatever it names: a
// regular file, or a pipe, a FIFO, /dev/stdin, a process substitution. What
// is read to tell a shard set from an index is kept, and the index's loader
// reads it again before the rest, so nothing is read twice from the file
// and nothing is lost; a regular file is read by offset, so it can be
// digested on another thread while it loads, and it is never opened again
// by name (a file put in its place meanwhile is not mixed in).
#ifndef VELBRIN_SCAN_INDEX_SOURCE_H
#define VELBRIN_SCAN_INDEX_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "catalog/IndexFileIdentity.h"
#include "catalog/ShardSet.h"

namespace docindex::pipeline {

class IndexSource {
public:
    // Opens the path for reading (a FIFO: once a writer has opened it too).
    // Throws std::runtime_error "cannot open the index PATH: reason" (with
    // `failing` in place of "cannot open").
    explicit IndexSource(const std::string& path, const char* failing = "cannot open");
    ~IndexSource();
    IndexSource(const IndexSource&) = delete;
    IndexSource& operator=(const IndexSource&) = delete;

    const std::string& path() const { return path_; }
    // A regular file: read at any offset, its length known. Anything else is
    // read once, front to back.
    bool regular() const { return regular_; }

    // The folder names relative to the file are found from. A path the
    // system gives a descriptor (/dev/stdin, /dev/fd/N, /proc/self/fd/N)
    // names no folder of the user's: then the folder of the file it stands
    // for, and for a pipe, which is in none, the working folder ("").
    std::string folder() const;

    // Up to `bytes` leading bytes (fewer when the file is shorter or cannot
    // be read further), read once and kept for stream().
    const std::string& head(std::size_t bytes);

    // The file from its first byte: the kept head, then the rest. A regular
    // file can be read this way more than once (each call starts again) and
    // tells its length to whoever seeks; anything else goes on from where
    // the last reader stopped, past the head.
    std::istream& stream();

    // The identity of a regular file, read by offset (so safe beside a load
    // from stream() on another thread). Throws std::runtime_error "cannot
    // read the index PATH: reason".
    IndexFileIdentity identity() const;

    // For a file that is not regular: from now on every byte read from it is
    // digested (the head already read included), so that its identity is
    // known once it has been read through.
    void digestAsRead();
    // The identity of every byte read, after reading what is left when
    // readRest (at most kTrailingBytes of it: a stream that goes on past its
    // index is not the file any manifest describes either way). Only after
    // digestAsRead().
    IndexFileIdentity identityAsRead(bool readRest);

    // What an index read from a stream still gives after its last record is
    // read through at most this far for its identity.
    static constexpr uint64_t kTrailingBytes = uint64_t{1} << 20;

private:
    class Buffer;
    struct Digesting;

    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
    std::string head_;
    bool headEnded_ = false;
    std::unique_ptr<Digesting> digesting_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::istream> stream_;

    // Reads more of a file that is not regular, digesting it when asked.
    long readMore(char* into, std::size_t capacity);
};

// The set file an opened path holds, recognised as isShardSetFile recognises
// it; nothing when it is not one (an index, or a file that is neither, which
// its loading then refuses), and what was read to tell is read again by
// source.stream(). Throws std::runtime_error as readShardSet does when it is
// a set file that cannot be read.
std::optional<ShardSetFile> shardSetIn(IndexSource& source);

}  // namespace docindex::pipeline

#endif
