package com.tamzo.profileindex.document.docindex.scan;

import java.io.IOException;

/**
 * The native methods over the scanning library's C interface.
 *
 * <p>Handles are {@code long}s, 0 for none; the caller keeps a handle alive for as long as it is
 * passed here. Every text crosses as its bytes without a terminator and without a NUL byte: UTF-8,
 * paths in the platform's file-name encoding. Options cross as alternating name and value, or null
 * for the defaults. Results are read field by field and released with {@link #freeResult}.
 */
final class ScanNative {
    static {
        System.loadLibrary("VelbrinScan");
    }

    /** The fields {@link #contentTexts} answers, in this order. */
    static final int JSON = 0;
    static final int NAME = 1;
    static final int KIND = 2;
    static final int CONTAINER = 3;
    static final int ERROR = 4;
    static final int NOTE = 5;
    static final int CONTENT_TEXTS = 6;

    /** The numbers {@link #matchNumbers} answers per match, in this order. */
    static final int DOCUMENT = 0;
    static final int SCORE = 1;
    static final int EXACT = 2;
    static final int SECTION = 3;
    static final int SHARE = 4;
    static final int PATH_COUNT = 5;
    static final int MATCH_NUMBERS = 6;

    private ScanNative() {}

    /** The release of the loaded library. */
    static native String version();

    /**
     * Sets the options on a scratch object and discards it.
     *
     * @throws IllegalArgumentException with the library's message for an unknown name or a value out
     *     of range
     */
    static native void checkOptions(byte[][] options);

    /** @throws IOException with the library's message when the index cannot be opened */
    static native long open(byte[] path, byte[][] options) throws IOException;

    static native void close(long index);

    /** Documents registered over every shard, and the shard count. */
    static native long[] indexCounts(long index);

    /** What opening found worth telling. */
    static native byte[][] indexWarnings(long index);

    /** @throws IOException with the library's message when the scan cannot run */
    static native long scanFile(long index, byte[] path, byte[][] options) throws IOException;

    static native long scanBytes(long index, byte[] data, byte[] name, byte[][] options) throws IOException;

    static native long scanText(long index, byte[] utf8, byte[] name, byte[][] options) throws IOException;

    static native int contentCount(long result);

    /** The strings of content i, indexed by {@link #JSON} to {@link #NOTE}. */
    static native byte[][] contentTexts(long result, int content);

    static native long contentBytes(long result, int content);

    /** {@link #MATCH_NUMBERS} numbers per match of content i; the document number unsigned. */
    static native int[] matchNumbers(long result, int content);

    /** Every path of every match of content i, one match after another (counts in matchNumbers). */
    static native byte[][] matchPaths(long result, int content);

    static native void freeResult(long result);
}
