// Loading from a stream that cannot tell its length (a pipe, a socket, any
// std::istream without seek): the same bytes must load to the same answers,
// or fail with the same status and message, as from a seekable stream, and a
// header's counts alone must size nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "index/IndexReader.h"
#include "index/IndexStatistics.h"
#include "interface/Errors.h"
#include "support/IndexBytes.h"
#include "writer/IndexWriter.h"

namespace {

using testsupport::appendWord;

// A stream buffer that cannot seek and hands its bytes out in pieces of
// varying length (1 to 64 bytes), the way a pipe delivers what has arrived.
class PipeBuffer : public std::streambuf {
public:
    PipeBuffer(std::string bytes, uint32_t seed) : bytes_(std::move(bytes)), rng_(seed) {}

protected:
    int_type underflow() override {
        if (position_ >= bytes_.size()) {
            return traits_type::eof();
        }
        const std::size_t piece = std::min<std::size_t>(bytes_.size() - position_, 1 + rng_() % 64);
        char* begin = &bytes_[position_];
        setg(begin, begin, begin + piece);
        position_ += piece;
        return traits_type::to_int_type(*begin);
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    std::mt19937 rng_;
};

enum class Source { Seekable, Pipe };

// Everything a caller can learn from loading `bytes`: the status, the message
// of the failure (or "loaded"), and on success the answers to a fixed set of
// queries, one line each.
struct Outcome {
    int32_t status = 0;
    std::string message;
    std::vector<std::string> answers;
};

std::string describe(DocumentConditionViolation* record) {
    if (record == nullptr) {
        return "none";
    }
    std::vector<std::array<uint32_t, 3>> entries;
    for (int32_t i = 0; i < record->count; ++i) {
        const DocumentMatch& m = record->matches[i];
        entries.push_back({m.score, m.documentNumber, m.exact});
    }
    DestroyDocumentConditionViolation_C(record);
    // The order among equal scores is not part of the contract.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) {
        out += std::to_string(e[1]) + ":" + std::to_string(e[0]) + (e[2] ? "x " : " ");
    }
    return out;
}

struct Probes {
    std::vector<std::vector<uint16_t>> texts;
    std::vector<std::string> binaries;
    std::vector<int32_t> sizes;
};

std::vector<std::string> answersOf(DocIndexImpl* handle, const Probes& probes) {
    std::vector<std::string> answers;
    const docindex::IndexStatistics s = docindex::statisticsOf(*handle);
    answers.push_back("statistics " + std::to_string(s.version) + " " + std::to_string(s.windowLength) + " " +
                      std::to_string(s.selectionThreshold) + " " + std::to_string(s.documents) + " " +
                      std::to_string(s.distinctFingerprints) + " " + std::to_string(s.fingerprintEntries) + " " +
                      std::to_string(s.fingerprintCapacity));
    answers.push_back(std::string("exact only ") + (isProfileExactMatchOnly(handle) ? "yes" : "no"));
    for (const int32_t size : probes.sizes) {
        answers.push_back("size " + std::to_string(size) + (doesContentSizeExist(handle, size) ? " yes" : " no"));
    }
    for (const std::string& content : probes.binaries) {
        answers.push_back("binary " + describe(findBinaryDocMatches(
                                          handle, reinterpret_cast<const unsigned char*>(content.data()),
                                          static_cast<uint32_t>(content.size()))));
    }
    for (const auto& text : probes.texts) {
        const auto count = static_cast<uint32_t>(text.size());
        answers.push_back("exact " + describe(findExactDocMatches(handle, text.data(), count)));
        answers.push_back("partial " + describe(findPartialDocMatches(handle, text.data(), count, 0)));
        if (PartialMatchState* state = initializePartialDocMatches(handle, 10, 0)) {
            const uint32_t half = count / 2;
            updatePartialDocMatches(state, text.data(), half);
            updatePartialDocMatches(state, text.data() + half, count - half);
            answers.push_back("streamed " + describe(finalizePartialDocMatches(state)));
            disposeState(state);
        }
    }
    return answers;
}

Outcome load(const std::string& bytes, Source source, const Probes& probes, uint32_t seed = 1) {
    // The message from the handle's constructor, the status from the C export.
    auto withStream = [&](auto&& use) {
        if (source == Source::Seekable) {
            std::istringstream stream(bytes);
            return use(stream);
        }
        PipeBuffer buffer(bytes, seed);
        std::istream stream(&buffer);
        return use(stream);
    };
    Outcome outcome;
    outcome.message = withStream([](std::istream& stream) -> std::string {
        try {
            DocIndexImpl handle(0, &stream);
        } catch (const docindex::IOException& e) {
            return std::string("IOException: ") + e.what();
        } catch (const docindex::WrongVersionException& e) {
            return std::string("WrongVersionException: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "loaded";
    });
    outcome.status = withStream([&](std::istream& stream) {
        int32_t status = 99;
        testsupport::Handle handle(CreateDocIndexImplFromStream(0, &stream, &status));
        if (handle) {
            outcome.answers = answersOf(handle.get(), probes);
        }
        return status;
    });
    return outcome;
}

void expectSameOutcome(const std::string& bytes, const Probes& probes, const std::string& what) {
    const Outcome seekable = load(bytes, Source::Seekable, probes);
    const Outcome pipe = load(bytes, Source::Pipe, probes, static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(pipe.status, seekable.status) << what;
    EXPECT_EQ(pipe.message, seekable.message) << what;
    EXPECT_EQ(pipe.answers, seekable.answers) << what;
}

TEST(UnknownLength, ThePipeBufferCannotTellItsLength) {
    PipeBuffer buffer("0123456789", 3);
    std::istream stream(&buffer);
    EXPECT_EQ(docindex::measureBytesLeft(stream), docindex::kUnknownLength);
    std::string all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "0123456789");
}

// A random profile written by the index writer, and texts that hit it.
struct Generated {
    std::string bytes;
    Probes probes;
    // Where each record starts in `bytes`, and where the last one ends.
    std::vector<std::size_t> recordStarts;
};

std::vector<uint16_t> randomText(std::mt19937& rng, std::size_t length) {
    std::vector<uint16_t> text(length);
    for (auto& unit : text) {
        unit = static_cast<uint16_t>('a' + rng() % 6);
    }
    return text;
}

Generated generate(uint32_t seed) {
    std::mt19937 rng(seed);
    docindex::IndexSettings settings;
    settings.windowLength = static_cast<uint16_t>(1 + rng() % 12);
    // Short windows over six letters hash into a narrow range; one in three
    // profiles fingerprints every window.
    settings.selectionThreshold = rng() % 3 == 0 ? 0x7FFFFFFF : static_cast<int32_t>(rng() % 40000000);
    if (rng() % 2 == 0) {
        std::array<unsigned char, docindex::kSaltLength> salt{};
        for (auto& b : salt) {
            b = static_cast<unsigned char>(rng());
        }
        settings.salt = salt;
        // A salted fingerprint is spread over the whole range: select about half.
        settings.selectionThreshold = static_cast<int32_t>(rng() % 0x7FFFFFFF);
    }
    settings.partialMatching = rng() % 5 != 0;
    settings.maxFingerprintsPerDocument = rng() % 3 == 0 ? 1 + rng() % 20 : 255;
    docindex::IndexWriter writer(settings);

    Generated generated;
    const uint32_t documents = rng() % 14;
    for (uint32_t d = 0; d < documents; ++d) {
        // Numbers repeat now and then: a later record replaces an earlier one's count and digest.
        const uint32_t number = rng() % 8 == 0 ? 1 : 1 + rng() % 40;
        switch (rng() % 4) {
            case 0: {
                std::string content(rng() % 100, '\0');
                for (auto& c : content) {
                    c = static_cast<char>(rng());
                }
                writer.addBinary(number, reinterpret_cast<const unsigned char*>(content.data()), content.size());
                generated.probes.binaries.push_back(content);
                break;
            }
            case 1: {
                // Fingerprints the caller made, with repeats, so a document holds one several times.
                docindex::WrittenDocument document;
                document.documentNumber = number;
                document.contentSize = rng() % 50;
                for (auto& b : document.digest) {
                    b = static_cast<unsigned char>(rng());
                }
                for (uint32_t k = rng() % 30; k > 0; --k) {
                    document.fingerprints.push_back(static_cast<int32_t>(rng() % 16));
                }
                writer.addDocument(document);
                break;
            }
            default: {
                const std::vector<uint16_t> text = randomText(rng, rng() % 300);
                writer.addText(number, static_cast<uint32_t>(2 * text.size()), text.data(), text.size());
                generated.probes.texts.push_back(text);
                break;
            }
        }
    }
    // Texts made of pieces of the documents, and one unrelated text.
    for (int q = 0; q < 3; ++q) {
        std::vector<uint16_t> text;
        for (const auto& doc : generated.probes.texts) {
            if (rng() % 2 == 0 && !doc.empty()) {
                const std::size_t from = rng() % doc.size();
                text.insert(text.end(), doc.begin() + static_cast<std::ptrdiff_t>(from), doc.end());
            }
        }
        generated.probes.texts.push_back(text);
    }
    generated.probes.texts.push_back(randomText(rng, 200));
    for (const auto& document : writer.documents()) {
        generated.probes.sizes.push_back(static_cast<int32_t>(document.contentSize));
    }
    generated.probes.sizes.push_back(0);
    generated.probes.sizes.push_back(12345);

    std::ostringstream out;
    writer.write(out);
    generated.bytes = out.str();
    std::size_t at = 8 * docindex::kWordLength + (settings.salt ? docindex::kSaltLength : 0);
    for (const auto& document : writer.documents()) {
        generated.recordStarts.push_back(at);
        at += docindex::kMinimumRecordLength + docindex::kWordLength * document.fingerprints.size();
    }
    generated.recordStarts.push_back(at);
    EXPECT_EQ(at, generated.bytes.size());
    return generated;
}

TEST(UnknownLength, ValidIndexesLoadToTheSameAnswers) {
    int matching = 0;
    for (uint32_t seed = 0; seed < 150; ++seed) {
        const Generated g = generate(seed);
        const Outcome seekable = load(g.bytes, Source::Seekable, g.probes);
        ASSERT_EQ(seekable.message, "loaded") << "seed " << seed;
        expectSameOutcome(g.bytes, g.probes, "seed " + std::to_string(seed));
        // Bytes behind the last record are not the index's, and are left unread.
        expectSameOutcome(g.bytes + std::string(1 + seed % 90, '\x7F'), g.probes,
                          "trailing, seed " + std::to_string(seed));
        matching += std::any_of(seekable.answers.begin(), seekable.answers.end(), [](const std::string& a) {
            return a.rfind("partial ", 0) == 0 && a != "partial none";
        });
    }
    // The comparison is only worth something if the texts do match.
    EXPECT_GT(matching, 75);
}

// Both kinds of stream size the tables for the bytes that hold the records, so
// a valid index takes the same memory either way.
TEST(UnknownLength, ValidIndexesTakeTheSameMemory) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const Generated g = generate(seed);
        std::istringstream seekable(g.bytes);
        PipeBuffer buffer(g.bytes, seed);
        std::istream pipe(&buffer);
        const DocIndexImpl fromSeekable(0, &seekable);
        const DocIndexImpl fromPipe(0, &pipe);
        EXPECT_EQ(docindex::statisticsOf(fromPipe).memoryBytes, docindex::statisticsOf(fromSeekable).memoryBytes)
            << "seed " << seed;
    }
}

// A stream of unknown length starts counting fingerprints in a small map and
// doubles it as they arrive; thousands of distinct ones make it grow several
// times before the tables are sized.
TEST(UnknownLength, ManyDistinctFingerprintsLoadAlike) {
    for (const bool salted : {false, true}) {
        std::mt19937 rng(salted ? 5 : 6);
        docindex::IndexSettings settings;
        settings.windowLength = 8;
        settings.selectionThreshold = 0x7FFFFFFF;
        settings.maxFingerprintsPerDocument = 100000;
        if (salted) {
            settings.salt = std::array<unsigned char, docindex::kSaltLength>{};
        }
        docindex::IndexWriter writer(settings);
        Probes probes;
        for (uint32_t d = 1; d <= 6; ++d) {
            std::vector<uint16_t> text(1500);
            for (auto& unit : text) {
                unit = static_cast<uint16_t>('a' + rng() % 26);
            }
            writer.addText(d, static_cast<uint32_t>(2 * text.size()), text.data(), text.size());
            probes.texts.push_back(text);
        }
        ASSERT_GT(writer.fingerprintCapacity(), 8000u);
        std::ostringstream out;
        writer.write(out);
        expectSameOutcome(out.str(), probes, salted ? "salted" : "unsalted");
        EXPECT_EQ(load(out.str(), Source::Pipe, probes).message, "loaded");
    }
}

TEST(UnknownLength, TruncationsFailAlike) {
    for (uint32_t seed = 0; seed < 150; ++seed) {
        const Generated g = generate(seed);
        std::mt19937 rng(seed);
        std::vector<std::size_t> lengths = {0, 3, 4, 31, 32, 33, 64};
        for (const std::size_t start : g.recordStarts) {
            for (const std::size_t near : {start - 1, start, start + 1, start + 36, start + 40, start + 41}) {
                lengths.push_back(near);
            }
        }
        for (int k = 0; k < 20; ++k) {
            lengths.push_back(rng() % (g.bytes.size() + 1));
        }
        for (const std::size_t length : lengths) {
            if (length < g.bytes.size()) {
                expectSameOutcome(g.bytes.substr(0, length), g.probes,
                                  "seed " + std::to_string(seed) + " cut at " + std::to_string(length));
            }
        }
    }
}

TEST(UnknownLength, CorruptionsFailOrLoadAlike) {
    for (uint32_t seed = 0; seed < 150; ++seed) {
        const Generated g = generate(seed);
        std::mt19937 rng(seed + 1000);
        // Word positions that steer the loader: the header's counts and every record's fingerprint count.
        std::vector<std::size_t> countWords = {5 * docindex::kWordLength, 6 * docindex::kWordLength};
        for (std::size_t r = 0; r + 1 < g.recordStarts.size(); ++r) {
            countWords.push_back(g.recordStarts[r] + 9 * docindex::kWordLength);
        }
        const uint32_t values[] = {0, 1, 2, 3, 7, 100, 1000, 100000000, 0x7FFFFFFF, 0xFFFFFFFF};
        for (int k = 0; k < 40; ++k) {
            std::string bytes = g.bytes;
            switch (k % 4) {
                case 0:  // a byte flipped anywhere
                    if (!bytes.empty()) {
                        bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
                    }
                    break;
                case 1:  // a count word set to a telling value
                case 2: {
                    const std::size_t at = countWords[rng() % countWords.size()];
                    if (at + docindex::kWordLength <= bytes.size()) {
                        unsigned char word[docindex::kWordLength];
                        docindex::storeBigEndian32(values[rng() % (sizeof values / sizeof values[0])], word);
                        bytes.replace(at, docindex::kWordLength, reinterpret_cast<const char*>(word),
                                      docindex::kWordLength);
                    }
                    break;
                }
                default:  // the header's document count raised and the input cut short too
                    if (bytes.size() > 24) {
                        const std::size_t at = rng() % 2 == 0 ? 20 : 23;
                        bytes[at] = static_cast<char>(bytes[at] + 1);
                        bytes.resize(bytes.size() - 1 - rng() % 20);
                    }
                    break;
            }
            expectSameOutcome(bytes, g.probes, "seed " + std::to_string(seed) + " corruption " + std::to_string(k));
        }
    }
}

// A generated unsalted header: window length 4, three unused words, T = 2^31 - 1.
std::string header(uint32_t documents, uint32_t capacity) {
    std::string bytes;
    for (const uint32_t word : {docindex::kUnsaltedVersion, 4u, 0u, 0u, 0u, documents, capacity, 0x7FFFFFFFu}) {
        appendWord(bytes, word);
    }
    return bytes;
}

// A generated record: number, content size 5, digest filled with `digestByte`, fingerprints.
std::string record(uint32_t number, unsigned char digestByte, const std::vector<uint32_t>& fingerprints) {
    std::string bytes;
    for (const uint32_t word : {number, 5u, 0u, 0u, 0u}) {
        appendWord(bytes, word);
    }
    bytes.append(docindex::kDigestLength, static_cast<char>(digestByte));
    appendWord(bytes, static_cast<uint32_t>(fingerprints.size()));
    for (const uint32_t f : fingerprints) {
        appendWord(bytes, f);
    }
    return bytes;
}

std::vector<uint32_t> run(uint32_t from, uint32_t count) {
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = from + i;
    }
    return values;
}

