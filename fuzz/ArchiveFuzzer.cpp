// The archive reader on any bytes, as each of its formats, under tight
// limits, from a source that hands its bytes out in pieces as a pipe does:
// it never faults, hands out only safe member names, stops at the member
// and expansion limits, and a member's content stops once it has failed.
//
// Input: the archive, then a byte seeding the piece sizes (for a zip, an
// odd one holds it whole, so that it is read by its directory at its end),
// then a byte choosing the format (FuzzedDataProvider takes integers from
// the end). The look for a zip's directory at the end of any content runs
// on every input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "extraction/Formats.h"

namespace {

using docindex::extraction::Budget;
using docindex::extraction::ByteSource;
using docindex::extraction::Format;
using docindex::extraction::Limits;

using fuzzsupport::check;

// Pieces of 1 to 700 bytes, small ones often.
class PieceSource : public ByteSource {
public:
    PieceSource(const std::vector<uint8_t>& bytes, uint64_t seed) : bytes_(bytes), state_(seed) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t left = bytes_.size() - at_;
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        const std::size_t longest = (state_ >> 60) < 4 ? 3 : 700;
        const std::size_t n = std::min({capacity, left, 1 + static_cast<std::size_t>((state_ >> 33) % longest)});
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + at_, n);
        }
        at_ += n;
        return static_cast<long>(n);
    }
    std::string error() const override { return std::string(); }

private:
    const std::vector<uint8_t>& bytes_;
    std::size_t at_ = 0;
    uint64_t state_;
};

bool safeName(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const Format kFormats[] = {Format::named("zip"), Format::named("tar"), Format::named("7z"),
                                      Format::named("compressed")};
    const Format format = kFormats[input.ConsumeIntegralInRange<int>(0, 3)];
    const uint64_t seed = input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> archive = input.ConsumeRemainingBytes<uint8_t>();

    Limits limits;
    limits.maxExpandedBytes = 4 << 20;
    limits.maxMembers = 64;
    limits.maxDocumentBytes = 1 << 20;
    limits.maxTime = std::chrono::seconds(10);
    Budget budget(limits);
    PieceSource pieces(archive, seed);
    docindex::extraction::MemorySource held(archive.data(), archive.size());
    ByteSource& source = format == Format::named("zip") && (seed & 1) != 0 ? static_cast<ByteSource&>(held) : pieces;
    const std::size_t tail = std::min(archive.size(), docindex::extraction::kZipTrailerBytes);
    static_cast<void>(docindex::extraction::mayEndAsZip(archive.data(), archive.size()));
    static_cast<void>(docindex::extraction::endsAsZip(archive.data() + archive.size() - tail, tail, archive.size()));
    uint64_t members = 0;
    const std::string reason = docindex::extraction::readMembers(
        format, source, budget,
        [&](const std::string& name, ByteSource& content) {
            check(safeName(name), "a member's name stays inside the archive");
            ++members;
            // The first members are read in full, later ones only in part:
            // what a visitor leaves is skipped.
            const std::size_t upTo = members % 3 == 0 ? 100 : SIZE_MAX;
            std::size_t read = 0;
            unsigned char buffer[4096];
            for (;;) {
                const long got = content.read(buffer, sizeof buffer);
                if (got < 0) {
                    check(!content.error().empty(), "a failed read says why");
                    check(content.read(buffer, sizeof buffer) == -1, "a failed member stays failed");
                    break;
                }
                check(static_cast<std::size_t>(got) <= sizeof buffer, "a read fits its buffer");
                if (got == 0) {
                    check(content.read(buffer, sizeof buffer) == 0, "an ended member stays ended");
                    break;
                }
                read += static_cast<std::size_t>(got);
                if (read >= upTo) {
                    break;
                }
            }
        },
        [&](const std::string&, const std::string& why) { check(!why.empty(), "a failed member says why"); });
    check(members <= limits.maxMembers, "no more members than the limit");
    check(budget.expanded <= limits.maxExpandedBytes || !reason.empty(),
          "an archive expanded past the limit says so");
    return 0;
}
