// The manifest reader on any text: the fast scanner (the documents' names,
// with or without their digests) must give what the JSON events give when they read the same documents,
// and both what interpreting the text parsed whole gives; a stream that
// cannot seek and arrives in pieces reads as the text held whole; the head
// read alone is the head of the whole. Text that is not JSON is refused by
// every path, and nothing faults.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "catalog/ManifestReader.h"

namespace {

using docindex::pipeline::ManifestDocument;
using docindex::pipeline::ManifestFields;
using docindex::pipeline::ManifestPart;
using docindex::pipeline::ManifestRead;
using docindex::pipeline::readManifest;
using fuzzsupport::check;

struct Outcome {
    bool refused = false;
    ManifestRead read;
};

std::string failureOf(const std::exception_ptr& failure) {
    if (failure == nullptr) {
        return "";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string("!") + error.what();
    } catch (...) {
        return "!";
    }
}

template <typename Read>
Outcome outcomeOf(Read read) {
    Outcome outcome;
    try {
        outcome.read = read();
    } catch (const nlohmann::json::exception&) {
        outcome.refused = true;
    }
    return outcome;
}

Outcome fromText(const std::string& text, ManifestPart part, ManifestFields fields) {
    return outcomeOf([&] {
        std::istringstream in(text);
        return readManifest(in, part, fields);
    });
}

Outcome fromPipe(const std::string& text, ManifestPart part, ManifestFields fields, uint64_t seed) {
    return outcomeOf([&] {
        fuzzsupport::PipeBuffer buffer(text, seed);
        std::istream in(&buffer);
        return readManifest(in, part, fields);
    });
}

bool sameDocument(const ManifestDocument& a, const ManifestDocument& b, ManifestFields fields) {
    if (a.number != b.number || a.path != b.path || a.fingerprints != b.fingerprints || a.alsoAt != b.alsoAt ||
        a.sections.size() != b.sections.size()) {
        return false;
    }
    if (fields != ManifestFields::Names && (a.size != b.size || a.md5 != b.md5)) {
        return false;
    }
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (x.number != y.number || x.start != y.start || x.end != y.end || x.fingerprints != y.fingerprints) {
            return false;
        }
    }
    return true;
}

// The documents, their records and what interpreting them threw.
bool sameDocuments(const ManifestRead& a, const ManifestRead& b, ManifestFields fields) {
    if (a.records != b.records || a.documents.size() != b.documents.size() ||
        failureOf(a.documentsFailure) != failureOf(b.documentsFailure)) {
        return false;
    }
    for (std::size_t i = 0; i < a.documents.size(); ++i) {
        if (!sameDocument(a.documents[i], b.documents[i], fields)) {
            return false;
        }
    }
    return true;
}

// The head's members, whatever order they were found in.
bool sameHead(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
    for (const char* name : {"index", "indexFile"}) {
        if (a.contains(name) != b.contains(name) || (a.contains(name) && a.at(name) != b.at(name))) {
            return false;
        }
    }
    return a.size() == b.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint64_t seed = size > 0 ? data[0] * 0x9E3779B9ull + size : 1;

    for (const ManifestFields fields : {ManifestFields::Names, ManifestFields::Digests, ManifestFields::Contents}) {
        // For names (and digests where they are plain), the fast scanner
        // where it reads the text, the events where it gives up; for
        // contents, the events alone.
        const Outcome fast = fromText(text, ManifestPart::Documents, fields);
        const Outcome events = fromText(text, ManifestPart::Whole, fields);
        const Outcome piped = fromPipe(text, ManifestPart::Documents, fields, seed);
        check(fast.refused == events.refused, "the documents and the whole text are refused alike");
        check(fast.refused == piped.refused, "a stream in pieces is refused as the text held whole");
        if (fast.refused) {
            continue;
        }
        check(sameDocuments(fast.read, events.read, fields), "the fast scanner reads what the events read");
        check(sameDocuments(fast.read, piped.read, fields), "a stream in pieces reads as the text held whole");

        // The text parsed whole: its documents are the events'.
        nlohmann::ordered_json parsed;
        try {
            parsed = nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::json::exception&) {
            fuzzsupport::fail("the parser refuses what the events read");
        }
        const ManifestRead whole = readManifest(parsed, fields);
        check(sameDocuments(whole, events.read, fields), "the events read what interpreting the parsed text gives");
        check(sameHead(whole.head, events.read.head), "the head of the events is the parsed text's");
    }

    // The head read alone stops at the documents; where there are none,
    // it read what the whole reading read.
    const Outcome head = fromPipe(text, ManifestPart::Head, ManifestFields::Names, seed);
    const Outcome whole = fromText(text, ManifestPart::Whole, ManifestFields::Names);
    check(whole.refused || !head.refused, "the head of a manifest that reads whole reads");
    if (!head.refused && !whole.refused && !head.read.reachedDocuments) {
        check(sameHead(head.read.head, whole.read.head), "the head read alone is the whole's head");
    }
    return 0;
}
