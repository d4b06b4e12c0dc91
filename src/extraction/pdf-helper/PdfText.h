// The text of a PDF on poppler: the heart of the helper program
// velbrin-pdf-text, and of the PDF fuzzer. poppler is GPL-licensed: this
// library is linked into those two and into nothing else of ours.
#ifndef VELBRIN_EXTRACTION_PDF_HELPER_PDF_TEXT_H
#define VELBRIN_EXTRACTION_PDF_HELPER_PDF_TEXT_H

#include <cstddef>
#include <functional>
#include <string>

#include "extraction/Extraction.h"

namespace docindex::extraction {

// Told the text so far after each page that added some: it only grows,
// from page to page.
using PagesDone = std::function<void(const std::string& text)>;

// The text of every page in reading order, a line feed between pages, held
// to the budget's text limit; the deadline is checked before each page. An
// unreadable or encrypted file is an error, never an exception.
Extracted pdfText(const unsigned char* data, std::size_t length, Budget& budget,
                  const PagesDone& pagesDone = PagesDone());

}  // namespace docindex::extraction

#endif
