// Office (DOCX, XLSX, PPTX) and OpenDocument (ODT, ODS, ODP) files: zips
// told apart from a plain zip by their members; their text is in XML parts,
// taken out of the zip by the zip's reader within the input's limits and
// read with libxml2's streaming reader. Elements are told by namespace and
// local name, never by prefix.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "extraction/Formats.h"

#if defined(VELBRIN_HAVE_OFFICE)
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "extraction/TextOutput.h"
#endif

namespace docindex::extraction {

namespace {

enum class Kind { Docx, Xlsx, Pptx, Odt, Ods, Odp };

bool sameNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

bool named(const MemberListing& listing, const char* part) {
    return std::any_of(listing.names.begin(), listing.names.end(),
                       [part](const std::string& name) { return sameNoCase(name, part); });
}

#if defined(VELBRIN_HAVE_OFFICE)
bool isOoxmlPackage(const MemberListing& listing, const char* mainPart, const char* const (&types)[2]);
bool isOpenDocumentPackage(const MemberListing& listing);
#endif

// The content types a kind's main part may have (a document, a template,
// one with macros), by their start; each ends in "main+xml".
const char* const kWordTypes[] = {"application/vnd.openxmlformats-officedocument.wordprocessingml.",
                                  "application/vnd.ms-word."};
const char* const kSheetTypes[] = {"application/vnd.openxmlformats-officedocument.spreadsheetml.",
                                   "application/vnd.ms-excel."};
const char* const kSlideTypes[] = {"application/vnd.openxmlformats-officedocument.presentationml.",
                                   "application/vnd.ms-powerpoint."};

// An OOXML package lists its parts' types in [Content_Types].xml, and its
// relations (_rels/.rels) name its main part, which must be there and be of
// the document's kind; part names are compared without case. A zip that
// merely holds members of those names is a zip. A zip too large to be
// listed starts with the member that says what it is (or with the
// package's relations, or the main part's folder).
int bidOoxml(const MemberListing& listing, const char* mainPart, const char* const (&types)[2], const char* folder,
             int rank) {
    if (!listing.complete) {
        const std::string& first = listing.names.empty() ? std::string() : listing.names.front();
        return listing.names.empty()                                                                            ? 0
               : first == "[Content_Types].xml" || first.rfind("_rels/", 0) == 0 || first.rfind(folder, 0) == 0 ? rank
                                                                                                                : 0;
    }
    if (!named(listing, "[Content_Types].xml") || !named(listing, mainPart)) {
        return 0;
    }
#if defined(VELBRIN_HAVE_OFFICE)
    return isOoxmlPackage(listing, mainPart, types) ? rank : 0;
#else
    (void)types;
    return rank;
#endif
}

// An OpenDocument file (or its template, which holds its content alike)
// says its kind in a first member named "mimetype", lists its parts in
// META-INF/manifest.xml and holds its text in content.xml.
int bidOpenDocument(const MemberListing& listing, const char* kind, int rank) {
    if (listing.names.empty() || listing.names.front() != "mimetype") {
        return 0;
    }
    if (!listing.complete) {
        return rank;
    }
#if defined(VELBRIN_HAVE_OFFICE)
    if (!isOpenDocumentPackage(listing)) {
        return 0;
    }
#endif
    std::string mimetype = listing.mimetype;
    while (!mimetype.empty() && (mimetype.back() == '\n' || mimetype.back() == '\r' || mimetype.back() == ' ')) {
        mimetype.pop_back();
    }
    static const char kPrefix[] = "application/vnd.oasis.opendocument.";
    if (mimetype.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
        return 0;
    }
    std::string told = mimetype.substr(sizeof kPrefix - 1);
    static const char kTemplate[] = "-template";
    if (told.size() > sizeof kTemplate - 1 &&
        told.compare(told.size() - (sizeof kTemplate - 1), std::string::npos, kTemplate) == 0) {
        told.erase(told.size() - (sizeof kTemplate - 1));
    }
    return told == kind ? rank : 0;
}

// A package that bears the marks of several kinds (one made by hand) is
// taken for a Word document, then a workbook, then a presentation, then an
// OpenDocument file.
int bidDocx(const MemberListing& listing) { return bidOoxml(listing, "word/document.xml", kWordTypes, "word/", 4); }
int bidXlsx(const MemberListing& listing) { return bidOoxml(listing, "xl/workbook.xml", kSheetTypes, "xl/", 3); }
int bidPptx(const MemberListing& listing) { return bidOoxml(listing, "ppt/presentation.xml", kSlideTypes, "ppt/", 2); }
int bidOdt(const MemberListing& listing) { return bidOpenDocument(listing, "text", 1); }
int bidOds(const MemberListing& listing) { return bidOpenDocument(listing, "spreadsheet", 1); }
int bidOdp(const MemberListing& listing) { return bidOpenDocument(listing, "presentation", 1); }

#if defined(VELBRIN_HAVE_OFFICE)

// Transitional and strict OOXML name their vocabularies differently.
const char* const kWordNs[] = {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                               "http://purl.oclc.org/ooxml/wordprocessingml/main"};
const char* const kSheetNs[] = {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                "http://purl.oclc.org/ooxml/spreadsheetml/main"};
const char* const kDrawingNs[] = {"http://schemas.openxmlformats.org/drawingml/2006/main",
                                  "http://purl.oclc.org/ooxml/drawingml/main"};
const char kCompatibilityNs[] = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const char kOdfTextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// How many nodes are read between looks at the clock.
constexpr unsigned kNodesPerClockCheck = 1024;

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return s;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string upper(const char* s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

// A part named "<prefix><digits>.xml" ("ppt/slides/slide12.xml"): its
// number, to put slides and sheets in their order; -1 for other names.
long long partNumber(const std::string& name, const char* prefix) {
    if (!startsWith(name, prefix) || !endsWith(name, ".xml")) {
        return -1;
    }
    const std::size_t begin = std::strlen(prefix);
    const std::size_t end = name.size() - 4;
    if (end <= begin || end - begin > 9) {
        return -1;
    }
    long long n = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

using Text = detail::TextOutput;

bool isOneOf(const char* ns, const char* const (&names)[2]) {
    return ns != nullptr && (std::strcmp(ns, names[0]) == 0 || std::strcmp(ns, names[1]) == 0);
}
bool is(const char* ns, const char* name) { return ns != nullptr && std::strcmp(ns, name) == 0; }
bool named(const char* local, const char* name) { return local != nullptr && std::strcmp(local, name) == 0; }

// What one kind of part makes of its elements and text. `start` returns
// false to leave the element's content out.
class PartReader {
public:
    explicit PartReader(Text& text) : text_(text) {}
    virtual ~PartReader() = default;
    virtual bool start(xmlTextReaderPtr reader, const char* ns, const char* local, bool empty) = 0;
    virtual void end(const char* ns, const char* local) = 0;
    virtual void characters(const char* value) = 0;

protected:
    Text& text_;
};

// Alternative content in OOXML comes twice: as the producer meant it, then
// as a fallback for older readers (a text box drawn as VML). The fallback
// is left out.
bool isFallback(const char* ns, const char* local) { return is(ns, kCompatibilityNs) && named(local, "Fallback"); }

class WordPart : public PartReader {
public:
    using PartReader::PartReader;
    bool start(xmlTextReaderPtr, const char* ns, const char* local, bool empty) override {
        if (isFallback(ns, local)) {
            return false;
        }
        if (!isOneOf(ns, kWordNs)) {
            return true;
        }
        if (named(local, "t")) {
            inText_ = !empty;
        } else if (named(local, "tabs")) {
            // Tab stops of a paragraph's properties, not tabs in its text.
            return false;
        } else if (named(local, "tab") || named(local, "ptab")) {
            text_.append('\t');
        } else if (named(local, "br") || named(local, "cr")) {
            text_.append('\n');
        }
        return true;
    }
    void end(const char* ns, const char* local) override {
        if (!isOneOf(ns, kWordNs)) {
            return;
        }
        if (named(local, "t")) {
            inText_ = false;
        } else if (named(local, "p")) {
            text_.append('\n');
        }
    }
    void characters(const char* value) override {
        if (inText_) {
            text_.append(value, std::strlen(value));
        }
    }

private:
    bool inText_ = false;
};

// Shared strings (each "si" a line) and a sheet's inline strings (each "is"
// a line). Phonetic guides ("rPh") repeat their text in another script and
// are left out; numbers and formulas are not text.
class SheetPart : public PartReader {
public:
    using PartReader::PartReader;
    bool start(xmlTextReaderPtr, const char* ns, const char* local, bool empty) override {
        if (isFallback(ns, local)) {
            return false;
        }
        if (!isOneOf(ns, kSheetNs)) {
            return true;
        }
        if (named(local, "rPh")) {
            return false;
        }
        if (named(local, "si") || named(local, "is")) {
            ++inString_;
            if (empty) {
                end(ns, local);
            }
        } else if (named(local, "t")) {
            inText_ = inString_ > 0 && !empty;
        }
        return true;
    }
    void end(const char* ns, const char* local) override {
        if (!isOneOf(ns, kSheetNs)) {
            return;
        }
        if ((named(local, "si") || named(local, "is")) && inString_ > 0) {
            --inString_;
            text_.append('\n');
        } else if (named(local, "t")) {
            inText_ = false;
        }
    }
    void characters(const char* value) override {
        if (inText_) {
            text_.append(value, std::strlen(value));
        }
    }

private:
    unsigned inString_ = 0;
    bool inText_ = false;
};

class SlidePart : public PartReader {
public:
    using PartReader::PartReader;
    bool start(xmlTextReaderPtr, const char* ns, const char* local, bool empty) override {
        if (isFallback(ns, local)) {
            return false;
        }
        if (!isOneOf(ns, kDrawingNs)) {
            return true;
        }
        if (named(local, "t")) {
            inText_ = !empty;
        } else if (named(local, "br")) {
            text_.append('\n');
        }
        return true;
    }
    void end(const char* ns, const char* local) override {
        if (!isOneOf(ns, kDrawingNs)) {
            return;
        }
        if (named(local, "t")) {
            inText_ = false;
        } else if (named(local, "p")) {
            text_.append('\n');
        }
    }
    void characters(const char* value) override {
        if (inText_) {
            text_.append(value, std::strlen(value));
        }
    }

private:
    bool inText_ = false;
};

// OpenDocument text: paragraphs and headings, with white space collapsed as
// the format asks (runs of spaces, tabs and line feeds in the XML are one
// space, none at a paragraph's start); spaces, tabs and line breaks meant
// as such are elements. Deleted text kept for tracked changes is left out.
class OpenDocumentPart : public PartReader {
public:
    using PartReader::PartReader;
    bool start(xmlTextReaderPtr reader, const char* ns, const char* local, bool empty) override {
        if (!is(ns, kOdfTextNs)) {
            return true;
        }
        if (named(local, "tracked-changes")) {
            return false;
        }
        if (named(local, "p") || named(local, "h")) {
            ++paragraphs_;
            spaceBefore_ = true;
            if (empty) {
                end(ns, local);
            }
        } else if (named(local, "s")) {
            uint64_t count = 1;
            if (xmlChar* c = xmlTextReaderGetAttributeNs(reader, BAD_CAST "c", BAD_CAST kOdfTextNs)) {
                char* stop = nullptr;
                const unsigned long long given = std::strtoull(reinterpret_cast<const char*>(c), &stop, 10);
                if (stop != reinterpret_cast<const char*>(c) && *stop == '\0' && given > 0) {
                    count = given;
                }
                xmlFree(c);
            }
            static const char kSpaces[] = "                                ";
            for (uint64_t left = count; left > 0 && !text_.full();) {
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, sizeof kSpaces - 1));
                text_.append(kSpaces, n);
                left -= n;
            }
            spaceBefore_ = false;
        } else if (named(local, "tab")) {
            text_.append('\t');
            spaceBefore_ = false;
        } else if (named(local, "line-break")) {
            text_.append('\n');
            spaceBefore_ = false;
        }
        return true;
    }
    void end(const char* ns, const char* local) override {
        if (is(ns, kOdfTextNs) && (named(local, "p") || named(local, "h")) && paragraphs_ > 0) {
            --paragraphs_;
            text_.append('\n');
            spaceBefore_ = true;
        }
    }
    void characters(const char* value) override {
        if (paragraphs_ == 0) {
            return;
        }
        std::string collapsed;
        for (const char* c = value; *c != '\0'; ++c) {
            if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') {
                if (!spaceBefore_) {
                    collapsed.push_back(' ');
                    spaceBefore_ = true;
                }
            } else {
                collapsed.push_back(*c);
                spaceBefore_ = false;
            }
        }
        text_.append(collapsed.data(), collapsed.size());
    }

private:
    unsigned paragraphs_ = 0;
    bool spaceBefore_ = true;
};

// libxml2 prints what it finds wrong to stderr unless told otherwise; these
// handlers keep it quiet. Its handlers are per thread, so setting them
// around one document's parts is safe while other threads parse.
void quiet(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

class QuietLibxml {
public:
    QuietLibxml()
        : generic_(xmlGenericError), genericContext_(xmlGenericErrorContext), structured_(xmlStructuredError),
          structuredContext_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, quiet);
        xmlSetStructuredErrorFunc(nullptr, quietStructured);
    }
    ~QuietLibxml() {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

void initialiseLibxml() {
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
}

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// A package part parsed whole (they are small: content types, relations, a
// manifest), on the same terms as the text parts: no network, no entity
// substitution, libxml2's bounds in force. Null unless it is well formed
// and its root is `root` in namespace `ns`.
Document packageXml(const MemberListing& listing, const char* part, const char* ns, const char* root) {
    for (const auto& held : listing.parts) {
        if (!sameNoCase(held.first, part) || held.second.size() > static_cast<std::size_t>(INT_MAX)) {
            continue;
        }
        initialiseLibxml();
        QuietLibxml quietLibxml;
        Document document(xmlReadMemory(held.second.data(), static_cast<int>(held.second.size()), part, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        const xmlNode* top = document ? xmlDocGetRootElement(document.get()) : nullptr;
        if (top == nullptr || top->ns == nullptr || !is(reinterpret_cast<const char*>(top->ns->href), ns) ||
            !named(reinterpret_cast<const char*>(top->name), root)) {
            return Document();
        }
        return document;
    }
    return Document();
}

// An element's attribute (without a namespace), empty when it has none.
std::string attribute(const xmlNode* element, const char* name) {
    xmlChar* value = xmlGetNoNsProp(element, BAD_CAST name);
    std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

// The child elements of the root named `local` in the root's namespace.
std::vector<const xmlNode*> children(const xmlDoc* document, const char* local) {
    std::vector<const xmlNode*> out;
    const xmlNode* top = xmlDocGetRootElement(document);
    for (const xmlNode* child = top->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->ns != nullptr && xmlStrcmp(child->ns->href, top->ns->href) == 0 &&
            named(reinterpret_cast<const char*>(child->name), local)) {
            out.push_back(child);
        }
    }
    return out;
}

bool isOoxmlPackage(const MemberListing& listing, const char* mainPart, const char* const (&types)[2]) {
    const Document contentTypes = packageXml(listing, "[Content_Types].xml",
                                             "http://schemas.openxmlformats.org/package/2006/content-types", "Types");
    const Document relations = packageXml(
        listing, "_rels/.rels", "http://schemas.openxmlformats.org/package/2006/relationships", "Relationships");
    if (!contentTypes || !relations) {
        return false;
    }
    // The main part as the package's relations name it, from its root.
    std::string main;
    for (const xmlNode* relation : children(relations.get(), "Relationship")) {
        const std::string type = attribute(relation, "Type");
        if ((type == "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" ||
             type == "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument") &&
            attribute(relation, "TargetMode") != "External") {
            main = lowerAscii(attribute(relation, "Target"));
            break;
        }
    }
    while (startsWith(main, "/") || startsWith(main, "./")) {
        main.erase(0, main[0] == '/' ? 1 : 2);
    }
    if (main != mainPart) {
        return false;
    }
    // Its type: an override for the part, else the default for its
    // extension.
    std::string type;
    for (const xmlNode* entry : children(contentTypes.get(), "Override")) {
        if (lowerAscii(attribute(entry, "PartName")) == "/" + main) {
            type = attribute(entry, "ContentType");
        }
    }
    if (type.empty()) {
        const std::string extension = main.substr(main.rfind('.') + 1);
        for (const xmlNode* entry : children(contentTypes.get(), "Default")) {
            if (lowerAscii(attribute(entry, "Extension")) == extension) {
                type = attribute(entry, "ContentType");
            }
        }
    }
    type = lowerAscii(type);
    return endsWith(type, "main+xml") && (startsWith(type, types[0]) || startsWith(type, types[1]));
}

bool isOpenDocumentPackage(const MemberListing& listing) {
    return named(listing, "content.xml") &&
           packageXml(listing, "META-INF/manifest.xml", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0",
                      "manifest") != nullptr;
}

// Whether `folder` is one of the folders on the member's path.
bool hasFolder(const std::string& name, const char* folder) {
    const std::size_t n = std::strlen(folder);
    for (std::size_t at = name.find(folder, 0, n); at != std::string::npos; at = name.find(folder, at + 1, n)) {
        if ((at == 0 || name[at - 1] == '/') && at + n < name.size() && name[at + n] == '/') {
            return true;
        }
    }
    return false;
}

std::string baseName(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// Whether a member of a package is walked as a content of its own: one the
// package embeds (anything in an Office file's "embeddings" folder; an
// object an OpenDocument file keeps as a file) or one foreign to it (a
// text, a zip, a document put into the package). The package's own parts
// are not: its XML (relations and VML drawings too) and, in an Office file,
// the media, fonts, document properties, signatures and ribbon images, and
// the macros, printer settings and ActiveX controls kept as binary parts;
// in an OpenDocument file its mimetype, META-INF, manifest.rdf,
// layout-cache, and its pictures, thumbnails, configurations and the
// pictures standing in for objects.
// `name` is in lower case for an Office file, whose part names are compared
// so.
bool isWalkedMember(bool ooxml, const std::string& name) {
    if (ooxml) {
        const std::string& lower = name;
        if (hasFolder(lower, "embeddings")) {
            return true;
        }
        const std::string base = baseName(lower);
        if (lower == "[content_types].xml" || endsWith(lower, ".rels") || endsWith(lower, ".xml") ||
            endsWith(lower, ".vml") || base == "vbaproject.bin" || base == "vbaprojectsignature.bin") {
            return false;
        }
        for (const char* folder :
             {"media", "fonts", "docprops", "_xmlsignatures", "customui", "printersettings", "activex"}) {
            if (hasFolder(lower, folder)) {
                return false;
            }
        }
        return true;
    }
    const std::string base = baseName(name);
    if (name == "mimetype" || startsWith(name, "META-INF/") || endsWith(name, ".xml") || base == "manifest.rdf" ||
        base == "layout-cache") {
        return false;
    }
    for (const char* folder : {"Pictures", "Thumbnails", "Configurations2", "ObjectReplacements"}) {
        if (hasFolder(name, folder)) {
            return false;
        }
    }
    return true;
}

struct ParseErrors {
    std::string first;
};

void collectError(void* context, xmlErrorPtr error) {
    auto* errors = static_cast<ParseErrors*>(context);
    if (error == nullptr || error->level < XML_ERR_FATAL || !errors->first.empty()) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (error->line > 0) {
        message += " (line " + std::to_string(error->line) + ")";
    }
    errors->first = message;
}

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// Reads one XML part through `part`; an empty string, else why it failed.
std::string readXml(const std::string& name, const std::string& bytes, PartReader& part, Text& text,
                    Budget& budget) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return name + " is too large to parse";
    }
    // No network, no entity substitution, no DTD loading, and libxml2's own
    // bounds on depth, text node and entity expansion left in force (no
    // XML_PARSE_HUGE): a billion laughs or a deep nesting is an error.
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), name.c_str(), nullptr, options));
    if (!reader) {
        return "cannot parse " + name;
    }
    ParseErrors errors;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), collectError, &errors);
    unsigned nodes = 0;
    bool skip = false;
    for (;;) {
        const int status = skip ? xmlTextReaderNext(reader.get()) : xmlTextReaderRead(reader.get());
        skip = false;
        if (status == 0) {
            break;
        }
        if (status < 0 || !errors.first.empty()) {
            return "malformed XML in " + name + ": " + (errors.first.empty() ? "unreadable" : errors.first);
        }
        if (text.full()) {
            return std::string();
        }
        if (++nodes % kNodesPerClockCheck == 0 && budget.deadline.passed()) {
            return detail::timeLimitMessage(budget.limits);
        }
        xmlTextReader* r = reader.get();
        const int type = xmlTextReaderNodeType(r);
        const char* ns = reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(r));
        const char* local = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(r));
        switch (type) {
            case XML_READER_TYPE_ELEMENT: {
                const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
                if (!part.start(r, ns, local, empty)) {
                    skip = !empty;
                } else if (empty) {
                    part.end(ns, local);
                }
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                part.end(ns, local);
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                if (const xmlChar* value = xmlTextReaderConstValue(r)) {
                    part.characters(reinterpret_cast<const char*>(value));
                }
                break;
            default:
                // Entity references stay unexpanded; comments and processing
                // instructions hold no text of the document.
                break;
        }
    }
    if (!errors.first.empty()) {
        return "malformed XML in " + name + ": " + errors.first;
    }
    return std::string();
}

