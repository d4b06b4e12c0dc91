package com.tamzo.profileindex.document.docindex;

import java.io.IOException;
import java.nio.ByteBuffer;

/**
 * The native methods of the document index library, one to one.
 *
 * <p>These are the raw entry points: a handle is a {@code long} (0 for none), text and digests travel
 * in direct buffers, and results come back as the serialised array that {@link DocumentMatch#parse}
 * reads. Java hosts should normally use {@link DocumentIndexHandle}, which owns the handle and does
 * the buffer work.
 */
public final class DocIndexImplV2Native {
    static {
        System.loadLibrary("VelbrinDynLib");
    }

    private DocIndexImplV2Native() {}

    /**
     * Loads an index file.
     *
     * @param binaryLimit leading bytes of a binary content that binary matching digests (unsigned)
     * @param indexPath path of the index file
     * @return the new handle; the caller releases it with {@link #destroyDocIndexImpl}
     * @throws IOException if the file cannot be opened or read, or carries an unknown version number
     */
    public static native long createDocIndexImpl(int binaryLimit, String indexPath) throws IOException;

    /** Releases a handle; 0 does nothing. The value must not be used afterwards. */
    public static native void destroyDocIndexImpl(long handle);

    /** Whether a registered document has this content size (unsigned); false for handle 0. */
    public static native boolean doesContentSizeExist(long handle, int size);

    /**
     * Whole-content match by MD5 digest.
     *
     * @param digestBuffer a direct buffer whose first 16 bytes are the digest; a buffer that is not
     *     direct or holds fewer than 16 bytes matches nothing
     * @return the serialised result, or null for no match
     */
    public static native byte[] findBinaryDocMatchesByMD5(long handle, ByteBuffer digestBuffer);

    /**
     * Partial match of a text.
     *
     * @param textBuffer a direct buffer holding 16-bit code units in native byte order from its
     *     first byte; a buffer that is not direct matches nothing
     * @param count the number of code units (unsigned); more than the buffer holds is refused with
     *     {@link IllegalArgumentException}
     * @param threshold minimum percentage of a document's fingerprints; only the low 8 bits count
     * @return the serialised result, or null for no match
     */
    public static native byte[] findPartialDocMatches(long handle, ByteBuffer textBuffer, int count, int threshold);
}
