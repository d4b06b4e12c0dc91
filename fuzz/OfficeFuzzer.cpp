// Office and OpenDocument text on any bytes under tight limits: telling the
// kind never faults, and extraction never faults, keeps its text within the
// text limit and valid UTF-8, and hands on members (what a package embeds
// or holds that is not its own) only under a name, each readable to its
// end or failing with a reason.
//
// Input: the file, then a byte choosing the format to extract as (0: the
// one officeFormatOf tells; FuzzedDataProvider takes it from the end).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::Format;
using docindex::extraction::Limits;

using fuzzsupport::check;

// Finds the length from the lead byte, gathers the code point, then holds it against one range
// test for all lengths. An empty text is valid.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // Length 0 marks a byte that cannot start a character, such as a stray 0x80; it must stop
        // here, since adding 0 to i would loop forever.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. F0 80 80
        // 80 decodes to 0, below 0x10000, and is refused as overlong.
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const Format kFormats[] = {Format::named("docx"), Format::named("xlsx"), Format::named("pptx"),
                                      Format::named("odt"),  Format::named("ods"),  Format::named("odp")};
    const int choice = input.ConsumeIntegralInRange<int>(0, 6);
    const std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();

    const Format told = docindex::extraction::byMembers(Format::named("zip"), file.data(), file.size());
    check(told == Format::named("zip") || docindex::extraction::hasText(told), "a zip is told as a zip or a document");
    const Format format = choice == 0 ? told : kFormats[choice - 1];
    if (format == Format::named("zip")) {
        return 0;
    }
    Limits limits;
    limits.maxExpandedBytes = 4 << 20;
    limits.maxMembers = 256;
    limits.maxDocumentBytes = 1 << 20;
    limits.maxTextBytes = 4096;
    limits.maxTime = std::chrono::seconds(10);
    Budget budget(limits);
    const Extracted extracted = docindex::extraction::extractText(
        format, file.data(), file.size(), budget,
        [](const std::string& name, docindex::extraction::ByteSource& content) {
            check(!name.empty(), "a member handed on has a name");
            unsigned char buffer[4096];
            long got;
            while ((got = content.read(buffer, sizeof buffer)) > 0) {
            }
            check(got == 0 || !content.error().empty(), "a member that fails says why");
        },
        [](const std::string&, const std::string& why) { check(!why.empty(), "a failed member says why"); });
    check(extracted.text.size() <= limits.maxTextBytes, "the text stays within its limit");
    check(validUtf8(extracted.text), "the text is valid UTF-8");
    return 0;
}
