package com.tamzo.profileindex.document.docindex;

import static com.tamzo.profileindex.document.docindex.IndexFiles.hex;
import static com.tamzo.profileindex.document.docindex.IndexFiles.md5;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The native methods as a Java host sees them, in a real JVM running with -Xcheck:jni. */
class DocIndexImplV2NativeTest {
    // Header: version 62053, N = 4, header words 2 to 4, 2 documents, no fingerprints, T = 100.
    // Document 5: content size 11, record words 3 and 4, fallback 0, MD5("hello world"), 0 fingerprints.
    // Document 9: content size 0, so the fallback size 4294967295 counts; MD5("sixty-two").
    private static final String UNSALTED_HEADER = "00 00 F2 65 | 00 00 00 04 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
            + " | 00 00 00 02 | 00 00 00 00 | 00 00 00 64";
    private static final String SALT = "000102030405060708090A0B0C0D0E0F 101112131415161718191A1B1C1D1E1F";
    private static final String SALTED_HEADER = "00 00 F2 66 | 00 00 00 04 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00"
            + " | 00 00 00 02 | 00 00 00 00 | 00 00 00 64 |" + SALT;
    private static final String RECORDS = ""
            + "00 00 00 05 | 00 00 00 0B | 00 00 00 2A | 00 00 00 2B | 00 00 00 00"
            + " | 5E B6 3B BB E0 1E EE D0 93 CB 22 BB 8F 5A CD C3 | 00 00 00 00"
            + "| 00 00 00 09 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | FF FF FF FF"
            + " | 05 7D CB 40 4E 3E 20 FC B8 BB 00 47 E0 AE 10 01 | 00 00 00 00";

    private static final String SENTENCE = "The quick brown fox jumps over the lazy dog";

    @TempDir
    Path directory;

    private final List<Long> handles = new ArrayList<>();

    @AfterEach
    void destroyHandles() {
        handles.forEach(DocIndexImplV2Native::destroyDocIndexImpl);
    }

    private long create(Path file) throws IOException {
        long handle = DocIndexImplV2Native.createDocIndexImpl(1 << 20, file.toString());
        assertNotEquals(0L, handle);
        handles.add(handle);
        return handle;
    }

    private long createGolden(String header) throws IOException {
        return create(IndexFiles.write(directory, "golden.idx", hex(header + "|" + RECORDS)));
    }

