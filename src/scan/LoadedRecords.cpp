#include "scan/LoadedRecords.h"

#include "index/DocIndexImpl.h"

namespace docindex::pipeline {

namespace {

// Read from the library's own tables rather than through its queries, which
// make a list for each answer: a manifest of many documents is checked in
// one pass over them.
class LoadedRecords : public IndexRecords {
public:
    explicit LoadedRecords(const docindex::DocumentIndex& index) : index_(index) {}

    uint32_t count() const override { return index_.documentCount(); }
    std::optional<uint32_t> numberOf(const Md5Digest& digest) const override {
        const unsigned int* number = index_.digestMap().find(docindex::Bytes16Key(digest));
        return number != nullptr ? std::optional<uint32_t>(*number) : std::nullopt;
    }
    // The index holds a record's size in 32 bits, as the writer cut it.
    bool holdsSize(uint64_t bytes) const override {
        return index_.contentSizes().contains(static_cast<uint32_t>(bytes));
    }

private:
    const docindex::DocumentIndex& index_;
};

}  // namespace

std::shared_ptr<const IndexRecords> recordsOf(const LoadedIndex& index) {
    return std::make_shared<LoadedRecords>(*index.handle()->documentIndex);
}

}  // namespace docindex::pipeline
