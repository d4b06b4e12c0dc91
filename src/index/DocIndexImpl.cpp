#include "index/DocIndexImpl.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "index/DocumentRecord.h"
#include "index/IndexHeader.h"
#include "interface/Errors.h"

namespace docindex {

namespace {

// Bytes read from the stream at a time. A read never asks for more than
// the records still to come must take, so the stream stops right behind the
// last record, as when every field was read on its own.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// The records' bytes as they arrive, a block at a time.
class RecordBytes {
public:
    explicit RecordBytes(std::istream& stream) : stream_(stream), buffer_(new unsigned char[kReadBlock]) {}

    // Makes at least n bytes (n <= kReadBlock) available at data(), reading
    // no more than `more` bytes beyond them; false when the stream ends first.
    bool ensure(std::size_t n, uint64_t more) {
        if (end_ - begin_ >= n) {
            return true;
        }
        if (ended_) {
            return false;
        }
        const std::size_t kept = end_ - begin_;
        std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
        begin_ = 0;
        end_ = kept;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<uint64_t>(kReadBlock - kept, static_cast<uint64_t>(n - kept) + more));
        stream_.read(reinterpret_cast<char*>(buffer_.get() + end_), static_cast<std::streamsize>(wanted));
        const std::size_t got = static_cast<std::size_t>(stream_.gcount());
        end_ += got;
        if (got < wanted || !stream_.good()) {
            ended_ = true;
        }
        return end_ - begin_ >= n;
    }
    const unsigned char* data() const { return buffer_.get() + begin_; }
    std::size_t available() const { return end_ - begin_; }
    void consume(std::size_t n) { begin_ += n; }

private:
    std::istream& stream_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

void loadWords(const unsigned char* bytes, std::size_t n, uint32_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = loadBigEndian32(bytes + 4 * i);
    }
}

// Takes n words from `bytes` into out (or passes over them where out is
// null), `after` bytes at least following them; false when the stream ends first.
bool takeWords(RecordBytes& bytes, uint32_t n, uint64_t after, uint32_t* out) {
    constexpr uint32_t kBlockWords = static_cast<uint32_t>(kReadBlock / kWordLength);
    uint32_t left = n;
    while (left > 0) {
        uint32_t take = static_cast<uint32_t>(std::min<std::size_t>(left, bytes.available() / kWordLength));
        if (take == 0) {
            take = std::min(left, kBlockWords);
            if (!bytes.ensure(static_cast<std::size_t>(take) * kWordLength,
                              static_cast<uint64_t>(left - take) * kWordLength + after)) {
                return false;
            }
        }
        if (out != nullptr) {
            loadWords(bytes.data(), take, out);
            out += take;
        }
        bytes.consume(static_cast<std::size_t>(take) * kWordLength);
        left -= take;
    }
    return true;
}

}  // namespace

void readDocumentRecords(IndexReader& reader, DocumentIndex& index, uint32_t count) {
    RecordBytes bytes(reader.stream());
    DocumentRecord record;
    const bool keepFingerprints = index.fingerprintCapacity() != 0;
    for (uint32_t i = 0; i < count; ++i) {
        // What the records after this one take at the least.
        const uint64_t after = static_cast<uint64_t>(count - 1 - i) * kMinimumRecordLength;
        uint32_t n = 0;
        bool staged = false;
        try {
            // The fixed part: five words, the digest, the fingerprint count.
            if (!bytes.ensure(kMinimumRecordLength, after)) {
                throw IOException(kReadErrorMessage);
            }
            const unsigned char* fixed = bytes.data();
            record.documentNumber = loadBigEndian32(fixed);
            const uint32_t contentSize = loadBigEndian32(fixed + kWordLength);
            // Record words 3 and 4 are not kept.
            const uint32_t fallbackSize = loadBigEndian32(fixed + 4 * kWordLength);
            record.contentSize = contentSize != 0 ? contentSize : fallbackSize;
            std::copy(fixed + 5 * kWordLength, fixed + 5 * kWordLength + kDigestLength, record.digest.begin());
            n = loadBigEndian32(fixed + 5 * kWordLength + kDigestLength);
            record.fingerprintCount = static_cast<uint8_t>(n);
            bytes.consume(kMinimumRecordLength);
            uint32_t* room = keepFingerprints ? index.stagingFor(n) : nullptr;
            if (room != nullptr || !keepFingerprints) {
                // Straight where the index stages them, or only passed over.
                if (!takeWords(bytes, n, after, room)) {
                    throw IOException(kReadErrorMessage);
                }
                staged = true;
            } else {
                // No room staged for them yet (an input of unknown length, or
                // a count beyond what the input's length allowed): the list
                // grows only as the words really arrive.
                record.fingerprints.clear();
                constexpr uint32_t kBlockWords = static_cast<uint32_t>(kReadBlock / kWordLength);
                for (uint32_t left = n; left > 0;) {
                    const uint32_t take = std::min(left, kBlockWords);
                    const std::size_t start = record.fingerprints.size();
                    record.fingerprints.resize(start + take);
                    const bool whole = takeWords(bytes, take, static_cast<uint64_t>(left - take) * kWordLength + after,
                                                 record.fingerprints.data() + start);
                    if (!whole) {
                        throw IOException(kReadErrorMessage);
                    }
                    left -= take;
                }
            }
        } catch (...) {
            // The records before this one may hold a fault that is not counted
            // yet; met first, it is the one reported.
            index.countStaged();
            throw;
        }
        if (staged) {
            index.addStagedDocument(record.documentNumber, record.contentSize, record.digest, record.fingerprintCount,
                                    n);
        } else {
            index.addDocument(record);
        }
    }
    index.finalize();
}

