package com.tamzo.profileindex.document.docindex.scan;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * An index file or a shard set opened with its manifest, to be scanned as {@code docindex match}
 * scans and closed when no longer needed (try-with-resources).
 *
 * <p>Files, byte buffers and texts go through the same extraction, decoding and normalisation as
 * the tool; each scan lists every content it read (archive members and attachments before the
 * archive, the input itself last), each with the line {@code docindex match --json} prints for it.
 *
 * <p>Any number of threads may scan one index at once. {@link #close} waits for the scans that run
 * to end; a scan begun once closing has begun, and every method but {@code close} and {@link
 * #isClosed} afterwards, throws {@link IllegalStateException}. A closed index never reaches native
 * code.
 *
 * <p>Failures of the library come as {@link IOException} with its message, the text docindex
 * prints after "docindex: ". A content that cannot be read (a missing file, a broken member) is no
 * failure: it is listed with its {@link ScannedContent#error}.
 */
public final class ScanIndex implements AutoCloseable {
    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    // Guarded by lock: read by scans under its read lock, set to 0 under its write lock.
    private long handle;
    // Set before close waits, so that no scan starts in the meantime.
    private volatile boolean closing;
    private final ScanOptions options;
    private final long documents;
    private final int shards;
    private final List<String> warnings;

    private ScanIndex(long handle, ScanOptions options) {
        this.handle = handle;
        this.options = options;
        long[] counts = ScanNative.indexCounts(handle);
        this.documents = counts[0];
        this.shards = (int) Math.min(counts[1], Integer.MAX_VALUE);
        this.warnings = strings(ScanNative.indexWarnings(handle));
    }

    /**
     * Opens an index file or a shard set with the manifest beside it, checked as docindex checks
     * it, with the default settings.
     *
     * @throws IOException with the library's message where docindex refuses the index (a file that
     *     cannot be read or is no index, a manifest that does not belong to it, ...)
     */
    public static ScanIndex open(Path index) throws IOException {
        return open(index, ScanOptions.defaults());
    }

    /**
     * Opens an index with these options: "manifest", "binary-limit" and "max-memory" count for the
     * opening, the others become the settings of every scan of this index (a scan given options
     * of its own sets them over these).
     *
     * @throws IOException with the library's message if it cannot be opened
     */
    public static ScanIndex open(Path index, ScanOptions options) throws IOException {
        Objects.requireNonNull(index, "index");
        Objects.requireNonNull(options, "options");
        long handle = ScanNative.open(NativeText.path(index), options.toNative());
        try {
            return new ScanIndex(handle, options);
        } catch (RuntimeException | Error e) {
            ScanNative.close(handle);
            throw e;
        }
    }

    /**
     * Scans a file as {@code docindex match INDEX FILE} reads it: its format recognised, its text
     * extracted and decoded, its members scanned.
     *
     * @throws IOException with the library's message if the scan cannot run
     */
    public List<ScannedContent> scanFile(Path file) throws IOException {
        return scanFile(file, ScanOptions.defaults());
    }

    /** {@link #scanFile(Path)} with options set over the index's. */
    public List<ScannedContent> scanFile(Path file, ScanOptions options) throws IOException {
        Objects.requireNonNull(file, "file");
        byte[] path = NativeText.path(file);
        byte[][] settings = settings(options);
        return scan(index -> ScanNative.scanFile(index, path, settings));
    }

    /**
     * Scans bytes as a file of this name would be read: its format recognised from the bytes (and
     * the name), its members scanned. The name is what the results show.
     *
     * @throws IOException with the library's message if the scan cannot run
     */
    public List<ScannedContent> scanBytes(byte[] data, String name) throws IOException {
        return scanBytes(data, name, ScanOptions.defaults());
    }

    /** {@link #scanBytes(byte[], String)} with options set over the index's. */
    public List<ScannedContent> scanBytes(byte[] data, String name, ScanOptions options) throws IOException {
        Objects.requireNonNull(data, "data");
        byte[] nameBytes = NativeText.utf8(Objects.requireNonNull(name, "name"), "name");
        byte[][] settings = settings(options);
        return scan(index -> ScanNative.scanBytes(index, data, nameBytes, settings));
    }

    /**
     * Scans a text, never opened as a document format. It reaches the library as UTF-8: an unpaired
     * surrogate becomes '?'.
     *
     * @throws IOException with the library's message if the scan cannot run
     */
    public List<ScannedContent> scanText(String text, String name) throws IOException {
        return scanText(text, name, ScanOptions.defaults());
    }

    /** {@link #scanText(String, String)} with options set over the index's. */
    public List<ScannedContent> scanText(String text, String name, ScanOptions options) throws IOException {
        Objects.requireNonNull(text, "text");
        byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
        byte[] nameBytes = NativeText.utf8(Objects.requireNonNull(name, "name"), "name");
        byte[][] settings = settings(options);
        return scan(index -> ScanNative.scanText(index, utf8, nameBytes, settings));
    }

    /** The release of the scanning library loaded, as the jar's own is its Implementation-Version. */
    public static String libraryVersion() {
        return ScanNative.version();
    }

    /** Documents registered, over every shard. */
    public long documents() {
        live();
        return documents;
    }

    /** Index files opened: 1 for one index, the shard count for a shard set. */
    public int shards() {
        live();
        return shards;
    }

    /** What opening found worth telling, as docindex prints it on stderr. */
    public List<String> warnings() {
        live();
        return warnings;
    }

    /** Whether {@link #close} has begun. */
    public boolean isClosed() {
        return closing;
    }

    /**
     * Releases the native index once the scans running on it have ended; closing again does
     * nothing.
     */
    @Override
    public void close() {
        closing = true;
        Lock write = lock.writeLock();
        write.lock();
        try {
            if (handle != 0) {
                long released = handle;
                handle = 0;
                ScanNative.close(released);
            }
        } finally {
            write.unlock();
        }
    }

    private interface NativeScan {
        long run(long index) throws IOException;
    }

    private List<ScannedContent> scan(NativeScan call) throws IOException {
        Lock read = lock.readLock();
        read.lock();
        try {
            long result = call.run(live());
            try {
                return contentsOf(result);
            } finally {
                ScanNative.freeResult(result);
            }
        } finally {
            read.unlock();
        }
    }

    private long live() {
        if (closing) {
            throw new IllegalStateException("the scan index has been closed");
        }
        return handle;
    }

    private byte[][] settings(ScanOptions given) {
        return options.with(Objects.requireNonNull(given, "options")).toNative();
    }

    private static List<ScannedContent> contentsOf(long result) {
        int count = ScanNative.contentCount(result);
        List<ScannedContent> contents = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            byte[][] texts = ScanNative.contentTexts(result, i);
            contents.add(new ScannedContent(
                    NativeText.string(texts[ScanNative.NAME]),
                    NativeText.string(texts[ScanNative.KIND]),
                    NativeText.string(texts[ScanNative.CONTAINER]),
                    NativeText.string(texts[ScanNative.ERROR]),
                    NativeText.string(texts[ScanNative.NOTE]),
                    ScanNative.contentBytes(result, i),
                    matchesOf(result, i),
                    NativeText.string(texts[ScanNative.JSON])));
        }
        return Collections.unmodifiableList(contents);
    }

    private static List<ScanMatch> matchesOf(long result, int content) {
        int[] numbers = ScanNative.matchNumbers(result, content);
        byte[][] paths = ScanNative.matchPaths(result, content);
        List<ScanMatch> matches = new ArrayList<>(numbers.length / ScanNative.MATCH_NUMBERS);
        int path = 0;
        for (int at = 0; at < numbers.length; at += ScanNative.MATCH_NUMBERS) {
            int pathCount = numbers[at + ScanNative.PATH_COUNT];
            matches.add(new ScanMatch(
                    Integer.toUnsignedLong(numbers[at + ScanNative.DOCUMENT]),
                    strings(Arrays.copyOfRange(paths, path, path + pathCount)),
                    numbers[at + ScanNative.SCORE],
                    numbers[at + ScanNative.EXACT] != 0,
                    numbers[at + ScanNative.SECTION],
                    numbers[at + ScanNative.SHARE]));
            path += pathCount;
        }
        return matches;
    }

    private static List<String> strings(byte[][] texts) {
        List<String> strings = new ArrayList<>(texts.length);
        for (byte[] text : texts) {
            strings.add(NativeText.string(text));
        }
        return Collections.unmodifiableList(strings);
    }
}