bool isOoxml(Kind format) { return format == Kind::Docx || format == Kind::Xlsx || format == Kind::Pptx; }

// The parts that hold a format's text, in the order they are read; OOXML
// part names are compared in lower case, as the package format says.
struct Wanted {
    Kind format;

    bool wants(const std::string& name) const {
        switch (format) {
            case Kind::Docx:
                return name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml";
            case Kind::Xlsx:
                return name == "xl/sharedstrings.xml" ||
                       (startsWith(name, "xl/worksheets/") && endsWith(name, ".xml") &&
                        name.find('/', std::strlen("xl/worksheets/")) == std::string::npos);
            case Kind::Pptx:
                return partNumber(name, "ppt/slides/slide") >= 0;
            default:
                return name == "content.xml";
        }
    }
    // The part without which the file is not of its format.
    const char* required() const {
        switch (format) {
            case Kind::Docx:
                return "word/document.xml";
            case Kind::Xlsx:
                return "xl/workbook.xml";
            case Kind::Pptx:
                return "ppt/presentation.xml";
            default: return "content.xml";
        }
    }
    // Reading order: a document before its notes, slides and sheets by
    // number, then any other sheet by name.
    long long rank(const std::string& name) const {
        switch (format) {
            case Kind::Docx:
                return name == "word/document.xml" ? 0 : name == "word/footnotes.xml" ? 1 : 2;
            case Kind::Xlsx: {
                if (name == "xl/sharedstrings.xml") {
                    return -1;
                }
                const long long n = partNumber(name, "xl/worksheets/sheet");
                return n >= 0 ? n : LLONG_MAX;
            }
            case Kind::Pptx:
                return partNumber(name, "ppt/slides/slide");
            default:
                return 0;
        }
    }
};

