// Archives: zip, tar and cpio (compressed or not), 7z, and a lone compressed
// stream, recognised by their signatures and read on libarchive as they
// stream in; and a zip's listing, whose members tell an Office or
// OpenDocument file from a plain zip.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "extraction/Formats.h"
#include "extraction/Signatures.h"

#if defined(VELBRIN_HAVE_ARCHIVES)
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include "extraction/TextOutput.h"
#endif

namespace docindex::extraction {

namespace {

using detail::startsWith;
using detail::startsWithBytes;

// A tar header is 512 bytes: "ustar\0" + "00" (POSIX) or "ustar  \0" (GNU)
// at 257, and at 148 the sum of the header's bytes (the checksum field
// counted as spaces) in octal. A text that happens to hold "ustar" there
// does not pass the sum.
bool isTarHeader(const unsigned char* data, std::size_t length) {
    if (length < 512) {
        return false;
    }
    static const unsigned char kPosix[8] = {'u', 's', 't', 'a', 'r', 0, '0', '0'};
    static const unsigned char kGnu[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};
    if (std::memcmp(data + 257, kPosix, 8) != 0 && std::memcmp(data + 257, kGnu, 8) != 0) {
        return false;
    }
    unsigned long sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : data[i];
    }
    unsigned long recorded = 0;
    std::size_t i = 148;
    while (i < 156 && data[i] == ' ') {
        ++i;
    }
    bool digits = false;
    for (; i < 156 && data[i] >= '0' && data[i] <= '7'; ++i) {
        recorded = recorded * 8 + static_cast<unsigned long>(data[i] - '0');
        digits = true;
    }
    return digits && recorded == sum;
}

// Signatures at the start, which no two of these share; a tar's is at 257
// and outranks those of a lone compressed stream, whose first block could
// hold one.
constexpr int kSignature = 50;
constexpr int kTarHeader = 40;
constexpr int kCompressedStream = 30;

// A zip starts with a local file header, or with the end of the central
// directory when it is empty; a spanned zip with its marker.
int bidZip(const unsigned char* data, std::size_t length) {
    return startsWith(data, length, "PK\x03\x04") || startsWith(data, length, "PK\x05\x06") ||
                   startsWith(data, length, "PK\x07\x08")
               ? kSignature
               : 0;
}

int bidSevenZip(const unsigned char* data, std::size_t length) {
    return startsWithBytes(data, length, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}) ? kSignature : 0;
}

// POSIX and GNU tar (their magic at 257 and a header whose checksum holds);
// cpio in its binary and ASCII forms.
int bidTar(const unsigned char* data, std::size_t length) {
    if (isTarHeader(data, length)) {
        return kTarHeader;
    }
    return startsWith(data, length, "070701") || startsWith(data, length, "070702") ||
                   startsWith(data, length, "070707") || startsWithBytes(data, length, {0xC7, 0x71}) ||
                   startsWithBytes(data, length, {0x71, 0xC7})
               ? kSignature
               : 0;
}

// gzip, bzip2, xz, zstd, lzip.
int bidCompressed(const unsigned char* data, std::size_t length) {
    return startsWithBytes(data, length, {0x1F, 0x8B}) || startsWith(data, length, "BZh") ||
                   startsWithBytes(data, length, {0xFD, '7', 'z', 'X', 'Z', 0x00}) ||
                   startsWithBytes(data, length, {0x28, 0xB5, 0x2F, 0xFD}) || startsWith(data, length, "LZIP")
               ? kCompressedStream
               : 0;
}

// The first member's name, from the local file header a zip starts with.
MemberListing firstZipMember(const unsigned char* zip, std::size_t length) {
    MemberListing listing;
    if (length < 30) {
        return listing;
    }
    const std::size_t nameLength = zip[26] | (static_cast<std::size_t>(zip[27]) << 8);
    if (length < 30 + nameLength) {
        return listing;
    }
    listing.names.emplace_back(reinterpret_cast<const char*>(zip) + 30, nameLength);
    return listing;
}

unsigned readLe16(const unsigned char* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }
uint64_t readLe32(const unsigned char* p) { return readLe16(p) | (static_cast<uint64_t>(readLe16(p + 2)) << 16); }

#if defined(VELBRIN_HAVE_ARCHIVES)

