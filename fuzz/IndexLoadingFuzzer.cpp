// Any byte string as an index, read from a seekable stream and from a stream
// that cannot tell its length: loading must fail cleanly or give a handle
// that answers every query without fault, and both streams must give the
// same status, the same message and the same answers (but where a seekable
// input refuses at once a header whose records cannot fit in it: the pipe
// reports the first fault it meets, which may come before the shortfall). A header's counts
// alone must size nothing: an allocation beyond what the input could fill
// trips libFuzzer's malloc limit.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "interface/Errors.h"

namespace {

using fuzzsupport::check;
using fuzzsupport::Entry;
using fuzzsupport::PipeBuffer;
using fuzzsupport::take;

// Every answer a handle gives to queries made from the input itself: its
// tail may hold a fingerprinted window, its words content sizes, its
// 16-byte runs the digests its records carry.
struct Answers {
    bool exactOnly = false;
    std::vector<bool> sizes;
    std::vector<std::vector<Entry>> results;
    bool operator==(const Answers& o) const {
        return exactOnly == o.exactOnly && sizes == o.sizes && results == o.results;
    }
};

Answers ask(DocIndexImpl* handle, const uint8_t* data, size_t size) {
    Answers answers;
    std::vector<uint16_t> text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    }
    const auto count = static_cast<uint32_t>(text.size());
    answers.exactOnly = isProfileExactMatchOnly(handle);
    for (size_t i = 0; i + 4 <= size && i < 1024; i += 4) {
        const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(data[i]) << 24 | data[i + 1] << 16 |
                                                  data[i + 2] << 8 | data[i + 3]);
        answers.sizes.push_back(doesContentSizeExist(handle, word));
    }
    answers.results.push_back(take(findExactDocMatches(handle, text.data(), count)));
    answers.results.push_back(take(findBinaryDocMatches(handle, data, static_cast<uint32_t>(size))));
    for (size_t i = 0; i + 16 <= size && i < 1024; i += 4) {
        const std::vector<unsigned char> digest(data + i, data + i + 16);
        answers.results.push_back(take(findDocMatchesByMD5(handle, &digest)));
    }
    for (const int32_t threshold : {0, 50, 100}) {
        answers.results.push_back(take(findPartialDocMatches(handle, text.data(), count, threshold)));
    }
    if (PartialMatchState* state = initializePartialDocMatches(handle, 0, 0)) {
        const uint32_t half = count / 2;
        updatePartialDocMatches(state, text.data(), half);
        answers.results.push_back(take(finalizePartialDocMatches(state)));
        updatePartialDocMatches(state, text.data() + half, count - half);
        answers.results.push_back(take(finalizePartialDocMatches(state)));
        disposeState(state);
    }
    return answers;
}

// The failure's kind and message as the handle's constructor reports it, or "loaded".
template <class Stream>
std::string messageOf(Stream& stream) {
    try {
        DocIndexImpl handle(64, &stream);
    } catch (const docindex::IOException& e) {
        return std::string("IOException: ") + e.what();
    } catch (const docindex::WrongVersionException& e) {
        return std::string("WrongVersionException: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "loaded";
}

// Whether the bytes hold a header that claims more records than could follow it.
bool claimsMoreRecordsThanFit(const std::string& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8 * docindex::kWordLength) {
        return false;
    }
    const uint32_t version = docindex::loadBigEndian32(b);
    const std::size_t headerLength =
        8 * docindex::kWordLength + (version == docindex::kSaltedVersion ? docindex::kSaltLength : 0);
    if (bytes.size() < headerLength) {
        return false;
    }
    const uint64_t documents = docindex::loadBigEndian32(b + 5 * docindex::kWordLength);
    return documents * docindex::kMinimumRecordLength > bytes.size() - headerLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const uint64_t pieces = size * 0x9E3779B97F4A7C15ull;

    std::istringstream seekable(bytes);
    int32_t seekableStatus = 99;
    DocIndexImpl* fromSeekable = CreateDocIndexImplFromStream(64, &seekable, &seekableStatus);
    PipeBuffer buffer(bytes, pieces);
    std::istream pipe(&buffer);
    int32_t pipeStatus = 99;
    DocIndexImpl* fromPipe = CreateDocIndexImplFromStream(64, &pipe, &pipeStatus);

    check(seekableStatus == pipeStatus, "both streams give the same status");
    check((fromSeekable == nullptr) == (seekableStatus != DOCINDEX_STATUS_OK), "a handle comes with status 0");
    check((fromPipe == nullptr) == (pipeStatus != DOCINDEX_STATUS_OK), "a handle comes with status 0");
    if (fromSeekable != nullptr) {
        check(ask(fromSeekable, data, size) == ask(fromPipe, data, size), "both streams give the same answers");
    } else {
        std::istringstream seekableAgain(bytes);
        PipeBuffer bufferAgain(bytes, pieces);
        std::istream pipeAgain(&bufferAgain);
        const std::string seekableMessage = messageOf(seekableAgain);
        const std::string pipeMessage = messageOf(pipeAgain);
        check(seekableMessage == pipeMessage ||
                  (claimsMoreRecordsThanFit(bytes) &&
                   seekableMessage == std::string("IOException: ") + docindex::kReadErrorMessage),
              "both streams fail with the same message");
    }
    DestroyDocIndexImpl(&fromSeekable);
    DestroyDocIndexImpl(&fromPipe);
    return 0;
}
