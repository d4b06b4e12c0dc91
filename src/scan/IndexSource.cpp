/*
 * Reads one open descriptor for several users: a probe of its first bytes, a std::istream over the
 * whole, and an MD5 identity. For a regular file these go through readAt() with offsets of their
 * own, so they do not disturb one another. Anything else goes through readMore(), where a byte can
 * be had only once and is digested on the way when that is on, so digestAsRead() has to come
 * before the stream is read. shardSetIn() builds on this: two tests on the head, then the whole
 * text parsed as JSON.
 */
#include "scan/IndexSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "matching/TextDigest.h"

namespace docindex::pipeline {

namespace {

// Large reads go straight into the reader's memory; this is what the small
// ones (the header's and each record's words) are served from.
constexpr std::size_t kBufferBytes = 1 << 16;
// Enough to see the first character that is not white space in any file
// docindex writes.
constexpr std::size_t kProbeBytes = 64;
// No set file docindex writes comes near this (a shard takes some 250 bytes).
constexpr std::size_t kMaxSetFileBytes = std::size_t{64} << 20;

// pread leaves the descriptor's own position alone, so two threads can read the same file through
// it. A call interrupted by a signal is tried again; 0 means the end, and -1 comes back with errno
// still set for the caller's message.
long readAt(int fd, char* into, std::size_t capacity, uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, capacity, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

}  // namespace

struct IndexSource::Digesting {
    BinaryDigest digest{UINT64_MAX};
    uint64_t bytes = 0;

    void take(const char* data, std::size_t length) {
        digest.update(reinterpret_cast<const unsigned char*>(data), length);
        bytes += length;
    }
};

// The file from its start: by offset for a regular file, else the kept head
// and then whatever the file gives next.
class IndexSource::Buffer : public std::streambuf {
public:
    explicit Buffer(IndexSource& source) : source_(source), room_(kBufferBytes) {}

    // For a pipe the get area is laid over head_ itself, not a copy, so head_ must not be resized
    // while the stream reads it; head() sees to that by returning early once stream_ exists. An
    // empty area over room_ makes the first read ask for a fill.
    void restart() {
        offset_ = 0;
        if (source_.regular_ || source_.head_.empty()) {
            setg(room_.data(), room_.data(), room_.data());
        } else {
            char* head = &source_.head_[0];
            setg(head, head, head + source_.head_.size());
        }
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const long got = fill(room_.data(), room_.size());
        if (got <= 0) {
            setg(room_.data(), room_.data(), room_.data());
            return traits_type::eof();
        }
        setg(room_.data(), room_.data(), room_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* into, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            const std::streamsize ready = egptr() - gptr();
            if (ready > 0) {
                const std::streamsize taken = std::min(ready, count - done);
                std::memcpy(into + done, gptr(), static_cast<std::size_t>(taken));
                gbump(static_cast<int>(taken));
                done += taken;
                continue;
            }
            const auto left = static_cast<std::size_t>(count - done);
            // What is buffered goes first, to keep the bytes in order; then a rest as large as
            // room_ bypasses it. With 1,000 bytes ready, a read of 200,000 copies those and asks
            // the file for 199,000 straight into the caller's memory, while a rest of 500 goes by
            // way of room_.
            if (left >= room_.size()) {
                const long got = fill(into + done, left);
                if (got <= 0) {
                    break;
                }
                done += got;
                continue;
            }
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
        }
        return done;
    }

    // Only a regular file can be sought in; the loader asks where it is and
    // where the end is, to size its tables from the length.
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override {
        if (!source_.regular_ || (which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        off_type base = 0;
        if (from == std::ios_base::cur) {
            // offset_ is where the get area ends, so what is still unread is taken off: at 65,536
            // with 65,000 bytes unread the reader stands at 536.
            base = static_cast<off_type>(offset_) - (egptr() - gptr());
        } else if (from == std::ios_base::end) {
            struct stat info {};
            if (::fstat(source_.fd_, &info) != 0) {
                return pos_type(off_type(-1));
            }
            base = static_cast<off_type>(info.st_size);
        }
        return seekpos(pos_type(base + offset), which);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const off_type to = off_type(position);
        if (!source_.regular_ || (which & std::ios_base::in) == 0 || to < 0) {
            return pos_type(off_type(-1));
        }
        const off_type start = static_cast<off_type>(offset_) - (egptr() - eback());
        if (eback() != nullptr && to >= start && to <= static_cast<off_type>(offset_)) {
            setg(eback(), eback() + (to - start), egptr());
        } else {
            offset_ = static_cast<uint64_t>(to);
            setg(room_.data(), room_.data(), room_.data());
        }
        return position;
    }

private:
    long fill(char* into, std::size_t capacity) {
        if (!source_.regular_) {
            return source_.readMore(into, capacity);
        }
        const long got = readAt(source_.fd_, into, capacity, offset_);
        if (got > 0) {
            offset_ += static_cast<uint64_t>(got);
        }
        return got;
    }

    IndexSource& source_;
    std::vector<char> room_;
    // A regular file's offset at the end of what has been read into room_.
    uint64_t offset_ = 0;
};

IndexSource::IndexSource(const std::string& path, const char* failing) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error(std::string(failing) + " the index " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // When fstat fails the file counts as not regular, which asks the least of it: one reading,
    // front to back, without seeking.
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

std::string IndexSource::folder() const {
    const std::string named = std::filesystem::path(path_).parent_path().string();
    // The added slash lets the folder itself match the prefix: /dev/stdin gives "/dev/", while
    // /devel/x gives "/devel/" and does not match. Normalising first also catches a path such as
    // /tmp/../dev/stdin.
    const std::string normal = std::filesystem::path(named).lexically_normal().generic_string() + "/";
    if (normal.rfind("/dev/", 0) != 0 && normal.rfind("/proc/", 0) != 0) {
        return named;
    }
    std::error_code error;
    // The descriptor's link names the file it stands for. For a pipe it reads like pipe:[N], which
    // is not absolute, so the answer is the empty string.
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), error);
    return !error && file.is_absolute() ? file.parent_path().string() : std::string();
}

IndexSource::~IndexSource() {
    stream_.reset();
    buffer_.reset();
    ::close(fd_);
}

long IndexSource::readMore(char* into, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, capacity);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got > 0 && digesting_) {
            digesting_->take(into, static_cast<std::size_t>(got));
        }
        return static_cast<long>(got);
    }
}

