/*
 * Picks the format of an input and sends it to the code that unpacks or extracts it, working from
 * one table of rows. A Format stands for a row, with a null row meaning plain text. Detection goes
 * by bids: recognise() asks the rows about the leading bytes, then byMembers() can narrow a
 * container to a more specific format by its member listing. extractText() and readMembers() then
 * dispatch through the chosen row's function pointers.
 */
#include "extraction/Formats.h"

#include <ostream>

namespace docindex::extraction {

// Each defined in its format's file.
extern const FormatRow kPdfRow;
extern const FormatRow kDocxRow, kXlsxRow, kPptxRow, kOdtRow, kOdsRow, kOdpRow;
extern const FormatRow kHtmlRow;
extern const FormatRow kEmailRow;
extern const FormatRow kZipRow, kTarRow, kSevenZipRow, kCompressedRow;

// Order matters here: the earlier row wins a tied bid, and builtInExtractors() merges repeated
// extractor names only when their rows are neighbours.
const std::vector<const FormatRow*>& formatTable() {
    static const std::vector<const FormatRow*> table = {
        &kPdfRow,  &kDocxRow,  &kXlsxRow, &kPptxRow, &kOdtRow,      &kOdsRow,        &kOdpRow,
        &kHtmlRow, &kEmailRow, &kZipRow,  &kTarRow,  &kSevenZipRow, &kCompressedRow,
    };
    return table;
}

const Format Format::Plain{};

namespace {

// One entry point is enough to count as built in; a row with none can still be recognised and
// named.
bool built(const FormatRow& row) { return row.text != nullptr || row.members != nullptr || row.helper != nullptr; }

// Compares characters, since equal literals from different source files need not share an address.
bool sameName(const char* a, const char* b) { return std::string(a) == b; }

void dropMember(const std::string&, ByteSource&) {}
void dropFailure(const std::string&, const std::string&) {}

std::string notBuiltIn(Format format) { return std::string(formatName(format)) + " extraction is not built in"; }

}  // namespace

// A name that no row carries gives Plain, not an error.
Format Format::named(const std::string& name) {
    for (const FormatRow* row : formatTable()) {
        if (name == row->name) {
            return Format(row);
        }
    }
    return Plain;
}

std::ostream& operator<<(std::ostream& out, Format format) { return out << formatName(format); }

const char* formatName(Format format) { return format.row() != nullptr ? format.row()->name : "text"; }

bool hasText(Format format) { return format.row() != nullptr && format.row()->hasText; }

bool hasMembers(Format format) { return format.row() != nullptr && format.row()->hasMembers; }

// Plain text needs no extractor, so a null row counts as built in.
bool isBuiltIn(Format format) { return format.row() == nullptr || built(*format.row()); }

std::vector<std::string> builtInExtractors() {
    std::vector<std::string> names;
    for (const FormatRow* row : formatTable()) {
        if (built(*row) && (names.empty() || names.back() != row->extractor)) {
            names.emplace_back(row->extractor);
        }
    }
    return names;
}

Format recognise(const unsigned char* head, std::size_t length) {
    if (length == 0) {
        return Format::Plain;
    }
    const FormatRow* best = nullptr;
    int bestBid = 0;
    for (const FormatRow* row : formatTable()) {
        const int bid = row->bid != nullptr ? row->bid(head, length) : 0;
        // The strict comparison drops bids of 0 and keeps the earlier row on a tie: bids 0, 5, 5
        // choose the second row. With no positive bid, best stays null, which is plain text.
        if (bid > bestBid) {
            best = row;
            bestBid = bid;
        }
    }
    return Format(best);
}

// Only built rows may bid, so a container whose specific extractor is absent stays a plain
// container and can still be opened for its members.
Format byMembers(Format container, const unsigned char* data, std::size_t length) {
    const FormatRow* outer = container.row();
    if (outer == nullptr || outer->list == nullptr) {
        return container;
    }
    std::vector<const FormatRow*> bidders;
    for (const FormatRow* row : formatTable()) {
        if (row->within != nullptr && sameName(row->within, outer->name) && built(*row)) {
            bidders.push_back(row);
        }
    }
    // Returning here saves listing the container when nobody would judge the result.
    if (bidders.empty()) {
        return container;
    }
    const MemberListing listing = outer->list(data, length, true);
    const FormatRow* best = outer;
    int bestBid = 0;
    for (const FormatRow* row : bidders) {
        // Called without a null check: a row that sets within must also set memberBid.
        const int bid = row->memberBid(listing);
        if (bid > bestBid) {
            best = row;
            bestBid = bid;
        }
    }
    return Format(best);
}

// Unlike byMembers(), this also counts rows that are not built in, and any positive bid settles
// it.
bool claimedByFirstMember(Format container, const unsigned char* head, std::size_t length) {
    const FormatRow* outer = container.row();
    if (outer == nullptr || outer->list == nullptr) {
        return false;
    }
    const MemberListing listing = outer->list(head, length, false);
    for (const FormatRow* row : formatTable()) {
        if (row->within != nullptr && sameName(row->within, outer->name) && row->memberBid(listing) > 0) {
            return true;
        }
    }
    return false;
}

Extracted extractText(Format format, const unsigned char* data, std::size_t length, Budget& budget,
                      const MemberVisitor& member, const MemberFailure& failure) {
    const FormatRow* row = format.row();
    if (row == nullptr || (row->text == nullptr && row->helper == nullptr)) {
        Extracted none;
        none.error =
            hasText(format) ? notBuiltIn(format) : std::string("no text to extract from ") + formatName(format);
        return none;
    }
    const uint64_t memoryLimit = row->memoryLimit != nullptr ? row->memoryLimit(length) : 0;
    // The helper comes before the other routes and is not given the member callbacks.
    if (row->helper != nullptr) {
        return extractInHelper(helperPath(row->helper), data, length, budget, memoryLimit);
    }
    // Empty callbacks are replaced by ones that do nothing, so an extractor can call both
    // unchecked. The reference keeps the temporary alive until the function returns.
    const MemberVisitor& visit = member ? member : MemberVisitor(dropMember);
    const MemberFailure& fail = failure ? failure : MemberFailure(dropFailure);
    // Having a memoryLimit function is what selects isolation, not its result: a limit of 0 still
    // runs isolated, only unbounded.
    if (row->memoryLimit != nullptr) {
        return extractIsolated([&] { return row->text(data, length, budget, visit, fail); }, budget, memoryLimit);
    }
    return row->text(data, length, budget, visit, fail);
}

std::string readMembers(Format format, ByteSource& source, Budget& budget, const MemberVisitor& member,
                        const MemberFailure& failure) {
    const FormatRow* row = format.row();
    if (row == nullptr || row->members == nullptr) {
        return hasMembers(format) ? notBuiltIn(format) : std::string("no members to read in ") + formatName(format);
    }
    return row->members(source, budget, member, failure);
}

}  // namespace docindex::extraction
