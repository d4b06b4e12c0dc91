// Text of a PDF file through poppler's C++ interface, page by page.
#include "extraction/pdf-helper/PdfText.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "extraction/TextOutput.h"

namespace docindex::extraction {

namespace {

// poppler reports through one process-wide function, called on the thread
// that met the problem. It prints nothing; while a document is read on this
// thread, it keeps poppler's last message so that a failed load can say why.
thread_local std::string* tMessages = nullptr;

void keepMessage(const std::string& message, void*) {
    if (tMessages != nullptr) {
        // A hostile file can make poppler complain millions of times: only
        // the last, short message is worth keeping.
        tMessages->assign(message, 0, 200);
    }
}

void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(keepMessage, nullptr); });
}

class MessagesKept {
public:
    explicit MessagesKept(std::string& into) : previous_(tMessages) { tMessages = &into; }
    ~MessagesKept() { tMessages = previous_; }
    MessagesKept(const MessagesKept&) = delete;
    MessagesKept& operator=(const MessagesKept&) = delete;

private:
    std::string* previous_;
};

// "not a readable PDF", with poppler's reason when it gave one. Its
// messages read "error: Couldn't find trailer dictionary", with the file
// position in brackets when it knows one.
std::string unreadable(const std::string& message) {
    std::string reason = message;
    const std::size_t colon = reason.find(": ");
    if (reason.compare(0, 5, "error") == 0 && colon != std::string::npos) {
        reason.erase(0, colon + 2);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? std::string("not a readable PDF") : "not a readable PDF: " + reason;
}

// The page's text in reading order. poppler offers three layouts: the
// physical one keeps each printed line whole, so the lines of two columns
// are interleaved, and pads justified lines with runs of spaces; the raw
// one follows the content stream, which puts headers, footnotes and text
// boxes wherever the producer happened to draw them. The reading-order
// layout (neither raw nor physical) reads each column top to bottom, keeps
// a paragraph's lines together and joins a word hyphenated at a line's end,
// which is what matching running text needs. It puts an empty line between
// blocks; here one line feed is enough, as between the paragraphs of the
// other formats.
std::string pageText(const poppler::page& page) {
    const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text;
    text.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\n' || c == '\r' || c == '\f') {
            if (!text.empty() && text.back() != '\n') {
                text += '\n';
            }
        } else if (c != '\0') {
            text += c;
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void extractPages(const poppler::document& document, Budget& budget, Extracted& out, const PagesDone& pagesDone) {
    detail::TextOutput text(out, budget.limits.maxTextBytes);
    const int pages = document.pages();
    for (int index = 0; index < pages; ++index) {
        if (budget.deadline.passed()) {
            out.error = detail::timeLimitMessage(budget.limits);
            return;
        }
        const std::unique_ptr<poppler::page> page(document.create_page(index));
        if (!page) {
            continue;
        }
        const std::string content = pageText(*page);
        // A page without text (a scan) adds no empty line.
        if (content.empty()) {
            continue;
        }
        if (!text.empty() && !text.append('\n')) {
            return;
        }
        if (!text.append(content)) {
            return;
        }
        if (pagesDone) {
            pagesDone(out.text);
        }
    }
}

}  // namespace

Extracted pdfText(const unsigned char* data, std::size_t length, Budget& budget, const PagesDone& pagesDone) {
    Extracted out;
    try {
        if (length > static_cast<std::size_t>(INT_MAX)) {
            out.error = "not a readable PDF: larger than the PDF reader can take (2 GiB)";
            return out;
        }
        silencePoppler();
        std::string message;
        const MessagesKept kept(message);
        // poppler reads straight from `data` and keeps a pointer to it for
        // as long as the document lives: the document (and every page, which
        // refers to it) is gone before this function returns.
        const std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), static_cast<int>(length)));
        if (!document) {
            out.error = unreadable(message);
            return out;
        }
        if (document->is_locked()) {
            out.error = "encrypted PDF: a password is needed";
            return out;
        }
        extractPages(*document, budget, out, pagesDone);
    } catch (const std::bad_alloc&) {
        out.error = "not a readable PDF: out of memory";
    } catch (const std::exception& e) {
        out.error = std::string("not a readable PDF: ") + e.what();
    } catch (...) {
        out.error = "not a readable PDF";
    }
    return out;
}

}  // namespace docindex::extraction