    private static ByteBuffer direct(byte[] bytes) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(bytes.length);
        buffer.put(bytes);
        return buffer;
    }

    /** Code units in native byte order in a direct buffer of exactly their size. */
    private static ByteBuffer directText(String text) {
        return directText(text, 2 * text.length());
    }

    private static ByteBuffer directText(String text, int capacity) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(capacity).order(ByteOrder.nativeOrder());
        buffer.asCharBuffer().put(text);
        return buffer;
    }

    static Stream<String> goldenHeaders() {
        return Stream.of(UNSALTED_HEADER, SALTED_HEADER);
    }

    @ParameterizedTest
    @MethodSource("goldenHeaders")
    void wholeContentHitSerialisesToItsTenBytes(String header) throws IOException {
        long handle = createGolden(header);
        byte[] result = DocIndexImplV2Native.findBinaryDocMatchesByMD5(handle, direct(md5("hello world")));
        assertArrayEquals(hex("00 00 00 01 | 00 00 00 05 | C8 | 01"), result);
        assertArrayEquals(hex("00 00 00 01 | 00 00 00 09 | C8 | 01"),
                DocIndexImplV2Native.findBinaryDocMatchesByMD5(handle, direct(md5("sixty-two"))));
    }

    @ParameterizedTest
    @MethodSource("goldenHeaders")
    void contentSizesAreUnsignedAndTheFallbackSizeCounts(String header) throws IOException {
        long handle = createGolden(header);
        assertAll(
                () -> assertTrue(DocIndexImplV2Native.doesContentSizeExist(handle, 11)),
                () -> assertTrue(DocIndexImplV2Native.doesContentSizeExist(handle, -1), "fallback 4294967295"),
                () -> assertFalse(DocIndexImplV2Native.doesContentSizeExist(handle, 12)),
                () -> assertFalse(DocIndexImplV2Native.doesContentSizeExist(handle, 0)));
    }

    @Test
    void digestBufferIsReadFromItsFirstSixteenBytes() throws IOException {
        long handle = createGolden(UNSALTED_HEADER);
        byte[] longer = new byte[17];
        System.arraycopy(md5("hello world"), 0, longer, 0, 16);
        longer[16] = 0x77;
        assertArrayEquals(hex("00 00 00 01 | 00 00 00 05 | C8 | 01"),
                DocIndexImplV2Native.findBinaryDocMatchesByMD5(handle, direct(longer)));
    }

    /** Digest buffers that carry no usable digest: null, and no exception is left pending. */
    static Stream<Arguments> unusableDigestBuffers() {
        byte[] digest = md5("hello world");
        ByteBuffer heap = ByteBuffer.wrap(digest);
        return Stream.of(
                Arguments.of("not direct, holding the digest", heap),
                Arguments.of("read only heap buffer", heap.asReadOnlyBuffer()),
                Arguments.of("direct, 15 bytes", direct(java.util.Arrays.copyOf(digest, 15))),
                Arguments.of("direct, empty", ByteBuffer.allocateDirect(0)),
                Arguments.of("null", null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unusableDigestBuffers")
    void digestBufferWithoutSixteenDirectBytesGivesNull(String description, ByteBuffer buffer) throws IOException {
        long handle = createGolden(UNSALTED_HEADER);
        assertNull(DocIndexImplV2Native.findBinaryDocMatchesByMD5(handle, buffer));
    }

    @Test
    void unknownDigestGivesNull() throws IOException {
        long handle = createGolden(SALTED_HEADER);
        assertNull(DocIndexImplV2Native.findBinaryDocMatchesByMD5(handle, direct(md5("hello world!"))));
        // The loaded index still answers afterwards: nothing was left pending or broken.
        assertTrue(DocIndexImplV2Native.doesContentSizeExist(handle, 11));
    }

    @Test
    void handleZeroAnswersNothingAndRaisesNothing() {
        assertAll(
                () -> assertNull(DocIndexImplV2Native.findBinaryDocMatchesByMD5(0, direct(md5("hello world")))),
                () -> assertNull(DocIndexImplV2Native.findPartialDocMatches(0, directText(SENTENCE), 43, 0)),
                // Handle 0 is checked first: not even a bad count is looked at.
                () -> assertNull(DocIndexImplV2Native.findPartialDocMatches(0, directText(SENTENCE), -1, 0)),
                () -> assertFalse(DocIndexImplV2Native.doesContentSizeExist(0, 11)),
                () -> assertDoesNotThrow(() -> DocIndexImplV2Native.destroyDocIndexImpl(0)));
    }

    @Nested
    class Creation {
        @Test
        void missingFileRaisesIOExceptionNamingThePath() {
            String path = directory.resolve("no such index.idx").toString();
            IOException e = assertThrowsExactly(IOException.class,
                    () -> DocIndexImplV2Native.createDocIndexImpl(0, path));
            assertEquals("Unable to open: " + path, e.getMessage());
        }

        @Test
        void directoryInsteadOfFileIsARefusedIndex() {
            String path = directory.toString();
            // A directory opens on some systems and then fails on the first read.
            IOException e = assertThrowsExactly(IOException.class,
                    () -> DocIndexImplV2Native.createDocIndexImpl(0, path));
            assertTrue(e.getMessage().equals("Unable to open: " + path)
                    || e.getMessage().equals("Error while reading from the stream"), e.getMessage());
        }

        @ParameterizedTest(name = "{0} reads as {1}")
        @CsvSource({
            "00 00 F2 67, 62055",
            "00 00 F2 64, 62052",
            "65 F2 00 00, 1710358528",
            "FF FF FF FF, 4294967295",
        })
        void wrongMagicNumberRaisesIOExceptionAskingForReindexing(String magic, String found) {
            Path file = IndexFiles.write(directory, "old.idx",
                    hex(magic + UNSALTED_HEADER.substring(11) + "|" + RECORDS));
            IOException e = assertThrowsExactly(IOException.class,
                    () -> DocIndexImplV2Native.createDocIndexImpl(0, file.toString()));
            assertEquals("Magic number mismatch in document index file, expected [62053] but found [" + found
                    + "]. The document profile should be re-indexed.", e.getMessage());
        }

        static Stream<Arguments> truncatedFiles() {
            byte[] unsalted = hex(UNSALTED_HEADER + "|" + RECORDS);
            byte[] salted = hex(SALTED_HEADER + "|" + RECORDS);
            return Stream.of(
                    Arguments.of("empty file", 0, unsalted),
                    Arguments.of("inside the version number", 3, unsalted),
                    Arguments.of("inside the header", 20, unsalted),
                    Arguments.of("inside the salt", 32 + 31, salted),
                    Arguments.of("right after the salt", 64, salted),
                    Arguments.of("inside the first digest", 32 + 20 + 15, unsalted),
                    Arguments.of("one of two records", 32 + 40, unsalted),
                    Arguments.of("last byte of the last record", unsalted.length - 1, unsalted));
        }

        @ParameterizedTest(name = "{0}")
        @MethodSource("truncatedFiles")
        void truncatedFileRaisesReadError(String description, int length, byte[] whole) {
            Path file = IndexFiles.write(directory, "cut.idx", java.util.Arrays.copyOf(whole, length));
            IOException e = assertThrowsExactly(IOException.class,
                    () -> DocIndexImplV2Native.createDocIndexImpl(0, file.toString()));
            assertEquals("Error while reading from the stream", e.getMessage());
        }

        @Test
        void fingerprintCountBeyondTheFileRaisesReadError() {
            IndexFiles.Builder index = IndexFiles.Builder.unsalted();
            index.document(1, 10, md5("a"), List.of(5, -1));
            byte[] bytes = index.bytes();
            // The count word of the only record claims 4294967295 fingerprints; two follow.
            bytes[32 + 36] = bytes[32 + 37] = bytes[32 + 38] = bytes[32 + 39] = (byte) 0xFF;
            Path file = IndexFiles.write(directory, "count.idx", bytes);
            IOException e = assertThrowsExactly(IOException.class,
                    () -> DocIndexImplV2Native.createDocIndexImpl(0, file.toString()));
            assertEquals("Error while reading from the stream", e.getMessage());
        }

        @Test
        void indexHoldingMoreFingerprintsThanItsCapacityIsRefused() {
            IndexFiles.Builder index = IndexFiles.Builder.unsalted();
            index.fingerprintCapacity = 1;
            index.document(1, 10, md5("a"), List.of(5, 6, 7));
            Path file = index.writeTo(directory, "capacity.idx");
            assertThrowsExactly(IOException.class, () -> DocIndexImplV2Native.createDocIndexImpl(0, file.toString()));
        }

        @Test
        void nullPathRaisesNullPointerException() {
            assertThrowsExactly(NullPointerException.class, () -> DocIndexImplV2Native.createDocIndexImpl(0, null));
        }

        @Test
        void failedCreationLeavesTheVirtualMachineUsable() throws IOException {
            String missing = directory.resolve("missing.idx").toString();
            for (int i = 0; i < 3; i++) {
                assertThrowsExactly(IOException.class, () -> DocIndexImplV2Native.createDocIndexImpl(0, missing));
            }
            long handle = createGolden(UNSALTED_HEADER);
            assertTrue(DocIndexImplV2Native.doesContentSizeExist(handle, 11));
        }

        @Test
        void pathIsPassedAsUtf8() throws IOException {
            // The JVM names files in the encoding of its locale; only a UTF-8 locale round-trips.
            assumeTrue("UTF-8".equals(System.getProperty("sun.jnu.encoding")), "file names are not UTF-8 here");
            Path file = IndexFiles.write(directory, "Grüße-índice-索引.idx", hex(UNSALTED_HEADER + "|" + RECORDS));
            long handle = create(file);
            assertTrue(DocIndexImplV2Native.doesContentSizeExist(handle, 11));
        }
    }

    /**
     * Unsalted and salted index with three documents over the windows of one sentence (N = 4, every
     * window selected): document 7 holds 9 of the sentence's windows and one foreign fingerprint
     * (90 %), document 300 two windows and three foreign ones (40 %), document 3 one window and three
     * foreign ones (25 %). Document 3 has the lowest number and the lowest score, so the result is
     * ordered by score, not by number.
     */
    @Nested
    class PartialMatching {
        static Stream<Integer> versions() {
            return Stream.of(IndexFiles.UNSALTED_VERSION, IndexFiles.SALTED_VERSION);
        }

        private long sentenceIndex(int version) throws IOException {
            IndexFiles.Builder index = IndexFiles.Builder.ofVersion(version);
            List<Integer> windows = index.fingerprintsOf(SENTENCE);
            Set<Integer> distinct = new HashSet<>(windows);
            assertEquals(SENTENCE.length() - 3, distinct.size(), "every window of the sentence is distinct");
            List<Integer> foreign = index.fingerprintsOf("#1#2#3#4#5#6#7");
            foreign.forEach(f -> assertFalse(distinct.contains(f), "foreign fingerprint occurs in the sentence"));

            List<Integer> seven = new ArrayList<>(windows.subList(0, 9));
            seven.add(foreign.get(0));
            List<Integer> threeHundred = new ArrayList<>(windows.subList(20, 22));
            threeHundred.addAll(foreign.subList(1, 4));
            List<Integer> three = new ArrayList<>(windows.subList(30, 31));
            three.addAll(foreign.subList(4, 7));
            index.document(3, 30, md5("three"), three)
                    .document(7, 70, md5("seven"), seven)
                    .document(300, 3000, md5("three hundred"), threeHundred);
            return create(index.writeTo(directory, "sentence-" + version + ".idx"));
        }

        @ParameterizedTest
        @MethodSource("versions")
        void twoPartialEntriesSerialiseToTheirSixteenBytes(int version) throws IOException {
            long handle = sentenceIndex(version);
            byte[] result = DocIndexImplV2Native.findPartialDocMatches(handle, directText(SENTENCE), 43, 40);
            assertArrayEquals(hex("00 00 00 02 | 00 00 00 07 | 5A | 00 | 00 00 01 2C | 28 | 00"), result);
        }

        @ParameterizedTest
        @MethodSource("versions")
        void entriesComeOutByDescendingScore(int version) throws IOException {
            long handle = sentenceIndex(version);
            byte[] result = DocIndexImplV2Native.findPartialDocMatches(handle, directText(SENTENCE), 43, 0);
            assertArrayEquals(hex("00 00 00 03 | 00 00 00 07 | 5A | 00 | 00 00 01 2C | 28 | 00 | 00 00 00 03 | 19 | 00"),
                    result);
        }

        @ParameterizedTest(name = "threshold {0} reports {1}")
        @CsvSource({
            "25, '7:90 300:40 3:25'",
            "26, '7:90 300:40'",
            "41, '7:90'",
            "90, '7:90'",
            "91, ''",
            "296, '7:90 300:40'",   // 296 is 40 in its low 8 bits
            "-165, ''",              // 91 in its low 8 bits
            "256, '7:90 300:40 3:25'",
        })
        void thresholdTakesItsLowEightBits(int threshold, String expected) throws IOException {
            long handle = sentenceIndex(IndexFiles.UNSALTED_VERSION);
            byte[] result = DocIndexImplV2Native.findPartialDocMatches(handle, directText(SENTENCE), 43, threshold);
            assertEquals(expected, describe(result));
        }

        @ParameterizedTest
        @MethodSource("versions")
        void textWithoutKnownFingerprintsGivesNull(int version) throws IOException {
            long handle = sentenceIndex(version);
            String other = "Pack my box with five dozen liquor jugs";
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, directText(other), other.length(), 0));
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, directText("The"), 3, 0), "no full window");
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, directText(""), 0, 0));
        }

        @Test
        void onlyCountCodeUnitsAreRead() throws IOException {
            long handle = sentenceIndex(IndexFiles.SALTED_VERSION);
            ByteBuffer text = directText(SENTENCE);
            // Windows 0 to 8 lie in the first 12 code units: document 7 keeps its 9 of 10.
            assertEquals("7:90", describe(DocIndexImplV2Native.findPartialDocMatches(handle, text, 12, 0)));
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, text, 11, 90), "8 of 10");
        }

        @Test
        void textIsReadFromTheBufferStartInNativeByteOrder() throws IOException {
            long handle = sentenceIndex(IndexFiles.UNSALTED_VERSION);
            ByteBuffer swapped = ByteBuffer.allocateDirect(2 * SENTENCE.length());
            ByteOrder other = ByteOrder.nativeOrder() == ByteOrder.BIG_ENDIAN ? ByteOrder.LITTLE_ENDIAN
                                                                             : ByteOrder.BIG_ENDIAN;
            swapped.order(other).asCharBuffer().put(SENTENCE);
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, swapped, 43, 0));

            // The position of the buffer plays no part: the memory is read from its first byte.
            ByteBuffer text = directText(SENTENCE);
            text.position(24);
            assertEquals("7:90 300:40 3:25", describe(DocIndexImplV2Native.findPartialDocMatches(handle, text, 43, 0)));
        }

        @Test
        void bufferSlicedAtAnOddAddressIsReadAsItsBytes() throws IOException {
            long handle = sentenceIndex(IndexFiles.SALTED_VERSION);
            ByteBuffer backing = ByteBuffer.allocateDirect(1 + 2 * SENTENCE.length());
            ByteBuffer odd = backing.position(1).slice().order(ByteOrder.nativeOrder());
            odd.asCharBuffer().put(SENTENCE);
            assertEquals("7:90 300:40 3:25", describe(DocIndexImplV2Native.findPartialDocMatches(handle, odd, 43, 0)));
        }

        @ParameterizedTest(name = "{0}")
        @ValueSource(strings = {"heap", "heap view", "null"})
        void textBufferThatIsNotDirectGivesNull(String kind) throws IOException {
            long handle = sentenceIndex(IndexFiles.UNSALTED_VERSION);
            ByteBuffer buffer = switch (kind) {
                case "heap" -> ByteBuffer.allocate(2 * SENTENCE.length()).order(ByteOrder.nativeOrder());
                case "heap view" -> ByteBuffer.wrap(new byte[200], 10, 86).order(ByteOrder.nativeOrder());
                default -> null;
            };
            if (buffer != null) {
                buffer.asCharBuffer().put(SENTENCE);
            }
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, buffer, 43, 0));
            // Without memory to read, the count is not checked against anything either.
            assertNull(DocIndexImplV2Native.findPartialDocMatches(handle, buffer, -1, 0));
        }

        @Test
        void countFillingTheWholeBufferIsAccepted() throws IOException {
            long handle = sentenceIndex(IndexFiles.UNSALTED_VERSION);
            // An odd capacity holds 43 whole code units and one byte more.
            ByteBuffer odd = directText(SENTENCE, 2 * 43 + 1);
            assertEquals("7:90 300:40 3:25", describe(DocIndexImplV2Native.findPartialDocMatches(handle, odd, 43, 0)));
        }

        @ParameterizedTest(name = "count {0} in {1} bytes")
        @CsvSource({
            "44, 86, 44, 43",
            "44, 87, 44, 43",
            "1, 0, 1, 0",
            "1, 1, 1, 0",
            "2147483647, 86, 2147483647, 43",
            "-1, 86, 4294967295, 43",
            "-2147483648, 86, 2147483648, 43",
        })
        void countBeyondTheBufferIsRefused(int count, int capacity, String unsignedCount, String held)
                throws IOException {
            long handle = sentenceIndex(IndexFiles.UNSALTED_VERSION);
            ByteBuffer text = directText(SENTENCE.substring(0, Math.min(43, capacity / 2)), capacity);
            IllegalArgumentException e = assertThrowsExactly(IllegalArgumentException.class,
                    () -> DocIndexImplV2Native.findPartialDocMatches(handle, text, count, 0));
            assertEquals("count of code units " + unsignedCount + " exceeds the " + held
                    + " code units that the text buffer holds", e.getMessage());
            // Refused without side effects: the handle answers as before.
            assertEquals("7:90 300:40", describe(DocIndexImplV2Native.findPartialDocMatches(handle,
                    directText(SENTENCE), 43, 40)));
        }

        private static String describe(byte[] result) {
            StringBuilder text = new StringBuilder();
            for (DocumentMatch match : DocumentMatch.parse(result)) {
                assertFalse(match.exact());
                text.append(text.length() == 0 ? "" : " ").append(match.documentNumber()).append(':')
                        .append(match.score());
            }
            return text.toString();
        }
    }
}
