// The formats extraction knows, one row of one table each (Formats.cpp),
// in the way an archive library keeps its format readers: every row says
// how its format is recognised, whether it has text, and what reads it.
// The walk of an input asks the table which row bids best for a content and
// hands the content to that row's extractor; nothing else needs to know a
// format by name.
//
// A format's knowledge lives in one file of this folder, which defines its
// row (Pdf.cpp, Html.cpp, Email.cpp, Office.cpp for the Office and
// OpenDocument files, Archives.cpp for the archives). Its library is linked
// when it was found at build time; without it the row's extractor is null,
// and a content of that format is matched by its bytes like any binary one.
#ifndef VELBRIN_EXTRACTION_FORMATS_H
#define VELBRIN_EXTRACTION_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "extraction/Extraction.h"

namespace docindex::extraction {

struct FormatRow;

// A content's format: a row of the table, or none (Plain) for a content
// whose bytes alone say whether it is text or binary.
class Format {
public:
    constexpr Format() = default;
    constexpr explicit Format(const FormatRow* row) : row_(row) {}

    static const Format Plain;
    // The row of that name ("pdf", "docx", "7z"); Plain for any other name.
    static Format named(const std::string& name);

    const FormatRow* row() const { return row_; }
    bool operator==(Format other) const { return row_ == other.row_; }
    bool operator!=(Format other) const { return row_ != other.row_; }

private:
    const FormatRow* row_ = nullptr;
};

// Its name, for test failures and logs.
std::ostream& operator<<(std::ostream& out, Format format);

// What a zip says of its members, for the formats that only their members
// tell apart from a plain zip.
struct MemberListing {
    // Every member's name (up to a bound) from the zip's directory; when not
    // complete, only the first member's name, from the local header it
    // starts with (a zip too large to be read whole).
    bool complete = false;
    std::vector<std::string> names;
    // The first bytes of a member named "mimetype", where a package says
    // what it is.
    std::string mimetype;
    // The members that say how a package is made (kPackageParts), by name as
    // listed, each up to kPackagePartBytes: a package is known by them, not
    // by the names of its parts alone.
    std::vector<std::pair<std::string, std::string>> parts;
};

// Named without regard to case, as package part names are compared: the
// content types and relations of an Office file, the manifest of an
// OpenDocument file.
inline constexpr const char* kPackageParts[] = {"[Content_Types].xml", "_rels/.rels", "META-INF/manifest.xml"};
inline constexpr std::size_t kPackagePartBytes = std::size_t{1} << 20;

// How the walk reads a content of the format.
enum class Reading {
    // Held in memory and handed over whole; one larger than
    // Limits::maxDocumentBytes is matched by its bytes only.
    Whole,
    // Its members are read as its bytes arrive, whatever its size.
    Streamed,
    // Held and handed over whole, but one too large for that has its
    // members read as its bytes arrive.
    WholeOrStreamed,
};

// How strongly the leading bytes (up to kSniffBytes, the whole content
// when shorter) say the format: 0 when they do not, else a rank. Where two
// formats' marks can both hold (a PDF's header after a zip's signature, a
// tar header in a gzip's first block) the higher rank wins.
using Bid = int (*)(const unsigned char* head, std::size_t length);
// The same from a zip's members, for a format inside a zip.
using MemberBid = int (*)(const MemberListing& listing);
// The listing of a container held whole (`whole`), or of only its head.
using Lister = MemberListing (*)(const unsigned char* data, std::size_t length, bool whole);
// A document's text (UTF-8, a line feed between paragraphs, cells, slides
// and pages); a format with members as well (e-mail) hands them on as it
// goes.
using TextExtractor = Extracted (*)(const unsigned char* data, std::size_t length, Budget& budget,
                                    const MemberVisitor& member, const MemberFailure& failure);
// A container's members, read from a stream: an empty string when all was
// read, else why it stopped.
using MemberReader = std::string (*)(ByteSource& source, Budget& budget, const MemberVisitor& member,
                                     const MemberFailure& failure);
// The memory one document's extraction may take, by the document's size.
using MemoryLimit = uint64_t (*)(std::size_t length);

struct FormatRow {
    // As reports and manifests show it.
    const char* name;
    // The extractor's name in a version line, shared by rows one library
    // reads ("office" for docx, xlsx and pptx).
    const char* extractor;
    // Recognition from the leading bytes; null for a format inside a zip.
    Bid bid;
    // For a format inside a container: the container's row name, and the
    // recognition from its members.
    const char* within;
    MemberBid memberBid;
    // For a container whose members may make it a document: its listing.
    Lister list;
    Reading reading;
    // Its fingerprints come from its text; its members are contents of
    // their own (an archive's files, an e-mail's attachments).
    bool hasText;
    bool hasMembers;
    // What reads it: null where its library was not found at build time.
    TextExtractor text;
    MemberReader members;
    // Non-null: its extraction runs apart from the caller, killed when the
    // input's deadline passes, its memory bounded by this.
    MemoryLimit memoryLimit;
    // Non-null where its library may not be linked into ours (poppler is
    // GPL-licensed): the program, installed beside the tool, that extracts
    // its text in place of `text` (see extractInHelper).
    const char* helper;
};

// The table, in the order a version line lists the extractors.
const std::vector<const FormatRow*>& formatTable();

// "text" for Plain (the decoder may still call it binary), else the row's
// name.
const char* formatName(Format format);
bool hasText(Format format);
bool hasMembers(Format format);
// Whether this build can open the format (its library was found; for a
// format read by a helper program, the helper was built). One that it cannot
// open is matched by its bytes, like any binary content.
bool isBuiltIn(Format format);
// Where a format's helper program is: the build's own for a program that
// runs from the build tree, else beside the installed file that holds this
// code, else where the build meant to install it (HelperLocation.h). Never
// taken from the environment.
std::string helperPath(const char* helper);
// For a shared library installed elsewhere than the lib folder (the Python
// module, in the interpreter's package folder): the helpers' folder relative
// to its own folder ("" for none there), said before the first helperPath.
// `relative` must outlive every call.
void setHelperFolderFromLibrary(const char* relative);

// The extractors built into this build, for `docindex --version`: "pdf",
// "office", "opendocument", "html", "email", "archives".
std::vector<std::string> builtInExtractors();

// How many leading bytes recognise() wants to see.
inline constexpr std::size_t kSniffBytes = 4096;

// The best bidder for a content's leading bytes (up to kSniffBytes; the
// whole content when it is shorter), Plain when none bids. Formats inside a
// zip come out as the zip here: see byMembers. Depends on the bytes only,
// never on a name, so that a file is seen alike at registration and
// matching however it is named.
Format recognise(const unsigned char* head, std::size_t length);

// For a container held whole: the best bidder among the built-in formats
// its members make it (an Office or OpenDocument file only when the parts
// that say how a package is made say so), else the container itself.
Format byMembers(Format container, const unsigned char* data, std::size_t length);

// For a container too large to be held whole: whether its first member
// says it is a document (of any format, built in or not).
bool claimedByFirstMember(Format container, const unsigned char* head, std::size_t length);

// The bytes from a content's end that endsAsZip wants: a zip's
// end-of-central-directory record and the longest comment it may carry.
inline constexpr std::size_t kZipTrailerBytes = 22 + 65535;

// For a content whose leading bytes no format bids on: whether it may still
// be a zip with other bytes before it (a self-extracting archive's program,
// a byte prepended), because its head is not text (it holds a NUL byte) or
// holds a zip's local header. Only such contents have their end looked at,
// so a text costs nothing more.
bool mayEndAsZip(const unsigned char* head, std::size_t length);

// Whether a content's last bytes (`tail`, the last `length` of its `size`)
// hold a zip's end-of-central-directory record whose directory lies inside
// the content, as a zip's seeking reader finds it.
bool endsAsZip(const unsigned char* tail, std::size_t length, uint64_t size);

// A document's text through its format's extractor, apart from the caller
// (in a child, or in its helper program) where its row says so; members it hands on go to `member` (dropped when
// none is given). An error when this build lacks the extractor.
Extracted extractText(Format format, const unsigned char* data, std::size_t length, Budget& budget,
                      const MemberVisitor& member = MemberVisitor(), const MemberFailure& failure = MemberFailure());

// A container's members through its format's reader, each regular file
// handed to `member`; folders, links and devices are skipped. An empty
// string when the whole container was read, else why it stopped.
std::string readMembers(Format format, ByteSource& source, Budget& budget, const MemberVisitor& member,
                        const MemberFailure& failure);

}  // namespace docindex::extraction

#endif
