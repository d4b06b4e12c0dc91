package com.tamzo.profileindex.document.docindex.scan;

import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * One registered document that a content matched.
 *
 * @param document the document's number in the index (unsigned 32-bit)
 * @param paths every path the manifest registered the document under, first as docindex shows it;
 *     empty when the manifest does not name it
 * @param score 200 for an exact match (the whole content), otherwise the percentage of the
 *     document's fingerprints (of its best section's, for a long document) found in the content
 * @param exact whether the whole content is the document
 * @param section the record number of the document's best section; 0 for a document without
 *     sections
 * @param share about how much of the whole document the content holds, in percent
 */
public record ScanMatch(long document, List<String> paths, int score, boolean exact, int section, int share) {
    public ScanMatch {
        paths = List.copyOf(Objects.requireNonNull(paths, "paths"));
    }

    /** The document's first registered path, empty when the manifest does not name it. */
    public Optional<String> path() {
        return paths.isEmpty() ? Optional.empty() : Optional.of(paths.get(0));
    }
}
