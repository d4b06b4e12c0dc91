// The walk of one input through extraction: what it is (recognised by its
// leading bytes), its own bytes, the text taken out of a document, and the
// members of an archive or the attachments of an e-mail, each a content of
// its own named "outer.zip!inner/file.docx" (MemberNames.h). Registration
// and matching walk inputs alike, so a content is seen the same way by both.
#ifndef VELBRIN_CONTENT_INPUT_WALK_H
#define VELBRIN_CONTENT_INPUT_WALK_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "content/Extractors.h"
#include "content/MemberNames.h"

namespace docindex::pipeline {

// Where a content comes from and what it is.
struct ContentOrigin {
    // What results and manifests call it: the input's name, or
    // "outer.zip!inner/file" for a member.
    std::string name;
    // Plain: its bytes decide whether it is text or binary. A format with
    // text (extraction::hasText) gets its fingerprints from its extracted
    // text; any other (an archive) is matched by its bytes only.
    extraction::Format format = extraction::Format::Plain;
    // The format name of the content that holds it; empty for an input the
    // user named.
    std::string container;
    unsigned depth = 0;
};

// How a content's text arrives: by decoding its bytes, or separately, as
// UTF-8 extracted from a document (its bytes are then only digested, for
// exact matching).
enum class ContentForm { Decoded, Extracted };

// How a content ended.
struct ContentEnd {
    // It could not be read: nothing of it counts.
    std::string error;
    // Its bytes were read, but its text or members could not all be taken
    // out (an encrypted PDF, a limit reached): said beside its result.
    std::string note;
    // Its input was cut short at a bound on it (its size, its deadline),
    // which the note names: what was read may match in part, but is no
    // exact copy of anything, and is not registered.
    bool cutShort = false;
};

// Receives one content: its own bytes in pieces, then (for a format with
// text) its extracted text in UTF-8, then its end. Contents nest: the members
// of a container are opened, fed and ended while the container is still
// open, so a container ends after its members.
class ContentSink {
public:
    virtual ~ContentSink() = default;
    virtual void bytes(const unsigned char* data, std::size_t length) = 0;
    virtual void text(const char* data, std::size_t length) = 0;
    virtual void end(const ContentEnd& end) = 0;
};

using SinkFactory = std::function<std::unique_ptr<ContentSink>(const ContentOrigin& origin)>;

// Walks an input named by the user: a path, or "-" for standard input. Every
// content found is opened through `open` and ended before this returns; an
// input that cannot be opened is one content that ends with an error. The
// limits bound the whole input, members included.
void walkInput(const std::string& input, const ExtractionSettings& settings, const SinkFactory& open);

// The same for a content held in memory, under a name.
void walkContent(const std::string& name, const unsigned char* data, std::size_t length,
                 const ExtractionSettings& settings, const SinkFactory& open);

}  // namespace docindex::pipeline

#endif
