// One content's pass from its bytes (or a document's extracted text) to the
// normalised text that windows are taken from: its kind and encoding decided,
// its text decoded, the digests of whole-content matching made, the text
// normalised and handed on in pieces. Registration and scanning both run
// every content through here and differ only in what takes the pieces: the
// build selects and keeps windows for its records, a scan feeds them to the
// library's streamed partial match. Nothing is held whole: memory stays
// bounded whatever the content's size and however it is split into pieces.
#ifndef VELBRIN_CONTENT_CONTENT_PASS_H
#define VELBRIN_CONTENT_CONTENT_PASS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "content/ContentDecoder.h"
#include "content/InputWalk.h"
#include "content/TextNormalizer.h"
#include "matching/TextDigest.h"

namespace docindex::pipeline {

// Normalised units of a text as they come through the pass, with what went
// before them: the units from the text's position `base` on, of which those
// before `fresh` were in the previous piece already.
class TextPiece {
public:
    TextPiece(const uint16_t* units, std::size_t count, std::size_t fresh, uint64_t base, const uint64_t* origins,
              const std::vector<uint64_t>* offsets, uint64_t offsetsBase)
        : units_(units),
          count_(count),
          fresh_(fresh),
          base_(base),
          origins_(origins),
          offsets_(offsets),
          offsetsBase_(offsetsBase) {}

    const uint16_t* units() const { return units_; }
    std::size_t count() const { return count_; }
    // Units before this index came at the end of the previous piece.
    std::size_t fresh() const { return fresh_; }
    // The position in the whole normalised text of units()[0].
    uint64_t base() const { return base_; }
    // With offsets kept: the byte offset (in the content, or in a
    // document's extracted text) of the character unit i comes from.
    uint64_t byteOffset(std::size_t i) const;

private:
    const uint16_t* units_;
    std::size_t count_;
    std::size_t fresh_;
    uint64_t base_;
    const uint64_t* origins_;
    const std::vector<uint64_t>* offsets_;
    uint64_t offsetsBase_;
};

// What takes a text's normalised units. Pieces come in text order, each
// with at least kPieceUnits fresh units but the last. A content that turns
// out binary part way stops its pieces there (finish says so).
class TextConsumer {
public:
    virtual ~TextConsumer() = default;
    virtual void piece(const TextPiece& piece) = 0;
    // The text is over; it ends at byte offset `end`. Not called for a
    // binary content.
    virtual void end(uint64_t end) { (void)end; }
};

struct ContentPassOptions {
    EncodingChoice encoding = EncodingChoice::Auto;
    Normalization normalization = Normalization::None;
    // Where the normalised text goes; none: the text is decoded and
    // digested only.
    TextConsumer* consumer = nullptr;
    // The last `carried` units of a piece come again at the head of the
    // next (N - 1 for a consumer that selects windows of N units itself).
    std::size_t carried = 0;
    // Keep where each normalised unit comes from (TextPiece::byteOffset).
    bool offsets = false;
    // Keep the byte offset of every line feed of the decoded text (offsets
    // must be kept).
    bool lineFeeds = false;
    // Also digest the leading `prefix` bytes alone.
    std::optional<uint64_t> prefix;
};

// The digests and kind of a content once its pass is over.
struct PassedContent {
    Encoding encoding = Encoding::Undecided;
    uint64_t bytes = 0;
    // The key of exact matching: the digest of the decoded code units for a
    // text, of the bytes for a binary content or a document format.
    Md5Digest digest{};
    // With ContentPassOptions::prefix: the digest of that many leading bytes.
    std::optional<Md5Digest> prefixDigest;
    // Code units decoded (none for a binary content).
    std::size_t codeUnits = 0;
    // Windows-1252 text: where its bytes stopped being UTF-8
    // (ContentDecoder::windows1252From).
    uint64_t windows1252From = 0;
    // With ContentPassOptions::lineFeeds, for a text.
    std::vector<uint64_t> lineFeeds;

    bool binary() const { return encoding == Encoding::Binary; }
};

// Units a piece gathers before it goes on: far above N - 1, which every
// piece but the last must exceed for the library's streamed match.
inline constexpr std::size_t kPieceUnits = std::size_t{1} << 16;

class ContentPass {
public:
    // form: Extracted decodes only the text fed by feedText (UTF-8), and
    // digests the bytes for exact matching.
    ContentPass(ContentForm form, const ContentPassOptions& options);
    ~ContentPass();
    ContentPass(const ContentPass&) = delete;
    ContentPass& operator=(const ContentPass&) = delete;

    // The content's next bytes.
    void feed(const unsigned char* data, std::size_t length);
    // The next extracted UTF-8 text (ContentForm::Extracted only; ignored otherwise).
    void feedText(const char* data, std::size_t length);
    // Ends the content; the pass is spent afterwards.
    PassedContent finish();

    uint64_t bytes() const;
    // The encoding so far (provisional before finish).
    bool binary() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace docindex::pipeline

#endif
