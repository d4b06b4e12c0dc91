/*
 * Decides what a match run reads and hands it over as one input source. matchInputs first refuses
 * combinations that would use standard input twice, then joins the named inputs with a callback
 * that draws further names from a NameList. NameList reads its list piece by piece through a fixed
 * buffer: next() cuts names out of it and calls fill() when no whole name is left. Trouble while
 * opening the list throws, but trouble found later comes back as an input with an error set, so
 * the names before it are still delivered.
 */
#include "MatchInputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/InputFiles.h"
#include "base/OutputSteps.h"
#include "catalog/Manifest.h"

namespace docindex::cli {

namespace {

// No path the system opens is longer.
constexpr std::size_t kLongestName = 4096;
// Must stay larger than kLongestName. next() asks for more only while it holds at most 4096 bytes,
// so at least 61440 are free; with no room left, read() would return 0 and pass for the end of the
// list.
constexpr std::size_t kListBuffer = std::size_t{1} << 16;

// Used twice: thrown when "-" is named on the command line, and set as the error of a "-" found in
// the list itself.
const char* const kListIsStandardInput =
    "standard input holds the names of the inputs (--files-from -), so it cannot be matched as well";

// Whether the index is read from standard input (a pipe named as
// /dev/stdin): nothing is left there for names or a content. A regular file
// on standard input can be read twice, from its start each time.
bool indexOnStandardInput(const std::string& index) {
    // Device and inode together identify a file, so any path that leads to the pipe is recognised.
    // If either call fails the answer is no.
    struct stat named {};
    struct stat in {};
    return ::stat(index.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &in) == 0 && !S_ISREG(in.st_mode) &&
           named.st_dev == in.st_dev && named.st_ino == in.st_ino;
}

}  // namespace

NameList::NameList(const std::string& path, bool nullSeparated)
    : path_(path), separator_(nullSeparated ? '\0' : '\n'), buffer_(new char[kListBuffer]) {
    if (path == pipeline::kStandardInput) {
        fd_ = STDIN_FILENO;
        return;
    }
    // A FIFO is waited for, as a list is read to its end whatever it is.
    do {
        // A signal can interrupt the open, for example while a FIFO waits for its writer, so it is
        // tried again.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw std::runtime_error("cannot read the list of inputs " + path + docindex::reasonFor(errno));
    }
    // Opening a folder for reading succeeds and only read() would fail, so it is refused here,
    // before any matching starts.
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd_);
        // The destructor does not run for a constructor that throws, which is why the descriptor
        // is closed by hand here.
        fd_ = -1;
        throw std::runtime_error("cannot read the list of inputs " + path + ": it is a folder");
    }
}

NameList::~NameList() {
    // Leaves standard input open, as this class did not open it, and skips the -1 of a list that
    // has no descriptor.
    if (fd_ > STDIN_FILENO) {
        ::close(fd_);
    }
}

// Moves what is left to the front and reads more after it. Returns 0, or
// the error of a read that failed; over_ is set once nothing more comes.
int NameList::fill() {
    // The two ranges can overlap, so memmove is needed rather than memcpy.
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, kListBuffer - end_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An error ends the list as its end does, so a failing descriptor is not read again. A
        // short read is no end: next() searches what came and asks again.
        if (got <= 0) {
            over_ = true;
            return got == 0 ? 0 : errno;
        }
        end_ += static_cast<std::size_t>(got);
        return 0;
    }
}

