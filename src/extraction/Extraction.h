// Text and members out of the formats people keep documents in: PDF, Office
// and OpenDocument files, HTML, e-mail, and archives. Each extractor wraps a
// well-kept library (poppler, libarchive, libxml2, GMime); none of them is
// linked into the shared library, only into the scanning pipeline.
//
// Every extractor treats its input as hostile: it stops at the limits below
// and returns the reason as a message for that input, never throws, and never
// lets one bad input stop the rest.
#ifndef VELBRIN_EXTRACTION_EXTRACTION_H
#define VELBRIN_EXTRACTION_EXTRACTION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace docindex::extraction {

// What a content is, as far as extraction goes. Plain content (text or
// binary) is left to the pipeline's decoder.
enum class Format {
    Plain,
    Pdf,
    Docx,
    Xlsx,
    Pptx,
    Odt,
    Ods,
    Odp,
    Html,
    Email,
    Zip,
    Tar,       // tar and cpio, compressed or not
    SevenZip,
    Compressed,  // one compressed stream (gzip, bzip2, xz, zstd, lzip) that is not a tar
};

// "text" for Plain (the decoder may still call it binary), else "pdf",
// "docx", "xlsx", "pptx", "odt", "ods", "odp", "html", "email", "zip", "tar",
// "7z", "compressed".
const char* formatName(Format format);

// Formats whose text is extracted (their fingerprints come from it).
bool hasText(Format format);
// Formats whose members are inputs of their own: archives, and e-mail (its
// attachments).
bool hasMembers(Format format);

// Bounds on what one input may cost. The defaults suit documents people keep;
// every one can be changed from the command line.
struct Limits {
    // Containers inside containers: an input at depth 0 is what the user
    // named, its members are at depth 1, and so on. A container at this
    // depth is not opened (an error for it; it is still digested as bytes).
    unsigned maxDepth = 4;
    // Bytes unpacked from one input named by the user, over all its members
    // at every depth. Past it the rest of the input is not unpacked.
    uint64_t maxExpandedBytes = uint64_t{4} << 30;
    // Unpacked bytes per packed byte of one container, judged once a
    // container has unpacked more than kRatioFloor bytes. A zip bomb
    // reaches thousands.
    double maxExpansionRatio = 200;
    // Members of one container.
    uint64_t maxMembers = 1000000;
    // A document (or a nested container) is held in memory to be extracted;
    // past this size it is matched by its bytes only.
    uint64_t maxDocumentBytes = uint64_t{256} << 20;
    // Text extracted from one document; past it the rest is left out.
    uint64_t maxTextBytes = uint64_t{64} << 20;
    // Wall-clock time one input named by the user may take, checked between
    // pages, parts and members.
    std::chrono::milliseconds maxTime{std::chrono::seconds(120)};
};

// Below this many unpacked bytes no container counts as a bomb, whatever
// its ratio: a small text compresses far better than 200 to 1 only when it
// is also tiny.
inline constexpr uint64_t kRatioFloor = uint64_t{1} << 20;

// When one input named by the user must be done by.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : end_(std::chrono::steady_clock::now() + budget) {}
    bool passed() const { return std::chrono::steady_clock::now() > end_; }
    // Time left, zero once passed.
    std::chrono::milliseconds remaining() const {
        const auto left = end_ - std::chrono::steady_clock::now();
        return left.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(left)
                                : std::chrono::milliseconds(0);
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// The unpacked bytes one input named by the user has used so far, over all
// its containers.
struct Budget {
    const Limits& limits;
    Deadline deadline;
    uint64_t expanded = 0;

    explicit Budget(const Limits& given) : limits(given), deadline(given.maxTime) {}
};

// Bytes read front to back.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `capacity` bytes: the count, 0 at the end, or -1 on
    // failure (error() says why).
    virtual long read(unsigned char* buffer, std::size_t capacity) = 0;
    virtual std::string error() const = 0;
};

