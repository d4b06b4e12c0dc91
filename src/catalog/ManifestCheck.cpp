#include "catalog/ManifestCheck.h"

#include <algorithm>
#include <stdexcept>

#include "base/InputFiles.h"
#include "index/IndexFormat.h"

namespace docindex::pipeline {

Md5Digest digestOfHex(const std::string& hex) {
    Md5Digest digest{};
    if (hex.size() != 2 * digest.size() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw std::runtime_error("\"" + hex + "\" is not an MD5");
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return digest;
}

Md5Digest sectionDigestOf(const Md5Digest& documentDigest, uint32_t number) {
    unsigned char seed[kDigestLength + kWordLength];
    std::copy(documentDigest.begin(), documentDigest.end(), seed);
    storeBigEndian32(number, seed + kDigestLength);
    BinaryDigest digest(sizeof seed);
    digest.update(seed, sizeof seed);
    return digest.finish();
}

void forEachRecordOf(const ManifestDocument& document, const Md5Digest& digest,
                     const std::function<void(uint32_t number, const Md5Digest& digest, int section)>& each) {
    each(document.number, digest, -1);
    for (std::size_t s = 0; s < document.sections.size(); ++s) {
        const uint32_t number = document.sections[s].number;
        each(number, sectionDigestOf(digest, number), static_cast<int>(s));
    }
}

namespace {

std::string recordShown(const ManifestDocument& document, uint32_t number, int section) {
    if (section < 0) {
        return "its record " + std::to_string(number) + " (" + document.path + ")";
    }
    return "its record " + std::to_string(number) + " (section " + std::to_string(section + 1) + " of document " +
           std::to_string(document.number) + ", " + document.path + ")";
}

// A build writes a document's sections as consecutive runs of its windows,
// numbered in turn: each spans some bytes, and has a higher number and
// starts and ends no earlier than the one before. (The index holds nothing
// of the bounds: a section's record digest is derived from its document's
// and its number.)
std::string boundsDisagreement(const ManifestDocument& document) {
    for (std::size_t s = 0; s < document.sections.size(); ++s) {
        const ManifestSection& section = document.sections[s];
        const bool spans = section.start < section.end;
        const bool follows =
            s == 0 || (section.number > document.sections[s - 1].number &&
                       section.start >= document.sections[s - 1].start && section.end >= document.sections[s - 1].end);
        if (!spans || !follows) {
            return recordShown(document, section.number, static_cast<int>(s)) + " spans the bytes " +
                   std::to_string(section.start) + " to " + std::to_string(section.end) +
                   (spans ? ", which do not follow the section before it" : ", which hold no window") +
                   ", as no build writes a section";
        }
    }
    return "";
}

}  // namespace

std::string disagreementOf(const std::vector<ManifestDocument>& documents, const IndexRecords& index) {
    std::size_t listed = 0;
    for (const ManifestDocument& document : documents) {
        listed += 1 + document.sections.size();
    }
    if (listed != index.count()) {
        return "it lists " + std::to_string(listed) + " records and the index holds " + std::to_string(index.count());
    }
    std::string found;
    for (const ManifestDocument& document : documents) {
        // A build records both for every document (an empty content is
        // never registered).
        if (document.md5.empty() || document.size == 0) {
            throw std::runtime_error("its document " + std::to_string(document.number) + " (" + document.path +
                                     ") records no " + (document.md5.empty() ? "MD5" : "size") + " of its content");
        }
        const Md5Digest digest = digestOfHex(document.md5);
        forEachRecordOf(document, digest, [&](uint32_t number, const Md5Digest& expected, int section) {
            if (!found.empty()) {
                return;
            }
            const std::optional<uint32_t> holder = index.numberOf(expected);
            const std::string hex = hexOf(expected.data(), expected.size());
            if (!holder) {
                found = recordShown(document, number, section) + " has the MD5 " + hex +
                        ", which no record of the index has";
            } else if (*holder != number) {
                found = recordShown(document, number, section) + " has the MD5 " + hex + ", which is that of record " +
                        std::to_string(*holder) + " of the index";
            }
        });
        if (found.empty() && !index.holdsSize(document.size)) {
            found = recordShown(document, document.number, -1) + " has " + std::to_string(document.size) +
                    " bytes, and no record of the index has that size";
        }
        if (found.empty()) {
            found = boundsDisagreement(document);
        }
        if (!found.empty()) {
            return found;
        }
    }
    return "";
}

std::string manifestChoiceHint() {
    return "; to match by record numbers instead, use docindex match --no-manifest (manifest=False in Python), "
           "or name the index's own manifest with --manifest";
}

}  // namespace docindex::pipeline
