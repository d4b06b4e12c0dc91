#include "content/InputWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/InputFiles.h"
#include "extraction/TextOutput.h"

namespace docindex::pipeline {

namespace {

using extraction::ByteSource;
using extraction::Format;

constexpr std::size_t kReadBytes = std::size_t{1} << 16;

std::string sizeShown(uint64_t bytes);

class StreamSource : public ByteSource {
public:
    explicit StreamSource(InputStream& stream) : stream_(stream) {}
    long read(unsigned char* buffer, std::size_t capacity) override { return stream_.read(buffer, capacity); }
    std::string error() const override { return stream_.error(); }

private:
    InputStream& stream_;
};

// An input named by the user (a file, or a content handed over in memory),
// read within its own bounds: at most maxInputBytes of it, each piece
// before its deadline (a pipe or a device is waited for no longer than the
// time left). Past either it ends there, and cut() says which bound it met.
class BoundedInput : public ByteSource {
public:
    // `waited`: the stream behind `source` when a read of it may block.
    BoundedInput(ByteSource& source, InputStream* waited, const extraction::Limits& limits,
                 const extraction::Deadline& deadline)
        : source_(source), waited_(waited), limits_(limits), deadline_(deadline) {}

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (!cut_.empty()) {
            return 0;
        }
        if (deadline_.passed() || (waited_ != nullptr && !waited_->ready(deadline_.remaining()))) {
            cut_ = extraction::detail::timeLimitMessage(limits_) + " (--extract-timeout)";
            late_ = true;
            return 0;
        }
        if (read_ >= limits_.maxInputBytes) {
            // One byte more tells an input of just the limit from a larger one.
            unsigned char probe = 0;
            const long got = source_.read(&probe, 1);
            if (got > 0) {
                cut_ = "larger than the limit of " + sizeShown(limits_.maxInputBytes) + " (--max-input-size)";
                return 0;
            }
            return got;
        }
        const long got =
            source_.read(buffer, static_cast<std::size_t>(std::min<uint64_t>(capacity, limits_.maxInputBytes - read_)));
        if (got > 0) {
            read_ += static_cast<uint64_t>(got);
        }
        return got;
    }
    std::string error() const override { return source_.error(); }

    // Why the input was cut short; empty while it was not.
    const std::string& cut() const { return cut_; }
    // Cut short by its deadline.
    bool late() const { return late_; }

private:
    ByteSource& source_;
    InputStream* waited_;
    const extraction::Limits& limits_;
    const extraction::Deadline& deadline_;
    uint64_t read_ = 0;
    std::string cut_;
    bool late_ = false;
};

// The bytes already taken from a source to recognise it, then the rest of
// it; every byte handed on is also handed to the sink of the content being
// read, which digests it.
class TeeSource : public ByteSource {
public:
    TeeSource(const std::vector<unsigned char>& head, ByteSource& rest, ContentSink& sink)
        : head_(head), rest_(rest), sink_(sink) {}

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (at_ < head_.size()) {
            const std::size_t n = std::min(capacity, head_.size() - at_);
            std::memcpy(buffer, head_.data() + at_, n);
            at_ += n;
            sink_.bytes(buffer, n);
            return static_cast<long>(n);
        }
        const long got = rest_.read(buffer, capacity);
        if (got > 0) {
            sink_.bytes(buffer, static_cast<std::size_t>(got));
        }
        return got;
    }
    std::string error() const override { return rest_.error(); }

private:
    const std::vector<unsigned char>& head_;
    ByteSource& rest_;
    ContentSink& sink_;
    std::size_t at_ = 0;
};

std::string sizeShown(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 30) && bytes % (uint64_t{1} << 30) == 0) {
        return std::to_string(bytes >> 30) + " GiB";
    }
    if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// The last bytes of the input the user named (up to `want`) and its size,
// where they can be had without reading it through: false for a stream.
using TailReader = std::function<bool(std::size_t want, std::vector<unsigned char>& tail, uint64_t& size)>;