// A content in memory, as a source.
class MemorySource : public ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}
    long read(unsigned char* buffer, std::size_t capacity) override;
    std::string error() const override { return std::string(); }

private:
    const unsigned char* data_;
    std::size_t length_;
    std::size_t at_ = 0;
};

// How many leading bytes recognise() wants to see.
inline constexpr std::size_t kSniffBytes = 4096;

// Recognises a format from a content's leading bytes (up to kSniffBytes; the
// whole content when it is shorter). Office and OpenDocument files come out
// as Zip here: only their members tell them apart (see officeFormatOf).
// Depends on the bytes only, never on a name, so that a file is seen alike
// at registration and matching however it is named.
Format recognise(const unsigned char* head, std::size_t length);

// The outcome of one extractor: an empty error on success. Text is UTF-8,
// with a line feed between paragraphs, cells, slides and pages.
struct Extracted {
    std::string error;
    std::string text;
    // Set when a limit cut the text short (the text so far is kept).
    bool truncated = false;
};

// For a zip in memory: Docx, Xlsx, Pptx, Odt, Ods or Odp when its members
// make it one, else Zip.
Format officeFormatOf(const unsigned char* data, std::size_t length);

// Text extractors, each on a whole document in memory.
Extracted extractPdf(const unsigned char* data, std::size_t length, Budget& budget);
Extracted extractOffice(Format format, const unsigned char* data, std::size_t length, Budget& budget);
Extracted extractHtml(const unsigned char* data, std::size_t length, Budget& budget);

// Runs an extractor where a fault of its library cannot reach the caller:
// in a child process (on POSIX systems) that is killed when the input's
// deadline passes, whose address space may grow by `memoryLimit` bytes past
// what the process had mapped (0: not bounded; never under a sanitizer,
// whose shadow memory needs more).
// A crash, a kill or memory running out is an error for that document.
// Where processes cannot be forked, and in a process that runs several
// threads (whose locks a forked child would inherit held), the extractor
// runs in the caller.
// Used for PDF: poppler cannot be stopped inside a page, and a hostile page
// can take hours.
Extracted extractIsolated(const std::function<Extracted()>& extract, const Budget& budget, uint64_t memoryLimit);

// A member of a container, handed to the visitor while it is read: `content`
// yields its bytes and is only valid during the call. The name is the
// member's path inside its container (for an e-mail, the attachment's file
// name, or "part-N" when it has none), with "/" between folders, never
// absolute and never with "..": a path that tries to leave the archive is
// an error for that member.
using MemberVisitor = std::function<void(const std::string& name, ByteSource& content)>;
// A member that cannot be read (a bad path, an encrypted entry, a limit):
// reported and skipped; the container goes on when it can.
using MemberFailure = std::function<void(const std::string& name, const std::string& reason)>;

// Reads an archive (Zip, Tar, SevenZip or Compressed) from a stream, handing
// every regular file in it to `member`; folders, links and devices are
// skipped. Returns an empty string when the whole archive was read, else why
// it stopped (a corrupt archive, a limit reached).
std::string readArchive(Format format, ByteSource& source, Budget& budget, const MemberVisitor& member,
                        const MemberFailure& failure);

// An e-mail message in memory: the text of its body (text parts, HTML parts
// through extractHtml) and every attachment handed to `attachment` as a
// member (a forwarded message is a member too).
Extracted extractEmail(const unsigned char* data, std::size_t length, Budget& budget,
                       const MemberVisitor& attachment, const MemberFailure& failure);

// Whether this build can open the format (its library was found). One that
// it cannot open is matched by its bytes, like any binary content.
bool isBuiltIn(Format format);

// The extractors built into this build, for `docindex --version`: "pdf",
// "office", "opendocument", "html", "email", "archives".
std::vector<std::string> builtInExtractors();

}  // namespace docindex::extraction

#endif
