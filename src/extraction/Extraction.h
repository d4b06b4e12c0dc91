// What every extractor shares: the limits on one input, its byte sources,
// what an extractor gives back, and the way to run one apart from the
// caller. The formats themselves are rows of the table in Formats.h. Each
// extractor wraps a well-kept library (libarchive, libxml2, GMime, and
// poppler); none of them is linked into the shared library.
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

namespace docindex::extraction {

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
    // Bytes of one input named by the user, its own before anything is
    // unpacked: a device or a pipe without end stops here. 4 GiB is also
    // the most a registered document can be (its size is 32 bits), so no
    // larger input could match one exactly.
    uint64_t maxInputBytes = uint64_t{4} << 30;
    // Wall-clock time one input named by the user may take, checked between
    // the pieces of it read and between pages, parts and members.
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
    // The whole content, when it is in memory and none of it has been read
    // yet (a zip is then read by its directory at the end); null otherwise.
    virtual const unsigned char* held(std::size_t& length) const {
        length = 0;
        return nullptr;
    }
};

// A content in memory, as a source.
class MemorySource : public ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}
    long read(unsigned char* buffer, std::size_t capacity) override;
    std::string error() const override { return std::string(); }
    const unsigned char* held(std::size_t& length) const override {
        length = at_ == 0 ? length_ : 0;
        return at_ == 0 ? data_ : nullptr;
    }

private:
    const unsigned char* data_;
    std::size_t length_;
    std::size_t at_ = 0;
};

// The outcome of one extractor: an empty error on success. Text is UTF-8,
// with a line feed between paragraphs, cells, slides and pages.
struct Extracted {
    std::string error;
    std::string text;
    // Set when a limit cut the text short (the text so far is kept).
    bool truncated = false;
};

// Runs an extractor where a fault of its library cannot reach the caller:
// in a child process (on POSIX systems) that is killed when the input's
// deadline passes, whose address space may grow by `memoryLimit` bytes past
// what the process had mapped (0: not bounded; never under a sanitizer,
// whose shadow memory needs more).
// A crash, a kill or memory running out is an error for that document.
// Where processes cannot be forked, and in a process that runs several
// threads (whose locks a forked child would inherit held), the extractor
// runs in the caller.
Extracted extractIsolated(const std::function<Extracted()>& extract, const Budget& budget, uint64_t memoryLimit);

// Runs a helper program on a document: the program (started without a
// shell, from any thread) reads the document as its standard input, takes
// the limits as arguments (--max-text-bytes, --time-limit-ms, --time-left-ms,
// --memory-limit, each followed by its number) and writes its answer on its
// standard output as AnswerFrame.h frames it. It is killed when the input's
// deadline passes, and what it writes is held to the text limit; a crash, a
// kill or a garbled answer is an error for that document, as in
// extractIsolated, and so is a missing program (the document is then
// matched by its bytes). Used for PDF: poppler is GPL-licensed and runs only
// in a program of its own, and a hostile page can take hours.
Extracted extractInHelper(const std::string& program, const unsigned char* data, std::size_t length,
                          const Budget& budget, uint64_t memoryLimit);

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

}  // namespace docindex::extraction

#endif
