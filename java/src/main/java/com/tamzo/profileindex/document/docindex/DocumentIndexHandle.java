package com.tamzo.profileindex.document.docindex;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Path;
import java.util.List;
import java.util.Objects;

/**
 * A loaded document index, to be closed when no longer needed (try-with-resources).
 *
 * <p>Every method is synchronized: the native handle must not be released while a query runs on
 * it. A closed handle
 * refuses every query with {@link IllegalStateException} and never passes its released value to
 * native code.
 */
public final class DocumentIndexHandle implements AutoCloseable {
    private static final int DIGEST_LENGTH = 16;

    private long handle;

    private DocumentIndexHandle(long handle) {
        this.handle = handle;
    }

    /**
     * Loads an index file.
     *
     * @param indexPath the index file
     * @param binaryLimit leading bytes of a binary content that binary matching digests (unsigned)
     * @throws IOException if the file cannot be opened or read, or must be rebuilt for its version
     */
    public static DocumentIndexHandle open(Path indexPath, int binaryLimit) throws IOException {
        Objects.requireNonNull(indexPath, "indexPath");
        return new DocumentIndexHandle(DocIndexImplV2Native.createDocIndexImpl(binaryLimit, indexPath.toString()));
    }

    /** Whether a registered document has this content size, taken as unsigned 32-bit. */
    public synchronized boolean hasContentSize(int size) {
        return DocIndexImplV2Native.doesContentSizeExist(live(), size);
    }

    /**
     * The document whose whole content has this MD5 digest.
     *
     * @param md5 the 16 bytes of the digest
     * @return one exact match with score 200, or an empty list
     */
    public synchronized List<DocumentMatch> findByMd5(byte[] md5) {
        Objects.requireNonNull(md5, "md5");
        if (md5.length != DIGEST_LENGTH) {
            throw new IllegalArgumentException("an MD5 digest has 16 bytes, not " + md5.length);
        }
        long live = live();
        ByteBuffer digest = ByteBuffer.allocateDirect(DIGEST_LENGTH);
        digest.put(md5);
        return DocumentMatch.parse(DocIndexImplV2Native.findBinaryDocMatchesByMD5(live, digest));
    }

    /**
     * The documents of which at least {@code threshold} percent of the fingerprints occur in text.
     *
     * @param text the text; its UTF-16 code units are matched as they are
     * @param threshold minimum percentage; only the low 8 bits count
     * @return the matches, highest score first; empty for no match
     */
    public synchronized List<DocumentMatch> findPartial(CharSequence text, int threshold) {
        Objects.requireNonNull(text, "text");
        long live = live();
        int count = text.length();
        ByteBuffer codeUnits = ByteBuffer.allocateDirect(Math.multiplyExact(count, Character.BYTES))
                .order(ByteOrder.nativeOrder());
        codeUnits.asCharBuffer().append(text);
        return DocumentMatch.parse(DocIndexImplV2Native.findPartialDocMatches(live, codeUnits, count, threshold));
    }

    /** Whether {@link #close} has run. */
    public synchronized boolean isClosed() {
        return handle == 0;
    }

    /** Releases the native index; closing again does nothing. */
    @Override
    public synchronized void close() {
        if (handle == 0) {
            return;
        }
        long released = handle;
        handle = 0;
        DocIndexImplV2Native.destroyDocIndexImpl(released);
    }

    private long live() {
        if (handle == 0) {
            throw new IllegalStateException("the document index has been closed");
        }
        return handle;
    }
}
