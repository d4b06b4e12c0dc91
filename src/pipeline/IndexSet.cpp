/*
 * Opens an index file with its document names and scans inputs against it, giving the caller each
 * result along with a named report. Both scan methods go through scanWith, which fixes the
 * normalisation, takes the lock where one is needed, and builds the reports.
 */
#include "pipeline/IndexSet.h"

#include <mutex>

#include "pipeline/LoadedIndex.h"
#include "pipeline/Manifest.h"

namespace docindex::pipeline {

// One index file and the names of its documents.
class IndexSet::Impl {
public:
    // index_ is declared first and so is ready when names_ and salted_ read its statistics. A
    // manifest given by the caller must exist; at the default path a missing one only leaves a
    // warning.
    Impl(const std::string& path, const IndexOpenOptions& options)
        : index_(LoadedIndex::open(path, options.binaryLimit)),
          names_(DocumentNames::load(options.manifest.empty() ? manifestPathFor(path) : options.manifest, path,
                                     index_.statistics().documents, !options.manifest.empty())),
          salted_(index_.statistics().salted) {
        if (!names_.warning().empty()) {
            warnings_.push_back(names_.warning());
        }
    }

    // Partial matching on a salted index uses the handle's scratch space:
    // scans of one salted handle take turns.
    template <class Scan>
    void scanWith(const ScanOptions& given, std::size_t top, const ReportHandler& each, Scan scan) const {
        // The caller's normalisation is replaced by the manifest's, since windows can only match
        // if the text is prepared as the indexed texts were.
        ScanOptions options = given;
        options.normalization = names_.normalization();
        // Held until the whole scan ends, callbacks included, so a callback must not scan the same
        // salted set again.
        std::unique_lock<std::mutex> turn(scratch_, std::defer_lock);
        if (salted_) {
            turn.lock();
        }
        scan(options, [&](const std::string& input, const ScanResult& result) {
            each(input, result, reportOf(result, names_, top));
        });
    }

    LoadedIndex index_;
    DocumentNames names_;
    bool salted_;
    std::vector<std::string> warnings_;
    // Mutable because the const scan methods lock it.
    mutable std::mutex scratch_;
};

IndexSet IndexSet::open(const std::string& path, const IndexOpenOptions& options) {
    return IndexSet(std::make_unique<Impl>(path, options));
}

IndexSet::IndexSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Only the pointer moves, so Impl and its mutex stay in place; the set moved from has no Impl left
// and can only be assigned to or destroyed.
IndexSet::IndexSet(IndexSet&&) noexcept = default;
IndexSet& IndexSet::operator=(IndexSet&&) noexcept = default;
IndexSet::~IndexSet() = default;

const std::vector<std::string>& IndexSet::warnings() const { return impl_->warnings_; }
Normalization IndexSet::normalization() const { return impl_->names_.normalization(); }
std::size_t IndexSet::shardCount() const { return 1; }
std::size_t IndexSet::documentCount() const { return impl_->names_.documentCount(); }

void IndexSet::scan(const std::vector<std::string>& inputs, const ScanOptions& options, std::size_t top,
                    const ReportHandler& each) const {
    // One turn covers the entire list of inputs.
    impl_->scanWith(options, top, each, [&](const ScanOptions& scan, const auto& report) {
        for (const std::string& input : inputs) {
            scanInput(impl_->index_, scan, input, [&](const ScanResult& result) { report(input, result); });
        }
    });
}

void IndexSet::scanContent(const std::string& name, const unsigned char* data, std::size_t length,
                           const ScanOptions& options, std::size_t top, const ReportHandler& each) const {
    impl_->scanWith(options, top, each, [&](const ScanOptions& scan, const auto& report) {
        scanContentOf(impl_->index_, scan, name, data, length, [&](const ScanResult& result) { report(name, result); });
    });
}

}  // namespace docindex::pipeline
