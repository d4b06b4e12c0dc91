package com.tamzo.profileindex.document.docindex;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Index files for the tests, laid out field by field in the file format (every integer 4 bytes,
 * most significant first), and the oracles that give the fingerprints and scores those files must
 * produce: Java's own string hash for the rolling hash, and {@link MessageDigest} for MD5 and the
 * salted SHA-1 fingerprints.
 */
final class IndexFiles {
    static final int UNSALTED_VERSION = 62053;
    static final int SALTED_VERSION = 62054;
    static final int SALT_LENGTH = 32;

    private IndexFiles() {}

    /** Bytes from hex digits; spaces, line breaks and '|' separators are ignored. */
    static byte[] hex(String digits) {
        String clean = digits.replaceAll("[\\s|]", "");
        byte[] bytes = new byte[clean.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(clean.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    static Path write(Path directory, String name, byte[] bytes) {
        try {
            return Files.write(directory.resolve(name), bytes);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static byte[] md5(String content) {
        return digest("MD5", content.getBytes(StandardCharsets.UTF_8));
    }

    static byte[] digest(String algorithm, byte[] message) {
        try {
            return MessageDigest.getInstance(algorithm).digest(message);
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError(e);
        }
    }

    /** A salt of 32 distinct bytes, so that a salt read out of place changes every fingerprint. */
    static byte[] testSalt() {
        byte[] salt = new byte[SALT_LENGTH];
        for (int i = 0; i < SALT_LENGTH; i++) {
            salt[i] = (byte) (0xA0 + 3 * i);
        }
        return salt;
    }

    /** The rolling hash of a window: the same polynomial as Java's string hash. */
    static int rollingHash(CharSequence window) {
        return window.toString().hashCode();
    }

    /** The salted fingerprint: the last 4 bytes, big-endian, of SHA-1(salt, window as UTF-16BE). */
    static int saltedFingerprint(byte[] salt, CharSequence window) {
        // Code unit by code unit rather than through a charset: an encoder would replace the
        // surrogate halves that a window cuts out of a pair.
        byte[] message = Arrays.copyOf(salt, salt.length + 2 * window.length());
        for (int i = 0; i < window.length(); i++) {
            message[salt.length + 2 * i] = (byte) (window.charAt(i) >>> 8);
            message[salt.length + 2 * i + 1] = (byte) window.charAt(i);
        }
        byte[] sha1 = digest("SHA-1", message);
        return ((sha1[16] & 0xFF) << 24) | ((sha1[17] & 0xFF) << 16) | ((sha1[18] & 0xFF) << 8) | (sha1[19] & 0xFF);
    }

    /** The fingerprint that an index of this salt (null: unsalted) stores for a window. */
    static int fingerprint(byte[] salt, CharSequence window) {
        return salt == null ? rollingHash(window) : saltedFingerprint(salt, window);
    }

    /**
     * The fingerprints of the selected windows of a text, in window order: every run of
     * windowLength code units whose rolling hash is at most threshold.
     */
    static List<Integer> windowFingerprints(CharSequence text, int windowLength, int threshold, byte[] salt) {
        List<Integer> fingerprints = new ArrayList<>();
        for (int start = 0; start + windowLength <= text.length(); start++) {
            CharSequence window = text.subSequence(start, start + windowLength);
            if (rollingHash(window) <= threshold) {
                fingerprints.add(fingerprint(salt, window));
            }
        }
        return fingerprints;
    }

    /**
     * The expected partial-match result: a document holding a fingerprint m times, in a text where it
     * is selected k times, gets min(k, m) credits; its score is credits * 100 / its fingerprint count,
     * truncated, and it is reported at or above the threshold's low 8 bits. Highest score first,
     * equal scores by document number (the tests avoid equal scores where order would matter).
     */
    static List<DocumentMatch> expectedPartialMatches(Builder index, List<Integer> textFingerprints, int threshold) {
        Map<Integer, Integer> selected = multiset(textFingerprints);
        List<DocumentMatch> matches = new ArrayList<>();
        for (Record record : index.records) {
            Map<Integer, Integer> held = multiset(record.fingerprints);
            int credits = 0;
            for (Map.Entry<Integer, Integer> entry : held.entrySet()) {
                credits += Math.min(entry.getValue(), selected.getOrDefault(entry.getKey(), 0));
            }
            if (credits == 0 || record.fingerprints.size() == 0) {
                continue;
            }
            int score = credits * 100 / record.fingerprints.size();
            if (score >= (threshold & 0xFF)) {
                matches.add(new DocumentMatch(Integer.toUnsignedLong(record.documentNumber), score, false));
            }
        }
        matches.sort((a, b) -> a.score() != b.score()
                ? Integer.compare(b.score(), a.score())
                : Long.compare(a.documentNumber(), b.documentNumber()));
        return matches;
    }

    private static Map<Integer, Integer> multiset(List<Integer> values) {
        Map<Integer, Integer> counts = new HashMap<>();
        for (int value : values) {
            counts.merge(value, 1, Integer::sum);
        }
        return counts;
    }

    /** One document record. */
    record Record(int documentNumber, int contentSize, int fallbackSize, byte[] digest, List<Integer> fingerprints) {}

    /** An index file described by its header values and records. */
    static final class Builder {
        final int version;
        final byte[] salt;
        int windowLength = 4;
        int threshold = Integer.MAX_VALUE;
        Integer fingerprintCapacity;
        final List<Record> records = new ArrayList<>();

        private Builder(int version, byte[] salt) {
            this.version = version;
            this.salt = salt;
        }

        static Builder unsalted() {
            return new Builder(UNSALTED_VERSION, null);
        }

        static Builder salted(byte[] salt) {
            return new Builder(SALTED_VERSION, salt);
        }

        static Builder ofVersion(int version) {
            return version == SALTED_VERSION ? salted(testSalt()) : unsalted();
        }

        Builder windowLength(int value) {
            windowLength = value;
            return this;
        }

        Builder threshold(int value) {
            threshold = value;
            return this;
        }

        Builder document(int documentNumber, int contentSize, byte[] digest, List<Integer> fingerprints) {
            records.add(new Record(documentNumber, contentSize, 0, digest, List.copyOf(fingerprints)));
            return this;
        }

        Builder document(Record record) {
            records.add(record);
            return this;
        }

        /** The fingerprints this index stores for the selected windows of a text. */
        List<Integer> fingerprintsOf(CharSequence text) {
            return windowFingerprints(text, windowLength, threshold, salt);
        }

        /** The fingerprint this index stores for one window. */
        int fingerprintOf(CharSequence window) {
            return fingerprint(salt, window);
        }

        byte[] bytes() {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            Set<Integer> distinct = new HashSet<>();
            records.forEach(r -> distinct.addAll(r.fingerprints));
            int capacity = fingerprintCapacity != null ? fingerprintCapacity : distinct.size();
            // version, window length, header words 2 to 4, document count, capacity, threshold
            int32(out, version);
            int32(out, windowLength);
            int32(out, 0);
            int32(out, 0);
            int32(out, 0);
            int32(out, records.size());
            int32(out, capacity);
            int32(out, threshold);
            if (salt != null) {
                out.writeBytes(salt);
            }
            for (Record record : records) {
                // number, content size, record words 3 and 4, fallback size, digest, fingerprints
                int32(out, record.documentNumber);
                int32(out, record.contentSize);
                int32(out, 0x5EC0_0003);
                int32(out, 0x5EC0_0004);
                int32(out, record.fallbackSize);
                if (record.digest.length != 16) {
                    throw new IllegalArgumentException("a digest has 16 bytes");
                }
                out.writeBytes(record.digest);
                int32(out, record.fingerprints.size());
                record.fingerprints.forEach(f -> int32(out, f));
            }
            return out.toByteArray();
        }

        Path writeTo(Path directory, String name) {
            return write(directory, name, bytes());
        }
    }

    private static void int32(ByteArrayOutputStream out, int value) {
        out.write(value >>> 24);
        out.write(value >>> 16);
        out.write(value >>> 8);
        out.write(value);
    }
}