// A failure is the first fault met reading the records front to back, with
// one exception kept from the loader's first versions: an input that can tell
// its length refuses at once a header whose records cannot all fit in it.
// Sizing tables for what can follow must never change which fault is reported.
TEST(UnknownLength, TheFirstFaultInFileOrderIsReported) {
    const std::string capacity2 = "IOException: Corrupt document index: more distinct fingerprints than its capacity of 2";
    const std::string capacity100 =
        "IOException: Corrupt document index: more distinct fingerprints than its capacity of 100";
    const std::string capacity5 = "IOException: Corrupt document index: more distinct fingerprints than its capacity of 5";
    const std::string capacity3000 =
        "IOException: Corrupt document index: more distinct fingerprints than its capacity of 3000";
    const std::string readError = "IOException: Error while reading from the stream";
    const std::string hundredDistinct = record(1, 1, run(1, 100));
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
        // Where a seekable input reports otherwise.
        std::string seekable = "";
    };
    const Case cases[] = {
        {"one distinct fingerprint too many in record 1, record 2 cut short",
         header(2, 2) + record(1, 1, {1, 2, 3}) + record(2, 2, {}).substr(0, 10), capacity2, readError},
        {"the same under a header claiming more records than the bytes could hold",
         header(100000000, 2) + record(1, 1, {1, 2, 3}), capacity2, readError},
        {"a valid record 1 under a header claiming more records than the bytes could hold",
         header(100000000, 100000000) + record(1, 1, {1, 2, 3}), readError},
        {"nothing can exceed a capacity larger than the input: the shortfall at once",
         header(100000000, 1000) + record(1, 1, run(1, 100)), readError},
        {"an exact-match-only profile cannot fault but by its shortfall",
         header(100000000, 0) + record(1, 1, run(1, 100)), readError},
        // The bytes that are left could hold 97 fingerprint words beside the
        // second record's fixed part, and record 1 has 100 distinct ones: more
        // than the input could hold, but not more than the capacity.
        {"more distinct fingerprints than the input could hold, then cut short",
         header(2, 100) + hundredDistinct + record(2, 2, {}).substr(0, 30), readError},
        {"more distinct fingerprints than the input could hold, then more than the capacity",
         header(3, 100) + hundredDistinct + record(2, 2, {500}) + record(3, 3, {}).substr(0, 8), capacity100},
        {"a record cut short holding more distinct fingerprints than the capacity: a record counts once whole",
         header(1, 5) + record(1, 1, run(1, 40)).substr(0, 40 + 4 * 10), readError},
        {"the capacity exceeded by a record that is whole", header(2, 5) + record(1, 1, run(1, 6)), capacity5,
         readError},
        {"the same with both records there", header(2, 5) + record(1, 1, run(1, 6)) + record(2, 2, {}), capacity5},
        {"a pipe's counting map grown twice, then one distinct fingerprint more than the capacity",
         header(2, 3000) + record(1, 1, run(1, 2000)) + record(2, 2, run(2001, 1001)), capacity3000},
        {"a record cut short before a later fault could be met",
         header(2, 2) + record(1, 1, {1, 2}) + record(2, 2, {3, 4}).substr(0, 44), readError},
    };
    for (const Case& c : cases) {
        for (const Source source : {Source::Seekable, Source::Pipe}) {
            const Outcome outcome = load(c.bytes, source, Probes{});
            const std::string& expected = source == Source::Seekable && !c.seekable.empty() ? c.seekable : c.expected;
            EXPECT_EQ(outcome.message, expected) << c.what << (source == Source::Pipe ? " (pipe)" : " (seekable)");
            EXPECT_EQ(outcome.status, DOCINDEX_STATUS_IO_ERROR) << c.what;
        }
    }
}

