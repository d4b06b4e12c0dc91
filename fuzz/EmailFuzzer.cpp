// The e-mail extractor on any bytes under tight limits: it never faults,
// never hands out a member past the document limit or with a name that is
// unsafe or used twice, and keeps its text within the text limit and valid
// UTF-8, and stops with an error once past the limit of unpacked bytes.
// Every member is read to its end, as the pipeline reads it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::ByteSource;
using docindex::extraction::Extracted;
using docindex::extraction::Format;
using docindex::extraction::Limits;

using fuzzsupport::check;

// Walks the text one sequence at a time: the lead byte fixes the length and the first payload
// bits, the continuation bytes add six bits each, and the finished code is range-checked. Empty
// text is valid.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            // ASCII is complete in one byte, so it skips the continuation and range checks below.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out because they could only spell codes below 0x80 in
            // two bytes, so length 2 needs no check for overlong forms later.
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads text[i + k] without a bound of its own; a
        // sequence cut off by the end of the text is invalid.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, surrogates and codes past Unicode's end: E0 80 80 gives 0, ED A0
        // 80 gives 0xD800, and F4 90 80 80 gives 0x110000.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

bool safeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken for
        // control characters where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Limits limits;
    // Each limit may be 0, so the extractor also runs with no room at all.
    limits.maxDocumentBytes = input.ConsumeIntegralInRange<uint64_t>(0, 8192);
    limits.maxExpandedBytes = input.ConsumeIntegralInRange<uint64_t>(0, 65536);
    limits.maxTextBytes = input.ConsumeIntegralInRange<uint64_t>(0, 8192);
    limits.maxMembers = input.ConsumeIntegralInRange<uint64_t>(0, 64);
    // Takes whatever the limits left over, so it has to come after them.
    const std::vector<uint8_t> message = input.ConsumeRemainingBytes<uint8_t>();

    Budget budget(limits);
    std::set<std::string> names;
    const Extracted extracted = docindex::extraction::extractText(
        Format::named("email"), message.data(), message.size(), budget,
        [&](const std::string& name, ByteSource& content) {
            check(safeName(name), "a member's name is one safe path component");
            // insert reports false in second when the name was already handed out.
            check(names.insert(name).second, "member names are unique");
            uint64_t length = 0;
            unsigned char piece[512];
            for (;;) {
                const long n = content.read(piece, sizeof piece);
                // Checked before the cast below, which would turn a negative count into a huge
                // length.
                check(n >= 0, "a member in memory reads without failing");
                if (n == 0) {
                    break;
                }
                length += static_cast<uint64_t>(n);
            }
            check(length <= limits.maxDocumentBytes, "no member is larger than the document limit");
        },
        [&](const std::string& name, const std::string& reason) {
            // Failed members are not added to names, so they count neither towards uniqueness nor
            // towards the member limit below.
            check(!name.empty(), "a failed member has a name");
            check(!reason.empty(), "a failed member has a reason");
        });
    check(extracted.text.size() <= limits.maxTextBytes, "the text keeps within the text limit");
    check(validUtf8(extracted.text), "the text is valid UTF-8");
    check(names.size() <= limits.maxMembers, "no more members than the limit");
    // Going over the limit is allowed only together with an error; the checks above hold even
    // then.
    check(budget.expanded <= limits.maxExpandedBytes || !extracted.error.empty(),
          "past the limit of unpacked bytes the message stops with an error");
    return 0;
}