struct Part {
    std::string name;
    std::string bytes;
};

Extracted extract(Kind format, const char* name, const unsigned char* data, std::size_t length, Budget& budget,
                  const MemberVisitor& visit, const MemberFailure& fail) {
    Extracted out;
    const Wanted wanted{format};
    const bool ooxml = isOoxml(format);
    const std::string upperName = upper(name);
    // "a DOCX", "an XLSX", "an ODT": as the names are read out.
    const std::string kind = (upperName[0] == 'X' || upperName[0] == 'O' ? "an " : "a ") + upperName;
    const uint64_t holdLimit = budget.limits.maxDocumentBytes;

    std::vector<Part> parts;
    uint64_t held = 0;
    bool requiredSeen = false;
    std::string partError;
    MemorySource source(data, length);
    const std::string reason = readMembers(
        Format::named("zip"), source, budget,
        [&](const std::string& member, ByteSource& content) {
            const std::string name = ooxml ? lowerAscii(member) : member;
            requiredSeen = requiredSeen || name == wanted.required();
            if (!wanted.wants(name) && isWalkedMember(ooxml, name)) {
                visit(member, content);
                return;
            }
            if (!partError.empty() || !wanted.wants(name)) {
                return;
            }
            Part part{member, std::string()};
            char buffer[1 << 14];
            for (;;) {
                const long got = content.read(reinterpret_cast<unsigned char*>(buffer), sizeof buffer);
                if (got < 0) {
                    partError = "cannot read " + member + ": " + content.error();
                    return;
                }
                if (got == 0) {
                    break;
                }
                held += static_cast<uint64_t>(got);
                if (held > holdLimit) {
                    partError = "the parts holding its text are larger than the limit of " +
                                std::to_string(holdLimit) + " bytes";
                    return;
                }
                part.bytes.append(buffer, static_cast<std::size_t>(got));
            }
            parts.push_back(std::move(part));
        },
        [&](const std::string& member, const std::string& why) {
            const std::string name = ooxml ? lowerAscii(member) : member;
            requiredSeen = requiredSeen || name == wanted.required();
            if (!wanted.wants(name) && name != wanted.required() && isWalkedMember(ooxml, name)) {
                fail(member, why);
                return;
            }
            if (partError.empty() && (wanted.wants(name) || name == wanted.required())) {
                partError = member + ": " + why;
            }
        });
    if (!partError.empty()) {
        out.error = partError;
        return out;
    }
    if (!requiredSeen) {
        out.error = reason.empty() ? "not " + kind + " file: " + wanted.required() + " is missing"
                                   : "not a readable " + upperName + " file: " + reason;
        return out;
    }
    std::stable_sort(parts.begin(), parts.end(), [&](const Part& a, const Part& b) {
        const std::string x = ooxml ? lowerAscii(a.name) : a.name;
        const std::string y = ooxml ? lowerAscii(b.name) : b.name;
        const long long rx = wanted.rank(x), ry = wanted.rank(y);
        return rx != ry ? rx < ry : x < y;
    });

    Text text(out, budget.limits.maxTextBytes);
    for (const Part& part : parts) {
        if (text.full()) {
            break;
        }
        std::unique_ptr<PartReader> reader;
        switch (format) {
            case Kind::Docx:
                reader.reset(new WordPart(text));
                break;
            case Kind::Xlsx:
                reader.reset(new SheetPart(text));
                break;
            case Kind::Pptx:
                reader.reset(new SlidePart(text));
                break;
            default: reader.reset(new OpenDocumentPart(text)); break;
        }
        const std::string why = readXml(part.name, part.bytes, *reader, text, budget);
        if (!why.empty()) {
            out.error = why;
            return out;
        }
    }
    // A limit or a fault past the parts that were read still says why the
    // file was not read whole.
    out.error = reason;
    return out;
}