std::unique_ptr<DocumentIndex> readDocumentIndex(std::istream& stream, const LoadTuning& tuning) {
    IndexReader reader(stream, measureBytesLeft(stream));
    const uint32_t version = readUInt32(reader);
    IndexHeader header;
    if (version == kUnsaltedVersion) {
        header = readHeader(reader);
    } else if (version == kSaltedVersion) {
        header = readSaltedHeader(reader);
    } else {
        throw WrongVersionException(makeVersionMessage(kUnsaltedVersion, version));
    }

    // A header whose records cannot all fit in what is left of the input is
    // refused before anything is sized or read: the shortfall is certain,
    // whatever else the records hold. (An input that cannot tell its length
    // is read until its first fault, sizing nothing from the header's counts.)
    const uint64_t bytesLeft = reader.bytesLeft();
    if (bytesLeft != kUnknownLength &&
        static_cast<uint64_t>(header.documentCount) * kMinimumRecordLength > bytesLeft) {
        throw IOException(kReadErrorMessage);
    }

    std::unique_ptr<DocumentIndex> index;
    if (header.salt) {
        index = std::make_unique<DocumentIndex>(header.documentCount, header.windowLength, header.fingerprintCapacity,
                                                header.selectionThreshold, header.salt, bytesLeft, tuning);
    } else {
        index = std::make_unique<DocumentIndex>(header.documentCount, header.windowLength, header.fingerprintCapacity,
                                                header.selectionThreshold, bytesLeft, tuning);
    }
    header.salt.reset();
    readDocumentRecords(reader, *index, header.documentCount);
    return index;
}

}  // namespace docindex

using docindex::IOException;
using docindex::WrongVersionException;

DocIndexImpl::DocIndexImpl(uint32_t binaryLimitValue, const std::string& indexPath) : binaryLimit(binaryLimitValue) {
    std::ifstream file;
    try {
        file.open(indexPath, std::ios::in | std::ios::binary);
        if (!file.is_open()) {
            std::ostringstream message;
            message << "Unable to open: " << indexPath;
            throw IOException(message.str());
        }
        documentIndex = docindex::readDocumentIndex(file);
        file.close();
    } catch (const IOException& e) {
        file.close();
        throw IOException(e);
    } catch (const WrongVersionException& e) {
        file.close();
        throw WrongVersionException(e);
    } catch (...) {
        file.close();
        throw std::runtime_error(docindex::kUnknownReadErrorMessage);
    }
    completeHandle();
}

DocIndexImpl::DocIndexImpl(uint32_t binaryLimitValue, std::istream* stream) : binaryLimit(binaryLimitValue) {
    try {
        if (stream == nullptr || !stream->good()) {
            std::ostringstream message;
            message << "Unable to open index stream";
            throw IOException(message.str());
        }
        documentIndex = docindex::readDocumentIndex(*stream);
    } catch (const IOException& e) {
        throw IOException(e);
    } catch (const WrongVersionException& e) {
        throw WrongVersionException(e);
    } catch (...) {
        throw std::runtime_error(docindex::kUnknownReadErrorMessage);
    }
    completeHandle();
}

void DocIndexImpl::completeHandle() {
    windowLength = documentIndex->windowLength();
    windowMultiplier = docindex::rollingHashMultiplier(windowLength);
    salted = documentIndex->salted();
    if (salted != 0) {
        const std::shared_ptr<std::vector<unsigned char>> stored = documentIndex->getSalt();
        std::memcpy(salt.data(), stored->data(), docindex::kSaltLength);
    }
}

docindex::WindowPass DocIndexImpl::windowPass(PassScratch& scratch) const {
    if (salted != 0) {
        const std::size_t windowBytes = 2 * static_cast<std::size_t>(windowLength);
        scratch.saltedWindow.reset(new unsigned char[docindex::kSaltLength + windowBytes]);
        std::memcpy(scratch.saltedWindow.get(), salt.data(), docindex::kSaltLength);
        scratch.window.reset(new unsigned char[windowBytes]);
    }
    return docindex::WindowPass{windowLength, windowMultiplier, documentIndex->selectionThreshold(),
                                scratch.saltedWindow.get(), scratch.window.get()};
}
