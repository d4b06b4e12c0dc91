package com.tamzo.profileindex.document.docindex;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * One matched document.
 *
 * @param documentNumber the registered document's number, unsigned 32-bit
 * @param score 200 for a whole-content match, otherwise the percentage of the document's
 *     fingerprints found in the text
 * @param exact true for a whole-content match, false for a partial one
 */
public record DocumentMatch(long documentNumber, int score, boolean exact) {
    private static final int COUNT_BYTES = 4;
    private static final int ENTRY_BYTES = 6;

    /**
     * Reads the result array of the native methods: the entry count, then per entry the document
     * number, the score and the exact flag, integers big-endian.
     *
     * @param result the array, or null for no match
     * @return the matches in result order (highest score first); empty for null
     * @throws IllegalArgumentException if the array's length does not fit its count
     */
    public static List<DocumentMatch> parse(byte[] result) {
        if (result == null) {
            return List.of();
        }
        if (result.length < COUNT_BYTES) {
            throw new IllegalArgumentException("result of " + result.length + " bytes has no entry count");
        }
        ByteBuffer bytes = ByteBuffer.wrap(result);
        long count = Integer.toUnsignedLong(bytes.getInt());
        if (result.length != COUNT_BYTES + ENTRY_BYTES * count) {
            throw new IllegalArgumentException(
                    "result of " + result.length + " bytes does not hold exactly " + count + " entries");
        }
        List<DocumentMatch> matches = new ArrayList<>((int) count);
        for (long i = 0; i < count; i++) {
            long documentNumber = Integer.toUnsignedLong(bytes.getInt());
            int score = Byte.toUnsignedInt(bytes.get());
            boolean exact = bytes.get() != 0;
            matches.add(new DocumentMatch(documentNumber, score, exact));
        }
        return Collections.unmodifiableList(matches);
    }
}