// Tries the held bytes first: a whole name is returned or skipped, and only without one is more
// read. A true result can carry an error in place of a name, so callers must look at listed.error.
bool NameList::next(pipeline::ScanInput& listed) {
    listed = pipeline::ScanInput();
    for (;;) {
        const char* begin = buffer_.get() + start_;
        const std::size_t held = end_ - start_;
        const char* at = static_cast<const char*>(std::memchr(begin, separator_, held));
        if (at == nullptr && over_ && held > 0) {
            // The last name needs no separator after it.
            at = begin + held;
        }
        if (at != nullptr) {
            std::string name(begin, at);
            // The 1 steps over the separator. A last name has none, so the sum is capped: with
            // start_ 10, end_ 15 and a name of 5 bytes, 16 becomes 15.
            start_ = std::min(end_, start_ + name.size() + 1);
            if (name.empty()) {
                continue;
            }
            if (name.size() > kLongestName) {
                break;
            }
            // Can only happen with newline as separator. The bad name is already consumed, so the
            // next call goes on with the line after it.
            if (name.find('\0') != std::string::npos) {
                listed.name = path_;
                listed.error =
                    "a name in the list holds a NUL byte; for names separated by NUL bytes (as find "
                    "-print0 writes them), give -0";
                return true;
            }
            listed.name = std::move(name);
            return true;
        }
        if (over_) {
            return false;
        }
        // No separator within more than 4096 bytes: whatever follows, the name is too long. At
        // exactly 4096 one more read is allowed, since the separator may come next.
        if (held > kLongestName) {
            break;
        }
        // A name cut off by the failed read is dropped; otherwise the next call would return it as
        // the last name.
        if (const int error = fill()) {
            start_ = end_ = 0;
            listed.name = path_;
            listed.error = "cannot read the list of inputs on" + docindex::reasonFor(error);
            return true;
        }
    }
    // What follows is no list of names: it is read no further.
    over_ = true;
    // With the buffer emptied and over_ set, the next call returns false instead of giving the
    // rest as a name.
    start_ = end_ = 0;
    listed.name = path_;
    listed.error = "a name in the list is longer than " + std::to_string(kLongestName) +
                   " bytes, which no path is; the list is read no further";
    return true;
}

// The checks on standard input come before the list is opened, so a refused combination reads
// nothing from it.
std::unique_ptr<pipeline::InputSource> matchInputs(const MatchOptions& options) {
    std::vector<std::string> named = options.inputs;
    if (named.empty() && options.filesFrom.empty()) {
        named.emplace_back(pipeline::kStandardInput);
    }
    const bool listOnStandardInput = options.filesFrom == pipeline::kStandardInput;
    const bool contentOnStandardInput = std::find(named.begin(), named.end(), pipeline::kStandardInput) != named.end();
    if (listOnStandardInput && contentOnStandardInput) {
        throw std::runtime_error(kListIsStandardInput);
    }
    if ((listOnStandardInput || contentOnStandardInput) && indexOnStandardInput(options.index)) {
        throw std::runtime_error("standard input holds the index " + options.index + ", so it cannot give " +
                                 (listOnStandardInput ? "the names of the inputs" : "a content to match") +
                                 " as well: name the inputs");
    }
    pipeline::WalkedInputs::Names more;
    if (!options.filesFrom.empty()) {
        // A NameList cannot be copied, so the callback shares it; the list stays open as long as
        // the callback or a copy of it lives.
        const auto list = std::make_shared<NameList>(options.filesFrom, options.nullSeparated);
        more = [list, listOnStandardInput](pipeline::ScanInput& listed) {
            if (!list->next(listed)) {
                return false;
            }
            // The entry keeps its name and gets an error, so one "-" in the list does not stop the
            // names after it.
            if (listOnStandardInput && listed.error.empty() && listed.name == pipeline::kStandardInput) {
                listed.error = kListIsStandardInput;
            }
            return true;
        };
    }
    const pipeline::IndexOpenOptions& open = options.settings.open;
    // In order: no path when the manifest is turned off, then the one given, then the default
    // beside the index.
    const std::string manifest = open.withoutManifest     ? std::string()
                                 : !open.manifest.empty() ? open.manifest
                                                          : pipeline::manifestPathFor(options.index);
    return std::make_unique<pipeline::WalkedInputs>(std::move(named), std::move(more),
                                                    pipeline::OwnFiles(options.index, manifest, "the index matched"));
}

}  // namespace docindex::cli
