/*
 * Derives from a manifest's documents the records an index should hold, then compares that list
 * with the index. The work is in two steps: expectedRecordsOf decodes each document's MD5 and
 * derives its sections' digests without touching an index, and disagreementOf looks the results up
 * through IndexRecords. Both steps must be given the same documents in the same order, because an
 * expected record refers to its document by position. Malformed digests and absent sizes are
 * thrown as errors in the first step, while a mismatch in the second comes back as text, empty
 * when nothing disagrees.
 */
#include "catalog/ManifestCheck.h"

#include <algorithm>
#include <stdexcept>

#include "base/InputFiles.h"
#include "index/IndexFormat.h"

namespace docindex::pipeline {

namespace {

// Either case of hex letter is accepted; -1 marks any other character, so callers must test the
// sign before using the value.
int nibbleOf(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

Md5Digest digestOfHex(const std::string& hex) {
    Md5Digest digest{};
    // The length is settled before the loop, whose condition tests it first, so a short string is
    // never indexed past its end.
    bool valid = hex.size() == 2 * digest.size();
    for (std::size_t i = 0; valid && i < digest.size(); ++i) {
        const int high = nibbleOf(hex[2 * i]);
        const int low = nibbleOf(hex[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63. After a bad digit this
        // byte is meaningless, but the throw below keeps it from being returned.
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (!valid) {
        throw std::runtime_error("\"" + hex + "\" is not an MD5");
    }
    return digest;
}

// Hashes the document's digest followed by the section number. The fixed byte order gives the same
// result on every machine, and renumbering a section changes its digest.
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

// Sections are counted from 0 in the code and from 1 in messages: index 0 is shown as "section 1".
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
        // Overlap is allowed: bytes 0 to 500 then 400 to 900 pass, but 400 to 900 then 300 to 950
        // fail, as the start moves back. Equal bounds pass too, equal numbers do not. The s == 0
        // test must stay first, as it guards the s - 1 lookups.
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

std::vector<ExpectedRecord> expectedRecordsOf(const std::vector<ManifestDocument>& documents) {
    std::vector<ExpectedRecord> expected;
    std::size_t listed = 0;
    for (const ManifestDocument& document : documents) {
        // One for the document's own record, plus its sections: a document with three sections
        // adds 4.
        listed += 1 + document.sections.size();
    }
    expected.reserve(listed);
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const ManifestDocument& document = documents[d];
        // A build records both for every document (an empty content is
        // never registered).
        if (document.md5.empty() || document.size == 0) {
            throw std::runtime_error("its document " + std::to_string(document.number) + " (" + document.path +
                                     ") records no " + (document.md5.empty() ? "MD5" : "size") + " of its content");
        }
        forEachRecordOf(document, digestOfHex(document.md5),
                        [&](uint32_t number, const Md5Digest& digest, int section) {
                            expected.push_back({number, digest, static_cast<uint32_t>(d), section});
                        });
    }
    return expected;
}

std::string disagreementOf(const std::vector<ManifestDocument>& documents, const std::vector<ExpectedRecord>& expected,
                           const IndexRecords& index) {
    // Comparing totals first catches index records that the manifest leaves out, which the loop,
    // walking the expected records alone, would not notice.
    if (expected.size() != index.count()) {
        return "it lists " + std::to_string(expected.size()) + " records and the index holds " +
               std::to_string(index.count());
    }
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const ExpectedRecord& record = expected[r];
        const ManifestDocument& document = documents[record.document];
        const std::optional<uint32_t> holder = index.numberOf(record.digest);
        // The lookup goes from digest to number, so the message can tell a digest held under
        // another number from one the index lacks.
        if (!holder || *holder != record.number) {
            return recordShown(document, record.number, record.section) + " has the MD5 " +
                   hexOf(record.digest.data(), record.digest.size()) +
                   (holder ? ", which is that of record " + std::to_string(*holder) + " of the index"
                           : ", which no record of the index has");
        }
        // After the document's last record.
        if (r + 1 == expected.size() || expected[r + 1].document != record.document) {
            if (!index.holdsSize(document.size)) {
                return recordShown(document, document.number, -1) + " has " + std::to_string(document.size) +
                       " bytes, and no record of the index has that size";
            }
            const std::string bounds = boundsDisagreement(document);
            if (!bounds.empty()) {
                return bounds;
            }
        }
    }
    return "";
}

// Starts with a semicolon because it is appended to a message already under way.
std::string manifestChoiceHint() {
    return "; to match by record numbers instead, use docindex match --no-manifest (manifest=False in Python), "
           "or name the index's own manifest with --manifest";
}

}  // namespace docindex::pipeline