// Whether a zip held whole reads alike by its local headers and by its
// directory: it starts with its first local header, and the directory's
// entries name, in their order and with nothing between them, local
// headers of the same names and sizes (or ones that leave the sizes to a
// data descriptor after the member's bytes), the last one ending where the
// directory starts. The central directory entry (46 bytes before its name)
// has the flags at 8, the sizes at 20 and 24, the lengths of name, extra
// field and comment at 28, 30 and 32, and the local header's offset at 42;
// the local header (30 bytes) the flags at 6, the sizes at 18 and 22, the
// lengths of name and extra field at 26 and 28.
bool localHeadersAgree(const unsigned char* zip, std::size_t length) {
    constexpr std::size_t kRecord = 22, kEntry = 46, kLocal = 30;
    if (length < kRecord || !startsWith(zip, length, "PK\x03\x04")) {
        return false;
    }
    const std::size_t record = length - kRecord;
    if (!startsWith(zip + record, kRecord, "PK\x05\x06") || readLe16(zip + record + 20) != 0) {
        return false;
    }
    const unsigned entries = readLe16(zip + record + 10);
    const uint64_t directoryAt = readLe32(zip + record + 16);
    if (entries == 0xFFFF || directoryAt + readLe32(zip + record + 12) != record) {
        return false;
    }
    uint64_t entry = directoryAt;
    uint64_t local = 0;
    for (unsigned i = 0; i < entries; ++i) {
        if (entry + kEntry > record || !startsWith(zip + entry, kEntry, "PK\x01\x02") ||
            readLe32(zip + entry + 42) != local || local + kLocal > directoryAt) {
            return false;
        }
        const unsigned char* central = zip + entry;
        const unsigned char* header = zip + local;
        const std::size_t nameLength = readLe16(central + 28);
        const uint64_t packed = readLe32(central + 20), unpacked = readLe32(central + 24);
        const bool described = (readLe16(header + 6) & 8) != 0;
        if (!startsWith(header, kLocal, "PK\x03\x04") || readLe16(header + 26) != nameLength ||
            local + kLocal + nameLength > directoryAt ||
            std::memcmp(header + kLocal, central + kEntry, nameLength) != 0 || packed == 0xFFFFFFFF ||
            unpacked == 0xFFFFFFFF) {
            return false;
        }
        const uint64_t localPacked = readLe32(header + 18), localUnpacked = readLe32(header + 22);
        if (!(localPacked == packed && localUnpacked == unpacked) &&
            !(described && localPacked == 0 && localUnpacked == 0)) {
            return false;
        }
        local += kLocal + nameLength + readLe16(header + 28) + packed;
        if (described) {
            // A descriptor's own signature is optional: 12 bytes of CRC and
            // sizes, or 16 with it.
            local += local + 4 <= directoryAt && startsWith(zip + local, 4, "PK\x07\x08") ? 16 : 12;
        }
        entry += kEntry + nameLength + readLe16(central + 30) + readLe16(central + 32);
    }
    return local == directoryAt && entry == record;
}

enum class Kind { Zip, SevenZip, Tar, Compressed };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Zip:
            return "zip";
        case Kind::SevenZip:
            return "7z";
        case Kind::Tar:
            return "tar";
        case Kind::Compressed:
            return "compressed";
    }
    return "zip";
}

