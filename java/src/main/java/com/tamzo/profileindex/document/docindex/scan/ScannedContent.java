package com.tamzo.profileindex.document.docindex.scan;

import java.util.List;
import java.util.Objects;

/**
 * One content a scan read: the input itself, or one of its archive members or attachments.
 *
 * @param name the input's name, or for a member "outer.zip!inner.txt"
 * @param kind what the content was read as: "text", "binary", "pdf", "zip", ...; "" when it could
 *     not be read
 * @param container the kind of the content holding a member, "" for the input itself
 * @param error why the content could not be read, "" when it was
 * @param note what was read only in part (text or members left out), "" when nothing was
 * @param bytes the content's size in bytes
 * @param matches exact matches first, then partial ones, best first, as docindex lists them
 * @param json the line {@code docindex match --json} prints for this content, without its newline
 */
public record ScannedContent(String name, String kind, String container, String error, String note, long bytes,
        List<ScanMatch> matches, String json) {
    public ScannedContent {
        Objects.requireNonNull(name, "name");
        Objects.requireNonNull(kind, "kind");
        Objects.requireNonNull(container, "container");
        Objects.requireNonNull(error, "error");
        Objects.requireNonNull(note, "note");
        matches = List.copyOf(Objects.requireNonNull(matches, "matches"));
        Objects.requireNonNull(json, "json");
    }

    /** Whether this is an archive member or an attachment rather than the input itself. */
    public boolean isMember() {
        return !container.isEmpty();
    }

    /** Whether the content could not be read (see {@link #error}). */
    public boolean failed() {
        return !error.isEmpty();
    }
}
