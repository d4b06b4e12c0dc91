/*
 * Builds the inputs that index tests feed to the library and holds them for as long as a test
 * needs them. Byte strings come from hex text or from words appended one at a time, then go either
 * to a file on disk or straight from memory into the loader. Query text is made separately, as
 * seeded prose or as 16-bit code units.
 */
#include "support/IndexBytes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "index/IndexFormat.h"

namespace testsupport {

std::string fromHex(const std::string& hex) {
    std::string bytes;
    // High digit waiting for its partner, or -1 between bytes. Separators leave it alone, so "F 2"
    // still gives one byte: 15 * 16 + 2 = 242.
    int pending = -1;
    for (const char c : hex) {
        int nibble;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == ',' || c == '|') {
            continue;
        } else {
            throw std::invalid_argument("not a hex digit in fixture");
        }
        if (pending < 0) {
            pending = nibble;
        } else {
            bytes.push_back(static_cast<char>(pending * 16 + nibble));
            pending = -1;
        }
    }
    if (pending >= 0) {
        throw std::invalid_argument("odd number of hex digits in fixture");
    }
    return bytes;
}

void appendWord(std::string& bytes, uint32_t value) {
    unsigned char word[docindex::kWordLength];
    docindex::storeBigEndian32(value, word);
    bytes.append(reinterpret_cast<const char*>(word), sizeof word);
}

TempFile::TempFile(const std::string& bytes, const std::string& suffix) {
    // Process id plus this counter keeps names distinct across concurrent test processes and
    // across threads within one.
    static std::atomic<int> serial{0};
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/velbrin-test-" + std::to_string(getpid()) + "-" +
            std::to_string(serial++) + suffix;
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path_);
    }
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

Handle loadIndex(const std::string& bytes, int32_t binaryLimit) {
    std::istringstream stream(bytes);
    // No status pointer is passed, so a failed load shows only as an empty handle, without its
    // reason.
    return Handle(CreateDocIndexImplFromStream(binaryLimit, &stream, nullptr));
}

std::vector<uint16_t> units(const std::string& ascii) {
    std::vector<uint16_t> result;
    result.reserve(ascii.size());
    // Unsigned, so byte 0x80 becomes 0x0080 rather than sign-extending to 0xFF80.
    for (const unsigned char c : ascii) {
        result.push_back(c);
    }
    return result;
}

std::string prose(unsigned seed, std::size_t length) {
    static const char* const words[] = {"river", "lantern", "copper", "meadow", "orbit",  "velvet",
                                        "ember", "falcon",  "marble", "nutmeg", "tundra", "zephyr"};
    std::mt19937 random(seed);
    std::string text;
    // Length is checked before each word, so the text overshoots by at most 8 bytes: "lantern"
    // plus ".\n" added at length - 1.
    while (text.size() < length) {
        text += words[random() % 12];
        text += random() % 9 == 0 ? ".\n" : " ";
    }
    return text;
}

}  // namespace testsupport