// Bytes asked of the source at a time.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
// Bytes kept from the start of a compressed stream, where gzip keeps the
// stored file name.
constexpr std::size_t kHeadBytes = 4096;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// libarchive converts a member's name between the charset the archive
// declares (UTF-8, for a zip whose flag says so) and the locale's, and a
// process that never called setlocale is in the C locale, where a name with
// any character beyond ASCII cannot be converted and is lost: every such
// member of a zip came out with the one empty name.
// While it lives, the thread's character type is UTF-8's, so names pass
// through as the archive holds them; nothing else of the locale changes.
class Utf8Names {
public:
    Utf8Names() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8 != static_cast<locale_t>(0)) {
            previous_ = uselocale(utf8);
        }
    }
    ~Utf8Names() {
        if (previous_ != static_cast<locale_t>(0)) {
            uselocale(previous_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

std::string libraryError(archive* a) {
    const char* message = archive_error_string(a);
    return message != nullptr && *message != '\0' ? message : "unknown error";
}

std::string validUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, min = 0x10000;
        }
        bool ok = length > 0 && i + length <= bytes.size();
        unsigned code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        ok = ok && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (ok) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// ISO 8859-1, as gzip stores names, to UTF-8.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The name gzip stored in its header (RFC 1952: FNAME after FEXTRA), only
// its last component, as gzip itself restores it; empty when there is none.
std::string gzipStoredName(const std::string& head) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (head.size() < 10 || at(0) != 0x1F || at(1) != 0x8B || at(2) != 8) {
        return std::string();
    }
    const unsigned flags = at(3);
    std::size_t pos = 10;
    if (flags & 0x04) {
        if (pos + 2 > head.size()) {
            return std::string();
        }
        pos += 2 + (at(pos) | (std::size_t{at(pos + 1)} << 8));
    }
    if (!(flags & 0x08) || pos >= head.size()) {
        return std::string();
    }
    const std::size_t end = head.find('\0', pos);
    if (end == std::string::npos) {
        return std::string();
    }
    std::string name = head.substr(pos, end - pos);
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (name.empty() || name == "." || name == "..") {
        return std::string();
    }
    return latin1ToUtf8(name);
}

// A member's path inside its archive, with "/" between folders and no "."
// components; false (with `why`) for one that would leave the archive.
bool memberPath(const std::string& raw, bool backslashes, std::string& path, std::string& why) {
    std::string given = raw;
    if (backslashes) {
        std::replace(given.begin(), given.end(), '\\', '/');
    }
    const bool absolute = !given.empty() && given[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool leaves = absolute;
    while (start <= given.size()) {
        std::size_t end = given.find('/', start);
        if (end == std::string::npos) {
            end = given.size();
        }
        const std::string part = given.substr(start, end - start);
        if (part == "..") {
            leaves = true;
        } else if (!part.empty() && part != ".") {
            // A drive letter ("C:") makes a path absolute where it is unpacked.
            if (parts.empty() && part.size() == 2 && part[1] == ':') {
                leaves = true;
            }
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (leaves) {
        why = "member path leaves the archive: " + raw;
        return false;
    }
    if (parts.empty()) {
        why = "member has an empty path";
        return false;
    }
    path.clear();
    for (const std::string& part : parts) {
        if (!path.empty()) {
            path.push_back('/');
        }
        path += part;
    }
    return true;
}

// One container being read: its callbacks, its count of packed and unpacked
// bytes, and why it stopped.
class Reader {
public:
    Reader(Kind format, ByteSource& source, Budget& budget) : format_(format), source_(source), budget_(budget) {}

    std::string run(const MemberVisitor& member, const MemberFailure& failure);

    // Counts `bytes` more of member data; false once a limit is passed.
    bool account(uint64_t bytes) {
        data_ += bytes;
        return checkLimits();
    }
    const std::string& stopped() const { return stop_; }
    archive* handle() const { return archive_.get(); }

private:
    static la_ssize_t readCallback(archive* a, void* self, const void** buffer) {
        return static_cast<Reader*>(self)->readBlock(a, buffer);
    }

    la_ssize_t readBlock(archive* a, const void** buffer) {
        *buffer = block_.data();
        if (!stop_.empty()) {
            archive_set_error(a, EIO, "%s", stop_.c_str());
            return ARCHIVE_FATAL;
        }
        // Decompression pulls packed bytes through here: judging the
        // decompressed stream at each block bounds a bomb inside a filter
        // even while libarchive skips data or reads a header.
        if (opened_ && !checkLimits()) {
            archive_set_error(a, EIO, "%s", stop_.c_str());
            return ARCHIVE_FATAL;
        }
        long got = -1;
        try {
            got = source_.read(block_.data(), block_.size());
        } catch (const std::exception& e) {
            sourceError_ = e.what();
            got = -1;
        }
        if (got < 0) {
            if (sourceError_.empty()) {
                sourceError_ = source_.error();
            }
            if (sourceError_.empty()) {
                sourceError_ = "the content could not be read";
            }
            archive_set_error(a, EIO, "%s", sourceError_.c_str());
            return ARCHIVE_FATAL;
        }
        packed_ += static_cast<uint64_t>(got);
        if (head_.size() < kHeadBytes) {
            head_.append(reinterpret_cast<const char*>(block_.data()),
                         std::min<std::size_t>(static_cast<std::size_t>(got), kHeadBytes - head_.size()));
        }
        keepTail(static_cast<std::size_t>(got));
        return got;
    }

    bool checkLimits() {
        if (!stop_.empty()) {
            return false;
        }
        uint64_t unpacked = data_;
        // Through a compression filter every byte the format handler sees was
        // unpacked, headers and skipped members included.
        if (opened_ && archive_filter_count(archive_.get()) > 1) {
            const la_int64_t stream = archive_filter_bytes(archive_.get(), 0);
            if (stream > 0) {
                unpacked = std::max(unpacked, static_cast<uint64_t>(stream));
            }
        }
        if (unpacked > counted_) {
            budget_.expanded += unpacked - counted_;
            counted_ = unpacked;
        }
        const Limits& limits = budget_.limits;
        if (budget_.expanded > limits.maxExpandedBytes) {
            stop_ = "expanded past the limit of " + std::to_string(limits.maxExpandedBytes) + " bytes";
        } else if (counted_ > kRatioFloor &&
                   static_cast<double>(counted_) > limits.maxExpansionRatio * static_cast<double>(packed_)) {
            const uint64_t ratio = counted_ / std::max<uint64_t>(packed_, 1);
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", limits.maxExpansionRatio);
            stop_ = "expands " + std::to_string(ratio) + " times its packed size (limit " + shown + "): a zip bomb?";
        } else if (budget_.deadline.passed()) {
            stop_ = detail::timeLimitMessage(limits);
        }
        return stop_.empty();
    }

    bool openArchive();
    std::string entryName(archive_entry* entry, bool& ok, std::string& why);
    void finishEntry(archive_entry* entry, bool visitorDone);

    // The last bytes read of a zip read as it streams, where its directory
    // is: kept up to kKeptTail (a directory of tens of thousands of
    // members), so that the members' sizes can be checked against it.
    static constexpr std::size_t kKeptTail = std::size_t{4} << 20;
    void keepTail(std::size_t got) {
        if (!streamedZip_) {
            return;
        }
        tail_.insert(tail_.end(), block_.begin(), block_.begin() + static_cast<long>(got));
        if (tail_.size() > 2 * kKeptTail) {
            tail_.erase(tail_.begin(), tail_.end() - static_cast<long>(kKeptTail));
        }
    }
    std::string checkDirectory();
    std::string unlistedMembers() const;

    Kind format_;
    ByteSource& source_;
    Budget& budget_;
    ArchiveHandle archive_;
    std::vector<unsigned char> block_ = std::vector<unsigned char>(kBlockBytes);
    // A 7z is read from memory: its directory is at its end and libarchive
    // seeks back from there to the packed streams.
    std::vector<unsigned char> whole_;
    std::string head_;
    bool opened_ = false;
    uint64_t packed_ = 0;
    uint64_t data_ = 0;
    uint64_t counted_ = 0;
    std::string stop_;
    std::string sourceError_;
    bool streamedZip_ = false;
    // A zip held whole and read by its directory.
    const unsigned char* byDirectory_ = nullptr;
    std::size_t byDirectoryLength_ = 0;
    std::vector<unsigned char> tail_;
    // Every entry's name as its local header gives it, with the size read
    // of it (or its header's, when it was not read to its end; unknown for
    // one that was neither).
    struct Local {
        std::string name;
        bool sized;
        uint64_t size;
    };
    std::vector<Local> locals_;
    // A zip held whole, however it is read; and its names that hold a NUL
    // (namesCutAtNul), read once.
    const unsigned char* heldZip_ = nullptr;
    std::size_t heldZipLength_ = 0;
    std::optional<std::map<std::string, std::deque<std::string>>> cutNames_;
};

// A regular member's bytes as libarchive unpacks them, counted into the
// budget as they come.
class MemberSource : public ByteSource {
public:
    explicit MemberSource(Reader& reader) : reader_(reader) {}

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (failed_) {
            return -1;
        }
        if (ended_ || capacity == 0) {
            return 0;
        }
        if (!reader_.stopped().empty()) {
            return fail(reader_.stopped());
        }
        const std::size_t want = std::min<std::size_t>(capacity, LONG_MAX);
        const la_ssize_t got = archive_read_data(reader_.handle(), buffer, want);
        if (got < 0) {
            // A limit struck inside libarchive's read reads as that limit.
            return fail(reader_.stopped().empty() ? "unreadable member: " + libraryError(reader_.handle())
                                                  : reader_.stopped());
        }
        if (got == 0) {
            ended_ = true;
            return 0;
        }
        if (!reader_.account(static_cast<uint64_t>(got))) {
            return fail(reader_.stopped());
        }
        delivered_ += static_cast<uint64_t>(got);
        return static_cast<long>(got);
    }
    std::string error() const override { return error_; }

    // Whether libarchive has nothing more of this member to give.
    bool finished() const { return ended_ || failed_; }
    // Read to its end without a fault: all its bytes were delivered.
    bool whole() const { return ended_; }
    uint64_t delivered() const { return delivered_; }

private:
    long fail(const std::string& why) {
        failed_ = true;
        error_ = why;
        return -1;
    }

    Reader& reader_;
    std::string error_;
    uint64_t delivered_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

bool Reader::openArchive() {
    archive_.reset(archive_read_new());
    if (!archive_) {
        throw std::bad_alloc();
    }
    archive* a = archive_.get();
    switch (format_) {
        case Kind::Zip: {
            std::size_t length = 0;
            const unsigned char* held = source_.held(length);
            heldZip_ = held;
            heldZipLength_ = length;
            if (held != nullptr && !localHeadersAgree(held, length)) {
                // Held whole: read by the directory at its end, as the zip's
                // own tools read it, so that a member's sizes are the
                // directory's whatever its local header claims, and bytes
                // before the zip (a self-extracting archive's program) are
                // passed over. A zip whose local headers agree with its
                // directory reads alike either way, and faster as it streams.
                archive_read_support_format_zip_seekable(a);
                const int status = archive_read_open_memory(a, held, length);
                if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
                    packed_ = length;
                    opened_ = true;
                    byDirectory_ = held;
                    byDirectoryLength_ = length;
                    return true;
                }
                // No directory to be found (a zip cut short): its local
                // headers are read in order, as when it streams.
                archive_.reset(archive_read_new());
                if (!archive_) {
                    throw std::bad_alloc();
                }
                a = archive_.get();
            }
            // The streaming reader: it walks the local headers in order, so
            // members are reached without the directory at the end.
            archive_read_support_format_zip_streamable(a);
            streamedZip_ = held == nullptr;
            break;
        }
        case Kind::SevenZip:
            archive_read_support_format_7zip(a);
            break;
        case Kind::Tar:
        case Kind::Compressed:
            // The compressions libarchive unpacks itself; those it would hand
            // to an outside program (lrzip, grzip, lzop here) are left out.
            archive_read_support_filter_gzip(a);
            archive_read_support_filter_bzip2(a);
            archive_read_support_filter_xz(a);
            archive_read_support_filter_lzma(a);
            archive_read_support_filter_lzip(a);
            archive_read_support_filter_zstd(a);
            archive_read_support_filter_lz4(a);
            archive_read_support_filter_compress(a);
            archive_read_support_format_tar(a);
            archive_read_support_format_cpio(a);
            if (format_ == Kind::Compressed) {
                archive_read_support_format_raw(a);
            }
            break;
        default:
            return false;
    }
    int status;
    if (format_ == Kind::SevenZip) {
        const uint64_t limit = budget_.limits.maxDocumentBytes;
        for (;;) {
            const std::size_t before = whole_.size();
            whole_.resize(before + kBlockBytes);
            const long got = source_.read(whole_.data() + before, kBlockBytes);
            if (got < 0) {
                sourceError_ = source_.error().empty() ? "the content could not be read" : source_.error();
                return false;
            }
            whole_.resize(before + static_cast<std::size_t>(got));
            packed_ += static_cast<uint64_t>(got);
            if (whole_.size() > limit) {
                stop_ = "a 7z archive is read whole, and this one is larger than the limit of " +
                        std::to_string(limit) + " bytes";
                return false;
            }
            if (got == 0) {
                break;
            }
            if (budget_.deadline.passed()) {
                stop_ = detail::timeLimitMessage(budget_.limits);
                return false;
            }
        }
        whole_.shrink_to_fit();
        status = archive_read_open_memory(a, whole_.data(), whole_.size());
    } else {
        status = archive_read_open(a, this, nullptr, &Reader::readCallback, nullptr);
    }
    opened_ = status == ARCHIVE_OK || status == ARCHIVE_WARN;
    return opened_;
}

// The members a zip held whole lists in the directory at its end, each
// with where its local header is (offsets from the zip's start), and that
// start; false when no end record is found.
struct Listed {
    uint64_t local;
    std::string name;
    uint64_t size;  // unpacked, as the directory says
};

bool zipDirectory(const unsigned char* zip, std::size_t length, std::vector<Listed>& listed, std::size_t& directoryAt,
                  uint64_t& recordedAt) {
    constexpr std::size_t kRecord = 22, kEntry = 46;
    const std::size_t lowest = length > kZipTrailerBytes ? length - kZipTrailerBytes : 0;
    std::size_t record = length;
    for (std::size_t at = length >= kRecord ? length - kRecord + 1 : 0; at-- > lowest;) {
        if (startsWith(zip + at, kRecord, "PK\x05\x06") && at + kRecord + readLe16(zip + at + 20) <= length) {
            record = at;
            break;
        }
    }
    if (record == length || readLe32(zip + record + 12) > record) {
        return false;
    }
    directoryAt = record - static_cast<std::size_t>(readLe32(zip + record + 12));
    recordedAt = readLe32(zip + record + 16);
    for (std::size_t at = directoryAt; at + kEntry <= record && startsWith(zip + at, kEntry, "PK\x01\x02");) {
        const std::size_t nameLength = readLe16(zip + at + 28);
        const std::size_t next = at + kEntry + nameLength + readLe16(zip + at + 30) + readLe16(zip + at + 32);
        if (next > record) {
            break;
        }
        listed.push_back({readLe32(zip + at + 42),
                          std::string(reinterpret_cast<const char*>(zip + at + kEntry), nameLength),
                          readLe32(zip + at + 24)});
        at = next;
    }
    return true;
}

// libarchive hands a member's name over as a C string, so a zip member
// named "a\0b.txt" would be "a". For a zip held whole its directory has
// the whole name: the names that hold a NUL, by the part libarchive gives,
// in the order of their local headers (libarchive's seeking reader reads
// the members in that order), each taken in its turn by the member whose
// name is that part (the streaming reader too reads them in that order).
std::map<std::string, std::deque<std::string>> namesCutAtNul(const unsigned char* zip, std::size_t length) {
    std::vector<Listed> listed;
    std::size_t directoryAt = 0;
    uint64_t recordedAt = 0;
    std::map<std::string, std::deque<std::string>> cut;
    if (!zipDirectory(zip, length, listed, directoryAt, recordedAt) ||
        std::none_of(listed.begin(), listed.end(),
                     [](const Listed& l) { return l.name.find('\0') != std::string::npos; })) {
        return cut;
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.local < b.local; });
    for (const Listed& l : listed) {
        cut[l.name.substr(0, l.name.find('\0'))].push_back(l.name);
    }
    for (auto at = cut.begin(); at != cut.end();) {
        const bool holdsNul = std::any_of(at->second.begin(), at->second.end(),
                                          [](const std::string& name) { return name.find('\0') != std::string::npos; });
        at = holdsNul ? std::next(at) : cut.erase(at);
    }
    return cut;
}

std::string Reader::entryName(archive_entry* entry, bool& ok, std::string& why) {
    const Utf8Names names;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* native = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
    std::string given = native != nullptr ? native : "";
    if (heldZip_ != nullptr) {
        if (!cutNames_) {
            cutNames_ = namesCutAtNul(heldZip_, heldZipLength_);
        }
        const auto whole = cutNames_->find(given);
        if (whole != cutNames_->end() && !whole->second.empty()) {
            given = std::move(whole->second.front());
            whole->second.pop_front();
        }
    }
    const std::string raw = validUtf8(given);
    if (format_ == Kind::Compressed && archive_format(archive_.get()) == ARCHIVE_FORMAT_RAW) {
        ok = true;
        const std::string stored =
            archive_filter_code(archive_.get(), 0) == ARCHIVE_FILTER_GZIP ? gzipStoredName(head_) : std::string();
        return stored.empty() ? "content" : stored;
    }
    std::string path;
    // Zip and 7z names written on Windows may use backslashes; in a tar a
    // backslash is a character of the name.
    ok = memberPath(raw, format_ == Kind::Zip || format_ == Kind::SevenZip, path, why);
    return ok ? path : raw;
}

// Leaves the current entry for the next: bytes still packed are skipped
// where libarchive can do that without unpacking them, else unpacked and
// counted like those a visitor reads.
void Reader::finishEntry(archive_entry* entry, bool visitorDone) {
    if (visitorDone || !stop_.empty()) {
        return;
    }
    archive* a = archive_.get();
    const bool filtered = archive_filter_count(a) > 1;
    const bool skipsPacked = ((format_ == Kind::Tar || format_ == Kind::Compressed) && !filtered) ||
                             (format_ == Kind::Zip && archive_entry_size_is_set(entry));
    if (skipsPacked || filtered) {
        // Through a filter the skipped bytes are unpacked, and counted, by
        // the read callback's look at the filter's position.
        archive_read_data_skip(a);
        return;
    }
    std::vector<unsigned char> scratch(kBlockBytes);
    for (;;) {
        const la_ssize_t got = archive_read_data(a, scratch.data(), scratch.size());
        if (got <= 0 || !account(static_cast<uint64_t>(got))) {
            return;
        }
    }
}

std::string Reader::run(const MemberVisitor& member, const MemberFailure& failure) {
    if (!openArchive()) {
        if (!stop_.empty()) {
            return stop_;
        }
        if (!sourceError_.empty()) {
            return "the archive could not be read: " + sourceError_;
        }
        return std::string("not a readable ") + kindName(format_) +
               " archive: " + (archive_ ? libraryError(archive_.get()) : "unsupported");
    }
    archive* a = archive_.get();
    uint64_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = [&] {
            const Utf8Names utf8;
            return archive_read_next_header(a, &entry);
        }();
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (!stop_.empty()) {
            return stop_;
        }
        if (status == ARCHIVE_FATAL) {
            if (!sourceError_.empty()) {
                return "the archive could not be read: " + sourceError_;
            }
            return "corrupt archive: " + libraryError(a);
        }
        if (++entries > budget_.limits.maxMembers) {
            return "more than the limit of " + std::to_string(budget_.limits.maxMembers) + " members";
        }
        if (!checkLimits()) {
            return stop_;
        }
        if (status == ARCHIVE_RETRY) {
            continue;
        }
        if (format_ == Kind::Compressed && archive_format(a) == ARCHIVE_FORMAT_RAW && archive_filter_count(a) <= 1) {
            // Raw reading takes anything: only a decompressed stream is one.
            return "not a compressed stream";
        }
        bool named = false;
        std::string why;
        const std::string name = entry != nullptr ? entryName(entry, named, why) : std::string();
        if (streamedZip_ && entry != nullptr && archive_entry_pathname(entry) != nullptr) {
            locals_.push_back({archive_entry_pathname(entry), archive_entry_size_is_set(entry) != 0,
                               static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))});
        }
        if (status == ARCHIVE_FAILED) {
            // This entry is lost; libarchive can go on to the next.
            failure(name.empty() ? "(unnamed)" : name, "unreadable member: " + libraryError(a));
            continue;
        }
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
        // Only a zip's directory tells a link from a file: read as it
        // streams, a link is a small member holding its target, and read by
        // its directory it stays one.
        const char* target =
            format_ == Kind::Zip && archive_entry_filetype(entry) == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
        if (!regular && target == nullptr) {
            continue;
        }
        if (!named) {
            failure(name, why);
            finishEntry(entry, false);
            continue;
        }
        if (archive_entry_is_encrypted(entry)) {
            failure(name, "encrypted member");
            finishEntry(entry, false);
            continue;
        }
        if (target != nullptr) {
            const std::size_t length = std::strlen(target);
            if (!account(length)) {
                return stop_;
            }
            MemorySource link(reinterpret_cast<const unsigned char*>(target), length);
            member(name, link);
            continue;
        }
        MemberSource content(*this);
        member(name, content);
        if (streamedZip_ && content.whole() && !locals_.empty()) {
            locals_.back().sized = true;
            locals_.back().size = content.delivered();
        }
        finishEntry(entry, content.finished());
        if (!stop_.empty()) {
            return stop_;
        }
    }
    if (!stop_.empty()) {
        return stop_;
    }
    return streamedZip_ ? checkDirectory() : byDirectory_ != nullptr ? unlistedMembers() : std::string();
}

