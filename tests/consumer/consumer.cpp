// A C++ program built against an installed VelbrinDynLib through its CMake
// package: the C++-only part of the header (a digest the caller computed, as
// a std::vector) and a partial match fed in chunks.
//
// Usage: consumer_cpp INDEX FILE MD5   (MD5: 32 hex digits, the digest of the
// file's text as UTF-16BE; INDEX built with --normalize none)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VelbrinDynLib.h"

namespace {

std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INDEX FILE MD5\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> text(bytes.begin(), bytes.end());  // ASCII: one code unit per byte
    const std::vector<unsigned char> digest = fromHex(argv[3]);
    if (text.size() < 8 || digest.size() != 16) {
        std::fprintf(stderr, "a text and a 16-byte digest are needed\n");
        return 2;
    }

    int32_t status = DOCINDEX_STATUS_INTERNAL_ERROR;
    DocIndexImpl* index = CreateDocIndexImpl(1 << 20, argv[1], &status);
    if (index == nullptr) {
        std::fprintf(stderr, "%s: not loaded (status %d)\n", argv[1], static_cast<int>(status));
        return 2;
    }

    uint32_t exactDocument = 0;
    if (DocumentConditionViolation* exact = findDocMatchesByMD5(index, &digest)) {
        exactDocument = exact->matches[0].documentNumber;
        std::printf("exact by digest: document %u\n", static_cast<unsigned>(exactDocument));
        DestroyDocumentConditionViolation_C(exact);
    }

    // The middle half in two chunks, each longer than any window.
    const uint32_t begin = static_cast<uint32_t>(text.size() / 4);
    const uint32_t half = static_cast<uint32_t>(text.size() / 2);
    bool found = false;
    if (PartialMatchState* state = initializePartialDocMatches(index, 20, half)) {
        updatePartialDocMatches(state, text.data() + begin, half / 2);
        updatePartialDocMatches(state, text.data() + begin + half / 2, half - half / 2);
        if (DocumentConditionViolation* partial = finalizePartialDocMatches(state)) {
            for (int32_t i = 0; i < partial->count; ++i) {
                std::printf("partial, streamed: document %u, %u%%\n",
                            static_cast<unsigned>(partial->matches[i].documentNumber),
                            static_cast<unsigned>(partial->matches[i].score));
                found = found || (exactDocument != 0 && partial->matches[i].documentNumber == exactDocument);
            }
            DestroyDocumentConditionViolation_C(partial);
        }
        disposeState(state);
    }
    DestroyDocIndexImpl(&index);
    if (!found) {
        std::fprintf(stderr, "%s: the digest and the middle half were not both found in %s\n", argv[2], argv[1]);
        return 1;
    }
    return 0;
}