// A regular file's end, read apart from the stream the walk reads; anything
// else (a pipe, a device, standard input) has none to give.
bool fileTail(const std::string& path, std::size_t want, std::vector<unsigned char>& tail, uint64_t& size) {
    if (path == "-") {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0;
    if (ok) {
        size = static_cast<uint64_t>(status.st_size);
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, want));
        tail.resize(n);
        std::size_t have = 0;
        while (ok && have < n) {
            const ssize_t got = ::pread(fd, tail.data() + have, n - have, static_cast<off_t>(size - n + have));
            ok = got > 0;
            have += ok ? static_cast<std::size_t>(got) : 0;
        }
    }
    ::close(fd);
    return ok;
}

class Walker {
public:
    Walker(const ExtractionSettings& settings, const SinkFactory& open, TailReader inputTail = TailReader())
        : settings_(settings), open_(open), budget_(settings.limits), inputTail_(std::move(inputTail)) {}

    // An input named by the user: read within its bounds, which start now.
    void walkInput(ByteSource& source, InputStream* waited, const std::string& name) {
        BoundedInput input(source, waited, settings_.limits, budget_.deadline);
        input_ = &input;
        walk(input, name, std::string(), 0);
        input_ = nullptr;
    }

    void walk(ByteSource& source, const std::string& name, const std::string& container, unsigned depth) {
        std::vector<unsigned char> content;
        std::string error;
        if (!fill(source, content, extraction::kSniffBytes, error)) {
            fail(name, container, depth, error);
            return;
        }
        Format format = settings_.enabled ? extraction::recognise(content.data(), content.size()) : Format::Plain;
        if (!extraction::isBuiltIn(format)) {
            format = Format::Plain;
        }
        bool zipBehind = false;
        if (format == Format::Plain && settings_.enabled) {
            if (!zipAtEnd(source, content, depth, zipBehind, error)) {
                fail(name, container, depth, error);
                return;
            }
            format = zipBehind ? Format::named("zip") : format;
        }
        const ContentOrigin origin{name, format, container, depth};
        if (format == Format::Plain) {
            streamBytes(source, content, origin, std::string());
            return;
        }
        const extraction::Reading reading = format.row()->reading;
        if (reading == extraction::Reading::Streamed) {
            streamArchive(source, content, origin);
            return;
        }
        const uint64_t limit = settings_.limits.maxDocumentBytes;
        if (!fill(source, content, static_cast<std::size_t>(std::min<uint64_t>(limit + 1, SIZE_MAX)), error)) {
            fail(name, container, depth, error);
            return;
        }
        if (content.size() > limit) {
            // A container whose first member says it is a document is not
            // opened as an archive of that document's parts.
            // Nor is a zip after other bytes: only its directory finds it.
            if (!zipBehind && reading == extraction::Reading::WholeOrStreamed &&
                !extraction::claimedByFirstMember(format, content.data(), content.size())) {
                streamArchive(source, content, origin);
            } else {
                streamBytes(source, content, origin,
                            std::string(zipBehind ? "a zip after other bytes, " : "") + "larger than the limit of " +
                                sizeShown(limit) + " for extraction: matched by its bytes only");
            }
            return;
        }
        whole(content, origin);
    }

private:
    // A content no format bids on by its leading bytes may still be a zip
    // with other bytes before it, found by the directory at its end. Only a
    // content whose head is not text is looked at: the input named by the
    // user from its end where it is a file or in memory, any other held (up
    // to the document limit, as a zip found so is read whole) to see its
    // end. One larger than that is not looked at. False when the source
    // failed while held.
    bool zipAtEnd(ByteSource& source, std::vector<unsigned char>& content, unsigned depth, bool& zip,
                  std::string& error) {
        zip = false;
        if (!extraction::isBuiltIn(Format::named("zip")) || !extraction::mayEndAsZip(content.data(), content.size())) {
            return true;
        }
        const std::size_t want = extraction::kZipTrailerBytes;
        if (content.size() < extraction::kSniffBytes) {
            zip = extraction::endsAsZip(content.data(), content.size(), content.size());
            return true;
        }
        std::vector<unsigned char> tail;
        uint64_t size = 0;
        if (depth == 0 && inputTail_ && inputTail_(want, tail, size)) {
            zip = extraction::endsAsZip(tail.data(), tail.size(), size);
            return true;
        }
        const uint64_t limit = settings_.limits.maxDocumentBytes;
        if (!fill(source, content, static_cast<std::size_t>(std::min<uint64_t>(limit + 1, SIZE_MAX)), error)) {
            return false;
        }
        if (content.size() <= limit) {
            const std::size_t n = std::min(content.size(), want);
            zip = extraction::endsAsZip(content.data() + content.size() - n, n, content.size());
        }
        return true;
    }