// Read by its directory, a zip's members are those the directory lists; a
// member whose local header is there but that the directory leaves out (as
// a zip tool reads it, it is not there) is named in a note, so that what
// the zip holds is not passed over without a word. The local headers are
// followed from the zip's start while each gives its member's size.
std::string Reader::unlistedMembers() const {
    constexpr std::size_t kLocal = 30;
    const unsigned char* zip = byDirectory_;
    std::vector<Listed> entries;
    std::size_t directoryAt = 0;
    uint64_t recordedAt = 0;
    if (!zipDirectory(zip, byDirectoryLength_, entries, directoryAt, recordedAt)) {
        return std::string();
    }
    std::vector<std::string> listed;
    for (Listed& entry : entries) {
        listed.push_back(std::move(entry.name));
    }
    // Where the zip starts: its directory's recorded offset counts from there.
    std::size_t at = recordedAt <= directoryAt ? directoryAt - static_cast<std::size_t>(recordedAt) : 0;
    std::string unlisted;
    std::size_t count = 0;
    while (at + kLocal <= directoryAt && startsWith(zip + at, kLocal, "PK\x03\x04")) {
        const std::size_t nameLength = readLe16(zip + at + 26);
        const uint64_t packed = readLe32(zip + at + 18);
        const bool described = (readLe16(zip + at + 6) & 8) != 0;
        if (at + kLocal + nameLength > directoryAt || (described && packed == 0)) {
            break;
        }
        const std::string name(reinterpret_cast<const char*>(zip + at + kLocal), nameLength);
        if (!name.empty() && name.back() != '/' && std::find(listed.begin(), listed.end(), name) == listed.end() &&
            ++count <= 3) {
            unlisted += (count > 1 ? ", " : "") + name;
        }
        const uint64_t next = at + kLocal + nameLength + readLe16(zip + at + 28) + packed;
        if (next > directoryAt) {
            break;
        }
        at = static_cast<std::size_t>(next);
        if (described) {
            at += at + 4 <= directoryAt && startsWith(zip + at, 4, "PK\x07\x08") ? 16 : 12;
        }
    }
    if (count == 0) {
        return std::string();
    }
    return std::to_string(count) +
           " member(s) with a local header that the directory at its end does not list, not read: " + unlisted +
           (count > 3 ? " and more" : "");
}

