// The PDF text extraction (the helper program's, on poppler, in process
// here) on any bytes under tight limits: it never faults,
// returns valid UTF-8 within the text limit, says why when it fails, and a
// text cut at the limit is the start of the whole text.
//
// Input: the document; its last byte also chooses the limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "extraction/pdf-helper/PdfText.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::Extracted;
using docindex::extraction::Limits;
using fuzzsupport::check;

bool isValidUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                             : 0;
        if (n == 0 || text.size() - at < n) {
            return false;
        }
        for (std::size_t i = 1; i < n; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += n;
    }
    return true;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

Extracted run(const uint8_t* data, size_t size, const Limits& limits) {
    Budget budget(limits);
    return docindex::extraction::pdfText(data, size, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned choice = size > 0 ? data[size - 1] : 0;
    static const uint64_t kTextLimits[] = {0, 1, 7, 64, 1000, 1 << 20};
    Limits limits;
    limits.maxTextBytes = kTextLimits[choice % 6];
    limits.maxTime = std::chrono::milliseconds((choice & 0x40) != 0 ? 0 : 5000);

    const Extracted out = run(data, size, limits);
    check(out.text.size() <= limits.maxTextBytes, "the text stays within its limit");
    check(!out.truncated || out.text.size() + 4 > limits.maxTextBytes, "a cut text fills its limit");
    check(isValidUtf8(out.text), "the text is valid UTF-8");
    check(out.error.empty() || startsWith(out.error, "not a readable PDF") ||
              startsWith(out.error, "encrypted PDF") || startsWith(out.error, "took longer than the limit"),
          "an error says what went wrong");
    check(out.error.empty() || startsWith(out.error, "took longer") || out.text.empty(),
          "only a late document keeps text beside its error");
    if (out.truncated && out.error.empty()) {
        Limits unlimited = limits;
        unlimited.maxTextBytes = uint64_t{1} << 22;
        const Extracted whole = run(data, size, unlimited);
        check(whole.text.compare(0, out.text.size(), out.text) == 0, "a cut text is the start of the whole");
    }
    return 0;
}