template <Kind kind>
Extracted officeText(const unsigned char* data, std::size_t length, Budget& budget, const MemberVisitor& member,
                     const MemberFailure& failure) {
    static const char* const kNames[] = {"docx", "xlsx", "pptx", "odt", "ods", "odp"};
    try {
        initialiseLibxml();
        QuietLibxml quietLibxml;
        return extract(kind, kNames[static_cast<int>(kind)], data, length, budget, member, failure);
    } catch (const std::bad_alloc&) {
        Extracted out;
        out.error = "out of memory extracting the text";
        return out;
    } catch (const std::exception& e) {
        Extracted out;
        out.error = std::string("text extraction failed: ") + e.what();
        return out;
    }
}

constexpr TextExtractor kDocxText = officeText<Kind::Docx>;
constexpr TextExtractor kXlsxText = officeText<Kind::Xlsx>;
constexpr TextExtractor kPptxText = officeText<Kind::Pptx>;
constexpr TextExtractor kOdtText = officeText<Kind::Odt>;
constexpr TextExtractor kOdsText = officeText<Kind::Ods>;
constexpr TextExtractor kOdpText = officeText<Kind::Odp>;
#else
constexpr TextExtractor kDocxText = nullptr, kXlsxText = nullptr, kPptxText = nullptr, kOdtText = nullptr,
                        kOdsText = nullptr, kOdpText = nullptr;