const std::string& IndexSource::head(std::size_t bytes) {
    // Once a stream of a file that is not regular has begun, what it read
    // past the head is gone: the head stays as it was.
    if (!regular_ && stream_) {
        return head_;
    }
    // A pipe may give fewer bytes than asked for, so this goes on until there are enough or the
    // file ends; headEnded_ keeps later calls from asking a finished file again. The result can be
    // longer than `bytes` when an earlier call wanted more.
    while (head_.size() < bytes && !headEnded_) {
        const std::size_t had = head_.size();
        head_.resize(bytes);
        const long got = regular_ ? readAt(fd_, &head_[had], bytes - had, had) : readMore(&head_[had], bytes - had);
        head_.resize(had + static_cast<std::size_t>(std::max(got, 0L)));
        headEnded_ = got <= 0;
    }
    return head_;
}

std::istream& IndexSource::stream() {
    if (!stream_) {
        buffer_ = std::make_unique<Buffer>(*this);
        stream_ = std::make_unique<std::istream>(buffer_.get());
    }
    buffer_->restart();
    // A reader that came to the end left eofbit and failbit set, and with them set the next read
    // would fail at once.
    stream_->clear();
    return *stream_;
}

IndexFileIdentity IndexSource::identity() const {
    BinaryDigest digest(UINT64_MAX);
    IndexFileIdentity identity;
    std::vector<char> piece(kBufferBytes * 16);
    for (;;) {
        // identity.bytes is both the count so far and the offset of the next read.
        const long got = readAt(fd_, piece.data(), piece.size(), identity.bytes);
        if (got < 0) {
            throw std::runtime_error("cannot read the index " + path_ + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        digest.update(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<std::size_t>(got));
        identity.bytes += static_cast<uint64_t>(got);
    }
    identity.md5 = digest.finish();
    return identity;
}

void IndexSource::digestAsRead() {
    if (digesting_) {
        return;
    }
    digesting_ = std::make_unique<Digesting>();
    // These bytes were read before the digest existed, and the stream will give them from memory,
    // not through readMore().
    digesting_->take(head_.data(), head_.size());
}

IndexFileIdentity IndexSource::identityAsRead(bool readRest) {
    if (!digesting_) {
        throw std::logic_error("the identity of " + path_ + " was asked for, and its bytes were not digested");
    }
    std::vector<char> rest(kBufferBytes);
    // The bound is tested before each read: full pieces of 65,536 bytes stop after 16 of them, and
    // short ones can run past the limit by less than one piece. The bytes are dropped here, as
    // readMore() has digested them.
    for (uint64_t drained = 0; readRest && drained < kTrailingBytes;) {
        const long got = readMore(rest.data(), rest.size());
        if (got <= 0) {
            break;
        }
        drained += static_cast<uint64_t>(got);
    }
    IndexFileIdentity identity;
    identity.bytes = digesting_->bytes;
    identity.md5 = digesting_->digest.finish();
    return identity;
}

std::optional<ShardSetFile> shardSetIn(IndexSource& source) {
    const std::string& probe = source.head(kProbeBytes);
    const std::size_t first = probe.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && probe[first] != '{') {
        return std::nullopt;
    }
    if (!mayBeShardSetHead(source.head(kShardSetHead))) {
        return std::nullopt;
    }
    // Read whole once, bounded: a stream can be read only once, and one that
    // never ends must not fill the memory.
    std::string text;
    std::istream& in = source.stream();
    std::vector<char> piece(kBufferBytes);
    // The last read usually comes up short and fails, but gcount() still tells of the bytes it
    // got; without that test the tail of the text would be lost.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxSetFileBytes) {
            throw std::runtime_error("the shard set " + source.path() + " is not readable: it goes on past " +
                                     std::to_string(kMaxSetFileBytes >> 20) + " MiB, more than any set file holds");
        }
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so it ends as no set file and not as an error.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("shardSet") || !json.contains("shards")) {
        return std::nullopt;
    }
    return shardSetOf(source.path(), json, source.folder());
}

}  // namespace docindex::pipeline