    // Reads from `source` until `into` holds `upTo` bytes or the source ends.
    static bool fill(ByteSource& source, std::vector<unsigned char>& into, std::size_t upTo, std::string& error) {
        while (into.size() < upTo) {
            const std::size_t before = into.size();
            const std::size_t want = std::min(upTo - before, kReadBytes);
            into.resize(before + want);
            const long got = source.read(into.data() + before, want);
            if (got < 0) {
                into.resize(before);
                error = source.error();
                return false;
            }
            into.resize(before + static_cast<std::size_t>(got));
            if (got == 0) {
                break;
            }
        }
        return true;
    }

    // A content that ends after its input was cut short lost its tail
    // with it, or was read from what was left of a container: its bytes are
    // a prefix, which cannot be anything's exact copy.
    ContentEnd ending(ContentEnd end) const {
        if (input_ == nullptr || input_->cut().empty()) {
            return end;
        }
        end.cutShort = true;
        // The deadline that stopped the input has already stopped its
        // extraction: said once.
        if (input_->late() && end.note == extraction::detail::timeLimitMessage(settings_.limits)) {
            end.note.clear();
        }
        const std::string cut = "cut short: " + input_->cut();
        end.note = end.note.empty() ? cut : cut + "; " + end.note;
        return end;
    }

    void fail(const std::string& name, const std::string& container, unsigned depth, const std::string& error) {
        const ContentOrigin origin{name, Format::Plain, container, depth};
        open_(origin)->end({error, std::string()});
    }

    // A content matched by its bytes (or decoded as text): passed through in
    // pieces, whatever its size.
    void streamBytes(ByteSource& source, const std::vector<unsigned char>& head, const ContentOrigin& origin,
                     const std::string& note) {
        const std::unique_ptr<ContentSink> sink = open_(origin);
        sink->bytes(head.data(), head.size());
        // Not zeroed: every byte handed on was read into it first, and a
        // small file would otherwise pay for clearing 64 KiB it never uses.
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
        for (;;) {
            const long got = source.read(buffer.get(), kReadBytes);
            if (got < 0) {
                sink->end({source.error(), std::string()});
                return;
            }
            if (got == 0) {
                break;
            }
            sink->bytes(buffer.get(), static_cast<std::size_t>(got));
        }
        sink->end(ending({std::string(), note}));
    }

    std::string tooDeep() const {
        return "members not opened: containers nested deeper than " + std::to_string(settings_.limits.maxDepth) +
               " are matched by their bytes only (--max-depth)";
    }

    // What a container's reader hands its members to: the members read and
    // those that fail share one naming, so that no two get one name.
    struct Members {
        extraction::MemberVisitor visit;
        extraction::MemberFailure fail;
    };

    Members membersOf(const ContentOrigin& origin) {
        const auto naming = std::make_shared<MemberNaming>(origin.name);
        return {[this, &origin, naming](const std::string& member, ByteSource& content) {
                    walk(content, (*naming)(member), extraction::formatName(origin.format), origin.depth + 1);
                },
                [this, &origin, naming](const std::string& member, const std::string& reason) {
                    fail((*naming)(member), extraction::formatName(origin.format), origin.depth + 1, reason);
                }};
    }