// Read as it streams, a zip's members are what their local headers say,
// and a header may lie (a size of 0 where the directory at the end has the
// member's true size; a member the directory lists and no header
// precedes). Once the zip has been read, the directory it ends with says
// whether they did: a note naming the members that disagree. A directory
// larger than the bytes kept, or in zip64 form, is not checked, nor are
// names that are not ASCII (libarchive may have converted them).
std::string Reader::checkDirectory() {
    for (;;) {
        const long got = source_.read(block_.data(), block_.size());
        if (got <= 0) {
            break;
        }
        packed_ += static_cast<uint64_t>(got);
        keepTail(static_cast<std::size_t>(got));
    }
    std::vector<Listed> entries;
    std::size_t directoryAt = 0;
    uint64_t recordedAt = 0;
    if (!zipDirectory(tail_.data(), tail_.size(), entries, directoryAt, recordedAt)) {
        return std::string();
    }
    const auto ascii = [](const std::string& name) {
        return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::vector<std::pair<std::string, uint64_t>> listed;
    for (Listed& entry : entries) {
        if (ascii(entry.name) && !entry.name.empty() && entry.name.back() != '/' && entry.size != 0xFFFFFFFF) {
            listed.emplace_back(std::move(entry.name), entry.size);
        }
    }
    std::string disagree;
    std::string unreached;
    std::size_t disagreeing = 0, missing = 0;
    for (const auto& entry : listed) {
        const auto local =
            std::find_if(locals_.begin(), locals_.end(), [&](const Local& seen) { return seen.name == entry.first; });
        if (local == locals_.end()) {
            if (++missing <= 3) {
                unreached += (missing > 1 ? ", " : "") + entry.first;
            }
        } else if (local->sized && local->size != entry.second) {
            if (++disagreeing <= 3) {
                disagree += std::string(disagreeing > 1 ? ", " : "") + entry.first + " has " +
                            std::to_string(local->size) + " bytes where the directory says " +
                            std::to_string(entry.second);
            }
        }
    }
    std::string note;
    if (disagreeing > 0) {
        note = "read as it streams, by its local headers, which disagree with the directory at its end: " + disagree +
               (disagreeing > 3 ? " and " + std::to_string(disagreeing - 3) + " more" : "");
    }
    if (missing > 0) {
        note += (note.empty() ? "" : "; ") + std::to_string(missing) +
                " member(s) of the directory at its end not reached as it streamed: " + unreached +
                (missing > 3 ? " and more" : "");
    }
    return note;
}

std::string readArchive(Kind format, ByteSource& source, Budget& budget, const MemberVisitor& member,
                        const MemberFailure& failure) {
    try {
        Reader reader(format, source, budget);
        return reader.run(member, failure);
    } catch (const std::bad_alloc&) {
        return "out of memory reading the archive";
    } catch (const std::exception& e) {
        return std::string("the archive could not be read: ") + e.what();
    }
}

template <Kind kind>
std::string members(ByteSource& source, Budget& budget, const MemberVisitor& member, const MemberFailure& failure) {
    return readArchive(kind, source, budget, member, failure);
}

// Up to `most` bytes of the current member.
std::string leadingBytes(archive* a, std::size_t most) {
    std::string bytes;
    char buffer[1 << 14];
    while (bytes.size() < most) {
        const la_ssize_t got = archive_read_data(a, buffer, std::min(sizeof buffer, most - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool sameNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (detail::lowerAscii(static_cast<unsigned char>(*a)) != detail::lowerAscii(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// A zip held whole is listed from its directory; one that is not, by its
// first member.
MemberListing listZip(const unsigned char* data, std::size_t length, bool whole) {
    if (!whole) {
        return firstZipMember(data, length);
    }
    MemberListing listing;
    listing.complete = true;
    // An Office or OpenDocument file has tens of parts; a zip with far more
    // than this is taken for a plain zip without reading every name.
    constexpr int kNamesRead = 10000;
    try {
        ArchiveHandle handle(archive_read_new());
        if (!handle) {
            return listing;
        }
        archive* a = handle.get();
        // The seeking reader: names come from the directory at the end, and
        // members left unread cost nothing. A zip whose local headers agree
        // with its directory lists alike, and faster, as it streams.
        if (localHeadersAgree(data, length)) {
            archive_read_support_format_zip_streamable(a);
        } else {
            archive_read_support_format_zip_seekable(a);
        }
        if (archive_read_open_memory(a, data, length) != ARCHIVE_OK) {
            return listing;
        }
        for (int i = 0; i < kNamesRead; ++i) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(a, &entry);
            if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) {
                break;
            }
            if (status < ARCHIVE_WARN || entry == nullptr) {
                continue;
            }
            const char* name = archive_entry_pathname(entry);
            if (name == nullptr) {
                continue;
            }
            listing.names.emplace_back(name);
            if (archive_entry_is_encrypted(entry)) {
                continue;
            }
            if (std::strcmp(name, "mimetype") == 0 && listing.mimetype.empty()) {
                listing.mimetype = leadingBytes(a, 128);
            }
            for (const char* part : kPackageParts) {
                if (sameNoCase(name, part)) {
                    listing.parts.emplace_back(name, leadingBytes(a, kPackagePartBytes));
                    break;
                }
            }
        }
        return listing;
    } catch (...) {
        return MemberListing{true, {}, {}, {}};
    }
}

constexpr MemberReader kZipMembers = members<Kind::Zip>;
constexpr MemberReader kTarMembers = members<Kind::Tar>;
constexpr MemberReader kSevenZipMembers = members<Kind::SevenZip>;
constexpr MemberReader kCompressedMembers = members<Kind::Compressed>;
constexpr Lister kZipListing = listZip;
#else
constexpr MemberReader kZipMembers = nullptr, kTarMembers = nullptr, kSevenZipMembers = nullptr,
                       kCompressedMembers = nullptr;
// Without libarchive a zip's directory cannot be read; its first member
// can still say that it is a document.
MemberListing listZip(const unsigned char* data, std::size_t length, bool whole) {
    return whole ? MemberListing{true, {}, {}, {}} : firstZipMember(data, length);
}
constexpr Lister kZipListing = listZip;
#endif

}  // namespace

bool mayEndAsZip(const unsigned char* head, std::size_t length) {
    if (length == 0 || std::memchr(head, 0, length) != nullptr) {
        return length > 0;
    }
    // A text holds few capital Ps: hop between them.
    const unsigned char* const end = head + length;
    for (const unsigned char* at = head; at < end; ++at) {
        at = static_cast<const unsigned char*>(std::memchr(at, 'P', static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
            return false;
        }
        if (startsWith(at, static_cast<std::size_t>(end - at), "PK\x03\x04")) {
            return true;
        }
    }
    return false;
}

// The end-of-central-directory record: its signature, the numbers of this
// disk and of the directory's disk (2 bytes each), the entries on this disk
// and in all (2 each), the directory's size and offset (4 each), and the
// comment's length (2) before the comment. A zip64 keeps its counts in a
// record of its own, whose locator (20 bytes) comes just before this one.
bool endsAsZip(const unsigned char* tail, std::size_t length, uint64_t size) {
    constexpr std::size_t kRecord = 22;
    if (length < kRecord || size < length) {
        return false;
    }
    const std::size_t lowest = length > kZipTrailerBytes ? length - kZipTrailerBytes : 0;
    for (std::size_t at = length - kRecord + 1; at-- > lowest;) {
        const unsigned char* record = tail + at;
        if (!startsWith(record, kRecord, "PK\x05\x06") || at + kRecord + readLe16(record + 20) > length) {
            continue;
        }
        const unsigned entries = readLe16(record + 10);
        const uint64_t directorySize = readLe32(record + 12);
        if (readLe16(record + 4) != 0 || readLe16(record + 6) != 0 || readLe16(record + 8) != entries || entries == 0) {
            continue;
        }
        if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || readLe32(record + 16) == 0xFFFFFFFF) {
            if (at >= 20 && startsWith(tail + at - 20, 20, "PK\x06\x07")) {
                return true;
            }
            continue;
        }
        // Where the record is in the whole content: the directory is right
        // before it, whatever offset it gives (a zip after other bytes may
        // count from its own start).
        const uint64_t recordAt = size - length + at;
        if (directorySize > recordAt) {
            continue;
        }
        const uint64_t directoryAt = recordAt - directorySize;
        if (directoryAt >= size - length) {
            const std::size_t inTail = static_cast<std::size_t>(directoryAt - (size - length));
            if (!startsWith(tail + inTail, length - inTail, "PK\x01\x02")) {
                continue;
            }
        }
        return true;
    }
    return false;
}

// A zip's directory is at its end, so a zip is held whole, and one too
// large for that is read by its local headers as it streams; a 7z is held
// whole by its own reader (which bounds it); a tar and a compressed stream
// are read as they stream.
// clang-format off
extern const FormatRow kZipRow = {"zip", "archives", bidZip, nullptr, nullptr, kZipListing, Reading::WholeOrStreamed, false, true, nullptr, kZipMembers, nullptr, nullptr};
extern const FormatRow kTarRow = {"tar", "archives", bidTar, nullptr, nullptr, nullptr, Reading::Streamed, false, true, nullptr, kTarMembers, nullptr, nullptr};
extern const FormatRow kSevenZipRow = {"7z", "archives", bidSevenZip, nullptr, nullptr, nullptr, Reading::WholeOrStreamed, false, true, nullptr, kSevenZipMembers, nullptr, nullptr};
extern const FormatRow kCompressedRow = {"compressed", "archives", bidCompressed, nullptr, nullptr, nullptr, Reading::Streamed, false, true, nullptr, kCompressedMembers, nullptr, nullptr};
// clang-format on

}  // namespace docindex::extraction
