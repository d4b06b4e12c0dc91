// PDF: recognised by its header; its text comes from the helper program
// velbrin-pdf-text (src/extraction/pdf-helper), which holds poppler apart:
// poppler is GPL-licensed, and is linked into that program only.
#include <algorithm>
#include <cstdint>
#include <string>

#include "extraction/Formats.h"

namespace docindex::extraction {

namespace {

// A PDF may have up to 1024 bytes of anything before its header, which
// readers accept, another format's signature among them: its bid outranks
// every other.
int bidPdf(const unsigned char* data, std::size_t length) {
    const std::size_t scan = std::min<std::size_t>(length, 1024 + 5);
    static const char kHeader[] = "%PDF-";
    return std::search(data, data + scan, kHeader, kHeader + 5) != data + scan ? 60 : 0;
}

// What a PDF's extraction may take: poppler's structures for a document
// cost some times its size; a floor keeps small files well clear of it.
uint64_t memoryFor(std::size_t length) {
    constexpr uint64_t kFloor = uint64_t{1} << 30;
    return std::max<uint64_t>(kFloor, uint64_t{16} * length) + (uint64_t{512} << 20);
}

#if defined(VELBRIN_HAVE_PDF)
constexpr const char* kHelper = "velbrin-pdf-text";
#else
constexpr const char* kHelper = nullptr;
#endif

}  // namespace

// poppler cannot be stopped inside a page, nor kept from a hostile file's
// appetite: its helper is killed when the deadline passes, and its memory
// is bounded.
extern const FormatRow kPdfRow = {"pdf", "pdf", bidPdf,  nullptr, nullptr,   nullptr, Reading::Whole,
                                  true,  false, nullptr, nullptr, memoryFor, kHelper};

}  // namespace docindex::extraction