    // An archive read as it arrives: its members are walked as its reader
    // reaches them, and its own bytes are digested on the way.
    void streamArchive(ByteSource& source, const std::vector<unsigned char>& head, ContentOrigin origin) {
        if (origin.depth >= settings_.limits.maxDepth) {
            streamBytes(source, head, origin, tooDeep());
            return;
        }
        const std::unique_ptr<ContentSink> sink = open_(origin);
        TeeSource tee(head, source, *sink);
        const Members members = membersOf(origin);
        std::string note = extraction::readMembers(origin.format, tee, budget_, members.visit, members.fail);
        // What the archive reader left unread still belongs to the content's
        // digest.
        std::vector<unsigned char> buffer(kReadBytes);
        for (;;) {
            const long got = tee.read(buffer.data(), buffer.size());
            if (got < 0) {
                sink->end({tee.error(), std::string()});
                return;
            }
            if (got == 0) {
                break;
            }
        }
        sink->end(ending({std::string(), note}));
    }

    // A content read whole: a document whose text is extracted, or a
    // container whose members need it all (a zip's directory is at its end).
    void whole(const std::vector<unsigned char>& content, ContentOrigin origin) {
        origin.format = extraction::byMembers(origin.format, content.data(), content.size());
        const std::unique_ptr<ContentSink> sink = open_(origin);
        sink->bytes(content.data(), content.size());
        std::string note;
        if (extraction::hasText(origin.format)) {
            extraction::Extracted extracted = extract(content, origin);
            note = extracted.error;
            if (extracted.truncated && note.empty()) {
                note = "text cut short at the limit of " + sizeShown(settings_.limits.maxTextBytes);
            }
            sink->text(extracted.text.data(), extracted.text.size());
        } else if (origin.depth >= settings_.limits.maxDepth) {
            note = tooDeep();
        } else {
            extraction::MemorySource source(content.data(), content.size());
            const Members members = membersOf(origin);
            note = extraction::readMembers(origin.format, source, budget_, members.visit, members.fail);
        }
        sink->end(ending({std::string(), note}));
    }

    extraction::Extracted extract(const std::vector<unsigned char>& content, const ContentOrigin& origin) {
        if (origin.depth >= settings_.limits.maxDepth) {
            // Its own text still counts; its members are not opened. A
            // package (an Office file) says so only when it embeds one.
            bool left = extraction::hasMembers(origin.format);
            extraction::Extracted text = extraction::extractText(
                origin.format, content.data(), content.size(), budget_,
                [&left](const std::string&, ByteSource&) { left = true; },
                [&left](const std::string&, const std::string&) { left = true; });
            if (text.error.empty() && left) {
                text.error = tooDeep();
            }
            return text;
        }
        const Members members = membersOf(origin);
        return extraction::extractText(origin.format, content.data(), content.size(), budget_, members.visit,
                                       members.fail);
    }

    const ExtractionSettings& settings_;
    const SinkFactory& open_;
    extraction::Budget budget_;
    TailReader inputTail_;
    const BoundedInput* input_ = nullptr;
};

}  // namespace

void walkInput(const std::string& input, const ExtractionSettings& settings, const SinkFactory& open) {
    InputStream stream(input);
    if (!stream.error().empty()) {
        open(ContentOrigin{input, Format::Plain, std::string(), 0})->end({stream.error(), std::string()});
        return;
    }
    const TailReader tail = [&input](std::size_t want, std::vector<unsigned char>& bytes, uint64_t& size) {
        return fileTail(input, want, bytes, size);
    };
    StreamSource source(stream);
    Walker(settings, open, tail).walkInput(source, &stream, input);
}

void walkContent(const std::string& name, const unsigned char* data, std::size_t length,
                 const ExtractionSettings& settings, const SinkFactory& open) {
    extraction::MemorySource source(data, length);
    const TailReader tail = [data, length](std::size_t want, std::vector<unsigned char>& bytes, uint64_t& size) {
        const std::size_t n = std::min(length, want);
        bytes.assign(data + length - n, data + length);
        size = length;
        return true;
    };
    Walker(settings, open, tail).walkInput(source, nullptr, name);
}

}  // namespace docindex::pipeline
