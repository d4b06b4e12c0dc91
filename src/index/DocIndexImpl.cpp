#include "index/DocIndexImpl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "index/IndexHeader.h"
#include "interface/Errors.h"

namespace docindex {

void readDocumentRecords(IndexReader& reader, DocumentIndex& index, uint32_t count) {
    DocumentRecord record;
    for (uint32_t i = 0; i < count; ++i) {
        try {
            readDocumentRecord(reader, record);
        } catch (...) {
            // The records before this one may hold a fault that is not counted
            // yet; met first, it is the one reported.
            index.countStaged();
            throw;
        }
        index.addDocument(record);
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
