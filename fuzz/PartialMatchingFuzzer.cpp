// Partial matching against a reference scorer written out naively here: an
// index is made from the input (records whose fingerprints are mostly those
// of the query text's own windows, with repeats, shared documents, repeated
// document numbers and counts of 256 and more), and the one-shot query, the
// streamed query in random chunks (checked after a random chunk as well as at
// the end) and the reference must agree.
//
// The rule the reference follows: every window of N code units whose rolling
// hash (base 31, modulo 2^32, compared as signed) is at most T gives a
// fingerprint, the hash itself or, for a salted index, word H4 of the SHA-1 of
// the salt and the window's units high byte first. A fingerprint's entries in
// the index list, in record order, the number of each record holding it, once
// per time it holds it; a run of one number there is one holding. The k-th
// time the text shows a fingerprint credits every run of at least k entries
// (a document's credits count modulo 256). A document is scored as credits *
// 100 / the low 8 bits of the fingerprint count of its last record, is left
// out when that is 0 or it has no count, and is reported when the score is at
// least the threshold's low 8 bits, with the score's low 8 bits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VelbrinDynLib.h"
#include "index/IndexFormat.h"
#include "matching/Sha1.h"

namespace {

using fuzzsupport::check;
using fuzzsupport::Entry;
using fuzzsupport::take;

constexpr uint32_t kFree = docindex::kFreeSlotKey;

struct Record {
    uint32_t documentNumber;
    std::vector<uint32_t> fingerprints;
};

struct Profile {
    uint32_t windowLength = 0;
    int32_t threshold = 0;
    bool salted = false;
    std::array<unsigned char, docindex::kSaltLength> salt{};
    bool exactOnly = false;
    std::vector<Record> records;
};

// The fingerprints of the text's windows in window order, each window hashed on its own.
std::vector<uint32_t> windowFingerprints(const Profile& p, const std::vector<uint16_t>& text) {
    std::vector<uint32_t> out;
    const uint32_t n = p.windowLength;
    if (n == 0 || text.size() < n) {
        return out;
    }
    for (std::size_t w = 0; w + n <= text.size(); ++w) {
        uint32_t hash = 0;
        for (uint32_t i = 0; i < n; ++i) {
            hash = hash * 31u + text[w + i];
        }
        if (static_cast<int32_t>(hash) > p.threshold) {
            continue;
        }
        if (!p.salted) {
            out.push_back(hash);
            continue;
        }
        std::vector<unsigned char> message(p.salt.begin(), p.salt.end());
        for (uint32_t i = 0; i < n; ++i) {
            message.push_back(static_cast<unsigned char>(text[w + i] >> 8));
            message.push_back(static_cast<unsigned char>(text[w + i]));
        }
        uint32_t state[5];
        docindex::computeSHA1(message.data(), static_cast<uint32_t>(message.size()), state);
        out.push_back(state[4]);
    }
    return out;
}

std::vector<Entry> reference(const Profile& p, const std::vector<uint16_t>& text, int32_t threshold) {
    std::vector<Entry> result;
    if (p.exactOnly) {
        return result;
    }
    std::map<uint32_t, std::vector<uint32_t>> entries;
    std::map<uint32_t, unsigned> totals;
    for (const Record& r : p.records) {
        for (const uint32_t f : r.fingerprints) {
            if (f != kFree) {
                entries[f].push_back(r.documentNumber);
            }
        }
        if (r.documentNumber != kFree) {
            totals[r.documentNumber] = r.fingerprints.size() & 0xFF;
        }
    }
    std::map<uint32_t, unsigned> credits;
    std::map<uint32_t, uint32_t> seen;
    for (const uint32_t f : windowFingerprints(p, text)) {
        const auto found = entries.find(f);
        if (found == entries.end()) {
            continue;
        }
        const uint32_t k = ++seen[f];
        const std::vector<uint32_t>& list = found->second;
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = start;
            while (end < list.size() && list[end] == list[start]) {
                ++end;
            }
            if (end - start >= k && list[start] != kFree) {
                credits[list[start]] = (credits[list[start]] + 1) & 0xFF;
            }
            start = end;
        }
    }
    const unsigned minimum = static_cast<uint32_t>(threshold) & 0xFF;
    for (const auto& [document, credit] : credits) {
        const auto total = totals.find(document);
        if (total == totals.end() || total->second == 0) {
            continue;
        }
        const unsigned score = credit * 100 / total->second;
        if (score >= minimum) {
            result.push_back(Entry{score & 0xFF, document, 0});
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

void putWord(std::string& bytes, uint32_t value) {
    unsigned char word[docindex::kWordLength];
    docindex::storeBigEndian32(value, word);
    bytes.append(reinterpret_cast<const char*>(word), sizeof word);
}

std::string indexBytes(const Profile& p) {
    std::set<uint32_t> distinct;
    for (const Record& r : p.records) {
        for (const uint32_t f : r.fingerprints) {
            if (f != kFree) {
                distinct.insert(f);
            }
        }
    }
    std::string bytes;
    putWord(bytes, p.salted ? docindex::kSaltedVersion : docindex::kUnsaltedVersion);
    putWord(bytes, p.windowLength);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, static_cast<uint32_t>(p.records.size()));
    putWord(bytes, p.exactOnly ? 0 : static_cast<uint32_t>(distinct.size()));
    putWord(bytes, static_cast<uint32_t>(p.threshold));
    if (p.salted) {
        bytes.append(reinterpret_cast<const char*>(p.salt.data()), p.salt.size());
    }
    for (std::size_t i = 0; i < p.records.size(); ++i) {
        const Record& r = p.records[i];
        putWord(bytes, r.documentNumber);
        putWord(bytes, static_cast<uint32_t>(10 + i));
        putWord(bytes, 0);
        putWord(bytes, 0);
        putWord(bytes, 0);
        bytes.append(docindex::kDigestLength, static_cast<char>(i));
        putWord(bytes, static_cast<uint32_t>(r.fingerprints.size()));
        for (const uint32_t f : r.fingerprints) {
            putWord(bytes, f);
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Profile p;
    p.windowLength = input.ConsumeIntegralInRange<uint32_t>(0, 12);
    p.salted = input.ConsumeBool();
    p.exactOnly = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    // Every window, or a random share of them.
    p.threshold = input.ConsumeBool() ? 0x7FFFFFFF : input.ConsumeIntegral<int32_t>();
    if (p.salted) {
        for (auto& b : p.salt) {
            b = input.ConsumeIntegral<uint8_t>();
        }
    }
    const int32_t threshold = input.ConsumeIntegral<int32_t>();
    const uint64_t splitSeed = input.ConsumeIntegral<uint64_t>();
    const unsigned alphabet = input.ConsumeIntegralInRange<unsigned>(1, 9);
    const std::size_t recordCount = input.ConsumeIntegralInRange<std::size_t>(0, 12);
    std::vector<std::array<uint8_t, 4>> recipes;
    for (std::size_t r = 0; r < recordCount; ++r) {
        std::array<uint8_t, 4> recipe{};
        for (auto& b : recipe) {
            b = input.ConsumeIntegral<uint8_t>();
        }
        recipes.push_back(recipe);
    }
    // The text: a small alphabet makes windows recur; 9 takes raw code units.
    std::vector<uint16_t> text;
    while (input.remaining_bytes() > 0 && text.size() < 4096) {
        if (alphabet == 9) {
            text.push_back(input.ConsumeIntegral<uint16_t>());
        } else {
            text.push_back(static_cast<uint16_t>('a' + input.ConsumeIntegral<uint8_t>() % alphabet));
        }
    }

    // Records drawn from the text's own fingerprints, so that queries match.
    const std::vector<uint32_t> own = windowFingerprints(p, text);
    fuzzsupport::SplitMix rng(splitSeed ^ 0x5DEECE66Dull);
    for (const auto& recipe : recipes) {
        Record r;
        switch (recipe[0] % 8) {
            case 0: r.documentNumber = kFree; break;
            case 1: r.documentNumber = 0; break;
            default: r.documentNumber = 1 + recipe[0] % 5; break;  // numbers repeat
        }
        // Counts beyond 255 now and then: only their low 8 bits score.
        const std::size_t count = recipe[1] == 255 ? 256 + recipe[2] : recipe[1] % 40;
        while (r.fingerprints.size() < count) {
            const uint64_t pick = rng.next();
            if (!own.empty() && pick % 8 < 6) {
                // Runs of one fingerprint, so that a document holds it several times.
                const uint32_t f = own[(pick >> 8) % own.size()];
                for (uint64_t times = 1 + (recipe[3] & (pick >> 40) & 3); times > 0 && r.fingerprints.size() < count;
                     --times) {
                    r.fingerprints.push_back(f);
                }
            } else if (pick % 8 == 6) {
                r.fingerprints.push_back(kFree);
            } else {
                r.fingerprints.push_back(static_cast<uint32_t>(pick >> 16));
            }
        }
        p.records.push_back(r);
    }

    const std::string bytes = indexBytes(p);
    std::istringstream stream(bytes);
    int32_t status = 99;
    DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &stream, &status);
    check(handle != nullptr && status == DOCINDEX_STATUS_OK, "a well-formed index loads");

    const std::vector<Entry> expected = reference(p, text, threshold);
    const auto count = static_cast<uint32_t>(text.size());
    check(take(findPartialDocMatches(handle, text.data(), count, threshold)) == expected,
          "the one-shot query scores as the reference");

    PartialMatchState* state = initializePartialDocMatches(handle, threshold, static_cast<uint32_t>(rng.below(512)));
    check((state == nullptr) == (p.windowLength == 0), "a state exactly when windows have a length");
    if (state != nullptr) {
        // Every chunk but the last longer than N - 1 code units: then the
        // chunks together are one pass over the text.
        const std::size_t checkAfter = rng.below(8);
        std::size_t at = 0;
        for (std::size_t chunk = 0; at < text.size(); ++chunk) {
            const std::size_t longest = rng.below(4) == 0 ? 3 * p.windowLength : 300;
            const std::size_t length =
                std::min<std::size_t>(text.size() - at, p.windowLength + rng.below(longest + 1));
            // Each chunk is its own allocation, so a read past it is caught.
            const std::vector<uint16_t> piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                                              text.begin() + static_cast<std::ptrdiff_t>(at + length));
            updatePartialDocMatches(state, piece.data(), static_cast<uint32_t>(length));
            at += length;
            if (chunk == checkAfter) {
                const std::vector<uint16_t> prefix(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at));
                check(take(finalizePartialDocMatches(state)) == reference(p, prefix, threshold),
                      "a streamed query scores what it has been fed as the reference");
            }
        }
        check(take(finalizePartialDocMatches(state)) == expected, "the streamed query scores as the reference");
        disposeState(state);
    }
    DestroyDocIndexImpl(&handle);
    return 0;
}
