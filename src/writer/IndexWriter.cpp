#include "writer/IndexWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "index/IndexFormat.h"
#include "index/IndexHeader.h"
#include "matching/Md5.h"
#include "matching/TextDigest.h"
#include "matching/WindowPass.h"
#include "writer/TemporaryFile.h"

namespace docindex {

namespace {

void putWord(std::ostream& out, uint32_t value) {
    unsigned char bytes[4];
    storeBigEndian32(value, bytes);
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

uint32_t checkedCount(std::size_t count) {
    if (count > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("document too long for the index format");
    }
    return static_cast<uint32_t>(count);
}

}  // namespace

IndexWriter::IndexWriter(IndexSettings settings) : settings_(std::move(settings)) {}

std::vector<int32_t> IndexWriter::fingerprintsOf(const uint16_t* text, std::size_t count) const {
    const uint32_t n = settings_.windowLength;
    const uint32_t units = checkedCount(count);
    std::vector<unsigned char> saltedWindow;
    std::vector<unsigned char> window;
    WindowPass pass{n, rollingHashMultiplier(n), settings_.selectionThreshold, nullptr, nullptr};
    if (settings_.salt) {
        saltedWindow.assign(kSaltLength + 2 * static_cast<std::size_t>(n), 0);
        std::copy(settings_.salt->begin(), settings_.salt->end(), saltedWindow.begin());
        window.assign(2 * static_cast<std::size_t>(n), 0);
        pass.saltedWindowBuffer = saltedWindow.data();
        pass.windowBuffer = window.data();
    }
    std::vector<int32_t> fingerprints;
    fingerprintWindows(pass, text, units, [&](int fingerprint) { fingerprints.push_back(fingerprint); });
    return fingerprints;
}

std::vector<int32_t> IndexWriter::keepLowest(const uint16_t* text, std::size_t count) const {
    std::vector<int32_t> fingerprints = fingerprintsOf(text, count);
    const std::size_t limit = settings_.maxFingerprintsPerDocument;
    if (fingerprints.size() > limit) {
        // The rolling hash of each selected window, in the same window order:
        // for an unsalted index it is the fingerprint itself.
        std::vector<int32_t> hashes;
        if (settings_.salt) {
            IndexSettings unsalted = settings_;
            unsalted.salt.reset();
            hashes = IndexWriter(unsalted).fingerprintsOf(text, count);
        } else {
            hashes = fingerprints;
        }
        std::vector<std::size_t> order(fingerprints.size());
        std::iota(order.begin(), order.end(), 0);
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                         [&](std::size_t a, std::size_t b) {
                             return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
                         });
        order.resize(limit);
        std::sort(order.begin(), order.end());
        std::vector<int32_t> kept;
        kept.reserve(limit);
        for (const std::size_t i : order) {
            kept.push_back(fingerprints[i]);
        }
        fingerprints.swap(kept);
    }
    // 2^31 - 1 marks a free slot of the loaded map and can never be found:
    // left in, it would only lower the document's score.
    fingerprints.erase(std::remove(fingerprints.begin(), fingerprints.end(), kUnstorableFingerprint), fingerprints.end());
    return fingerprints;
}

const WrittenDocument& IndexWriter::addText(uint32_t documentNumber, uint32_t contentSize, const uint16_t* text,
                                            std::size_t count) {
    WrittenDocument document;
    document.documentNumber = documentNumber;
    document.contentSize = contentSize;
    const std::vector<unsigned char> digest = md5OfText(text, count);
    std::copy(digest.begin(), digest.end(), document.digest.begin());
    if (settings_.partialMatching) {
        document.fingerprints = keepLowest(text, count);
    }
    return addDocument(std::move(document));
}

const WrittenDocument& IndexWriter::addBinary(uint32_t documentNumber, const unsigned char* content,
                                              std::size_t length) {
    WrittenDocument document;
    document.documentNumber = documentNumber;
    document.contentSize = checkedCount(length);
    Md5Context context;
    md5Init(context);
    md5Update(context, content, length);
    md5Final(context, document.digest.data());
    return addDocument(std::move(document));
}

const WrittenDocument& IndexWriter::addDocument(WrittenDocument document) {
    if (!settings_.partialMatching) {
        document.fingerprints.clear();
    }
    documents_.push_back(std::move(document));
    return documents_.back();
}

uint32_t IndexWriter::fingerprintCapacity() const {
    if (!settings_.partialMatching) {
        return 0;
    }
    std::vector<int32_t> all;
    for (const auto& document : documents_) {
        all.insert(all.end(), document.fingerprints.begin(), document.fingerprints.end());
    }
    std::sort(all.begin(), all.end());
    return checkedCount(static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin()));
}

void IndexWriter::write(std::ostream& out) const {
    putWord(out, settings_.salt ? kSaltedVersion : kUnsaltedVersion);
    putWord(out, settings_.windowLength);
    putWord(out, 0);  // header words 2 to 4 carry nothing
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, checkedCount(documents_.size()));
    putWord(out, fingerprintCapacity());
    putWord(out, static_cast<uint32_t>(settings_.selectionThreshold));
    if (settings_.salt) {
        out.write(reinterpret_cast<const char*>(settings_.salt->data()), kSaltLength);
    }
    for (const auto& document : documents_) {
        putWord(out, document.documentNumber);
        putWord(out, document.contentSize);
        putWord(out, 0);  // record words 3 and 4 carry nothing
        putWord(out, 0);
        putWord(out, 0);  // fallback size: only read where the content size is 0
        out.write(reinterpret_cast<const char*>(document.digest.data()), kDigestLength);
        putWord(out, checkedCount(document.fingerprints.size()));
        for (const int32_t fingerprint : document.fingerprints) {
            putWord(out, static_cast<uint32_t>(fingerprint));
        }
    }
    out.flush();
    if (!out) {
        throw std::runtime_error("writing the index failed");
    }
}

void IndexWriter::writeFile(const std::string& path) const {
    const std::string temporary = temporaryPathFor(path);
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) {
                throw std::runtime_error("cannot create " + temporary);
            }
            write(out);
            out.close();
            if (!out) {
                throw std::runtime_error("writing " + temporary + " failed");
            }
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            throw std::runtime_error("cannot move the index into place at " + path);
        }
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
}

namespace {
// Rolling hashes are spread over the 2^32 values of the signed 32-bit range.
constexpr double kHashValues = 4294967296.0;
constexpr double kLowestHash = -2147483648.0;
}  // namespace

int32_t thresholdForSampling(double sampling) {
    if (!(sampling >= 1.0)) {
        throw std::invalid_argument("sampling must be at least 1");
    }
    const double selected = kHashValues / sampling;
    const double threshold = kLowestHash + selected - 1.0;
    if (threshold >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(threshold);
}

double samplingForThreshold(int32_t threshold) {
    // The share of hash values at most T.
    const double selected = (static_cast<double>(threshold) - kLowestHash + 1.0) / kHashValues;
    return selected > 0 ? 1.0 / selected : 0.0;
}

}  // namespace docindex