#endif

}  // namespace

// clang-format off
extern const FormatRow kDocxRow = {"docx", "office", nullptr, "zip", bidDocx, nullptr, Reading::Whole, true, false, kDocxText, nullptr, nullptr, nullptr};
extern const FormatRow kXlsxRow = {"xlsx", "office", nullptr, "zip", bidXlsx, nullptr, Reading::Whole, true, false, kXlsxText, nullptr, nullptr, nullptr};
extern const FormatRow kPptxRow = {"pptx", "office", nullptr, "zip", bidPptx, nullptr, Reading::Whole, true, false, kPptxText, nullptr, nullptr, nullptr};
extern const FormatRow kOdtRow = {"odt", "opendocument", nullptr, "zip", bidOdt, nullptr, Reading::Whole, true, false, kOdtText, nullptr, nullptr, nullptr};
extern const FormatRow kOdsRow = {"ods", "opendocument", nullptr, "zip", bidOds, nullptr, Reading::Whole, true, false, kOdsText, nullptr, nullptr, nullptr};
extern const FormatRow kOdpRow = {"odp", "opendocument", nullptr, "zip", bidOdp, nullptr, Reading::Whole, true, false, kOdpText, nullptr, nullptr, nullptr};
// clang-format on

}  // namespace docindex::extraction