// An 84-byte stream that claims 100,000,000 documents and as many distinct
// fingerprints, and holds one record: it must fail as a short read without
// first asking for tables sized from those counts (several GiB).
TEST(UnknownLength, AHeaderAloneSizesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address-space limit cannot coexist with a sanitizer's shadow memory";
#else
    const std::string claim = header(100000000, 100000000) + record(1, 1, {1, 2, 3});
    ASSERT_EQ(claim.size(), 84u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        int code = 0;
        for (const bool salted : {false, true}) {
            std::string bytes = claim;
            if (salted) {
                bytes[3] = static_cast<char>(docindex::kSaltedVersion & 0xFF);
                bytes.insert(32, std::string(docindex::kSaltLength, 's'));
            }
            PipeBuffer buffer(bytes, 7);
            std::istream stream(&buffer);
            int32_t status = 99;
            DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, &status);
            if (handle != nullptr || status != DOCINDEX_STATUS_IO_ERROR) code |= salted ? 2 : 1;
            DestroyDocIndexImpl(&handle);
            PipeBuffer again(bytes, 7);
            std::istream messageStream(&again);
            try {
                DocIndexImpl failing(0, &messageStream);
                code |= 4;
            } catch (const docindex::IOException& e) {
                if (std::string(e.what()) != docindex::kReadErrorMessage) code |= 8;
            } catch (...) {
                code |= 16;
            }
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the loader was killed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
