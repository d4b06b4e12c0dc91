/*
 * Checks how an index handle is created and destroyed through the C interface, from a file path
 * and from a stream. Short byte strings, one valid and the others damaged or of another version,
 * are opened both ways and must give the same status. Destroying works through the address of the
 * caller's variable and leaves it null, so a failed open or a repeated destroy needs no special
 * handling. The last test queries an index that holds no documents.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "VelbrinDynLib.h"
#include "support/IndexBytes.h"

using testsupport::fromHex;
using testsupport::TempFile;

namespace {

// A complete 32-byte header with nothing after it: version 62053 (F2 65), N = 8, twelve zero
// bytes, no documents, capacity 0 and T = 100 (0x64).
const char* const kEmptyIndex =
    "00 00 F2 65 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 64";

TEST(Lifecycle, StatusOfEachOutcome) {
    struct Case {
        std::string bytes;
        int32_t status;
    };
    // The third case ends after 6 bytes, inside the window length. The fourth is padded to the
    // full 32 bytes, so its version, 62055 (F2 67), is what gets it refused and not its length.
    const Case cases[] = {
        {fromHex(kEmptyIndex), DOCINDEX_STATUS_OK},
        {"", DOCINDEX_STATUS_IO_ERROR},
        {fromHex("00 00 F2 65 00 00"), DOCINDEX_STATUS_IO_ERROR},
        {fromHex("00 00 F2 67") + std::string(28, '\0'), DOCINDEX_STATUS_WRONG_VERSION},
    };
    for (const auto& c : cases) {
        TempFile file(c.bytes);
        int32_t status = 99;
        DocIndexImpl* handle = CreateDocIndexImpl(0, file.path().c_str(), &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(handle != nullptr, c.status == DOCINDEX_STATUS_OK);
        DestroyDocIndexImpl(&handle);
        EXPECT_EQ(handle, nullptr);

        std::istringstream stream(c.bytes);
        // Reset, or the status left by the path call could pass for the stream's.
        status = 99;
        handle = CreateDocIndexImplFromStream(0, &stream, &status);
        EXPECT_EQ(status, c.status);
        DestroyDocIndexImpl(&handle);

        // Without a status pointer the outcome is the same and nothing is written.
        handle = CreateDocIndexImpl(0, file.path().c_str(), nullptr);
        EXPECT_EQ(handle != nullptr, c.status == DOCINDEX_STATUS_OK);
        DestroyDocIndexImpl(&handle);
    }
}

TEST(Lifecycle, NoIndexToReadIsAnIoError) {
    struct Case {
        const char* what;
        DocIndexImpl* (*create)(int32_t* status);
    };
    const Case cases[] = {
        {"missing file", [](int32_t* status) { return CreateDocIndexImpl(0, "/nonexistent/profile.idx", status); }},
        {"NULL path", [](int32_t* status) { return CreateDocIndexImpl(0, nullptr, status); }},
        {"NULL stream", [](int32_t* status) { return CreateDocIndexImplFromStream(0, nullptr, status); }},
    };
    for (const Case& c : cases) {
        int32_t status = 99;
        EXPECT_EQ(c.create(&status), nullptr) << c.what;
        EXPECT_EQ(status, DOCINDEX_STATUS_IO_ERROR) << c.what;
        // Without a status pointer there is nothing to write to, and still no handle.
        EXPECT_EQ(c.create(nullptr), nullptr) << c.what;
    }
}

TEST(Lifecycle, DestroyTwiceThroughTheSameVariable) {
    std::istringstream stream(fromHex(kEmptyIndex));
    DocIndexImpl* handle = CreateDocIndexImplFromStream(-1, &stream, nullptr);
    ASSERT_NE(handle, nullptr);
    DestroyDocIndexImpl(&handle);
    EXPECT_EQ(handle, nullptr);
    DestroyDocIndexImpl(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(Lifecycle, EmptyIndexAnswersNothing) {
    std::istringstream stream(fromHex(kEmptyIndex));
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(isProfileExactMatchOnly(handle));
    EXPECT_FALSE(doesContentSizeExist(handle, 0));
    EXPECT_FALSE(doesContentSizeExist(handle, 5));
    // Nine units with N = 8 make two windows, so the null result below comes from the empty index
    // and not from a text too short to match.
    const uint16_t text[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    EXPECT_EQ(findPartialDocMatches(handle, text, 9, 0), nullptr);
    EXPECT_EQ(findBinaryDocMatches(handle, reinterpret_cast<const unsigned char*>("abc"), 3), nullptr);
    DestroyDocIndexImpl(&handle);
}

}  // namespace
