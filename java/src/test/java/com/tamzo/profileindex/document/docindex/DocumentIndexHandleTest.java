package com.tamzo.profileindex.document.docindex;

import static com.tamzo.profileindex.document.docindex.IndexFiles.hex;
import static com.tamzo.profileindex.document.docindex.IndexFiles.md5;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.CharBuffer;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Java API end to end: index files of both versions, queries, results and closing. */
class DocumentIndexHandleTest {
    private static final String ALPHA = "It was a bright cold day in April, and the clocks were striking thirteen."
            + " Winston Smith, his chin nuzzled into his breast in an effort to escape the vile wind, slipped"
            + " quickly through the glass doors of Victory Mansions.";
    // Greek, Cyrillic, CJK and characters outside the basic plane (surrogate pairs): code units whose
    // high and low bytes differ, so a wrong byte order or a UTF-8 detour finds nothing; windows that
    // cut a pair in two must be fingerprinted with the lone halves as they are.
    private static final String BETA = "Καλημέρα κόσμε, Привет мир, 你好世界, \uD83D\uDE00\uD83D\uDE80 — and the"
            + " ordinary words follow the symbols, ∑ ∫ ≠ ∞, until the line ends here.";
    // Repeated windows: the document holds each of its fingerprints several times.
    private static final String GAMMA = "na na na na na na na na hey hey hey goodbye, na na na na hey hey";
    private static final int GAMMA_NUMBER = 0xFFFF_FFFE;

    private static final int WINDOW_LENGTH = 8;
    // Selects roughly the windows with a negative hash: about half of them.
    private static final int SELECTION_THRESHOLD = 0;

    @TempDir
    Path directory;

    private IndexFiles.Builder profile(int version) {
        IndexFiles.Builder index = IndexFiles.Builder.ofVersion(version)
                .windowLength(WINDOW_LENGTH)
                .threshold(SELECTION_THRESHOLD);
        index.document(1001, 2 * ALPHA.length(), md5(ALPHA), index.fingerprintsOf(ALPHA))
                .document(2002, 2 * BETA.length(), md5(BETA), index.fingerprintsOf(BETA))
                .document(GAMMA_NUMBER, 2 * GAMMA.length(), md5(GAMMA), index.fingerprintsOf(GAMMA));
        for (IndexFiles.Record record : index.records) {
            int count = record.fingerprints().size();
            assertTrue(count > 4 && count < 256, "a fingerprint count that the score arithmetic keeps whole");
        }
        return index;
    }

    private DocumentIndexHandle open(IndexFiles.Builder index) throws IOException {
        return DocumentIndexHandle.open(index.writeTo(directory, "profile-" + index.version + ".idx"), 1 << 16);
    }

    static Stream<Integer> versions() {
        return Stream.of(IndexFiles.UNSALTED_VERSION, IndexFiles.SALTED_VERSION);
    }

    static List<String> queries() {
        return List.of(
                ALPHA,
                ALPHA.substring(0, ALPHA.length() / 2) + " ... " + BETA,
                BETA.substring(20) + GAMMA.substring(0, 30),
                GAMMA + GAMMA,
                "na na na na hey " + ALPHA.substring(100, 160));
    }

    /** Scores in descending order, equal scores put in document order for comparison. */
    private static List<DocumentMatch> comparable(List<DocumentMatch> matches) {
        for (int i = 1; i < matches.size(); i++) {
            assertTrue(matches.get(i - 1).score() >= matches.get(i).score(), "highest score first: " + matches);
        }
        List<DocumentMatch> ordered = new ArrayList<>(matches);
        ordered.sort(Comparator.comparingInt(DocumentMatch::score).reversed()
                .thenComparingLong(DocumentMatch::documentNumber));
        return ordered;
    }

    @ParameterizedTest
    @MethodSource("versions")
    void partialMatchesAgreeWithTheFingerprintOracle(int version) throws IOException {
        IndexFiles.Builder index = profile(version);
        try (DocumentIndexHandle handle = open(index)) {
            boolean sawPartialScore = false;
            for (String query : queries()) {
                for (int threshold : new int[] {0, 30, 100}) {
                    List<DocumentMatch> expected =
                            IndexFiles.expectedPartialMatches(index, index.fingerprintsOf(query), threshold);
                    assertEquals(expected, comparable(handle.findPartial(query, threshold)),
                            "threshold " + threshold + ", query: " + query);
                    sawPartialScore |= expected.stream().anyMatch(m -> m.score() > 0 && m.score() < 100);
                }
            }
            assertTrue(sawPartialScore, "the queries must exercise scores between 0 and 100");
            assertEquals(List.of(new DocumentMatch(1001, 100, false)), handle.findPartial(ALPHA, 100));
        }
    }

    @ParameterizedTest
    @MethodSource("versions")
    void everyKindOfCharSequenceGivesTheSameMatches(int version) throws IOException {
        IndexFiles.Builder index = profile(version);
        String query = queries().get(1);
        List<Function<String, CharSequence>> forms = List.of(
                s -> s,
                StringBuilder::new,
                CharBuffer::wrap,
                s -> CharBuffer.wrap("<<" + s + ">>").subSequence(2, 2 + s.length()));
        try (DocumentIndexHandle handle = open(index)) {
            List<DocumentMatch> expected = comparable(handle.findPartial(query, 0));
            assertFalse(expected.isEmpty());
            for (Function<String, CharSequence> form : forms) {
                CharSequence text = form.apply(query);
                assertEquals(expected, comparable(handle.findPartial(text, 0)), text.getClass().getName());
            }
        }
    }

    @ParameterizedTest
    @MethodSource("versions")
    void wholeContentAndContentSizes(int version) throws IOException {
        try (DocumentIndexHandle handle = open(profile(version))) {
            assertAll(
                    () -> assertEquals(List.of(new DocumentMatch(1001, 200, true)), handle.findByMd5(md5(ALPHA))),
                    () -> assertEquals(List.of(new DocumentMatch(2002, 200, true)), handle.findByMd5(md5(BETA))),
                    () -> assertEquals(List.of(new DocumentMatch(4294967294L, 200, true)),
                            handle.findByMd5(md5(GAMMA))),
                    () -> assertEquals(List.of(), handle.findByMd5(md5(ALPHA + " "))),
                    () -> assertTrue(handle.hasContentSize(2 * BETA.length())),
                    () -> assertFalse(handle.hasContentSize(2 * BETA.length() + 1)),
                    () -> assertFalse(handle.hasContentSize(0)));
        }
    }

    @ParameterizedTest
    @MethodSource("versions")
    void textsWithoutMatchesGiveEmptyLists(int version) throws IOException {
        try (DocumentIndexHandle handle = open(profile(version))) {
            assertAll(
                    () -> assertEquals(List.of(), handle.findPartial("", 0)),
                    () -> assertEquals(List.of(), handle.findPartial(ALPHA.substring(0, WINDOW_LENGTH - 1), 0)),
                    () -> assertEquals(List.of(), handle.findPartial("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0)));
        }
    }

    @Test
    void exactMatchOnlyProfileFindsNoPartialMatches() throws IOException {
        IndexFiles.Builder index = IndexFiles.Builder.unsalted();
        index.document(5, 11, md5("hello world"), List.of());
        try (DocumentIndexHandle handle = open(index)) {
            assertEquals(List.of(), handle.findPartial(ALPHA, 0));
            assertEquals(List.of(new DocumentMatch(5, 200, true)), handle.findByMd5(md5("hello world")));
        }
    }

    @Test
    void closedHandleRefusesEveryQuery() throws IOException {
        DocumentIndexHandle handle = open(profile(IndexFiles.SALTED_VERSION));
        assertFalse(handle.isClosed());
        handle.close();
        assertTrue(handle.isClosed());
        assertAll(
                () -> assertThrowsExactly(IllegalStateException.class, () -> handle.findPartial(ALPHA, 0)),
                () -> assertThrowsExactly(IllegalStateException.class, () -> handle.findByMd5(md5(ALPHA))),
                () -> assertThrowsExactly(IllegalStateException.class, () -> handle.hasContentSize(1)));
        handle.close();
        assertTrue(handle.isClosed());
    }

    @Test
    void invalidArgumentsAreRefusedBeforeNativeCode() throws IOException {
        try (DocumentIndexHandle handle = open(profile(IndexFiles.UNSALTED_VERSION))) {
            assertAll(
                    () -> assertThrowsExactly(IllegalArgumentException.class, () -> handle.findByMd5(new byte[15])),
                    () -> assertThrowsExactly(IllegalArgumentException.class, () -> handle.findByMd5(new byte[17])),
                    () -> assertThrowsExactly(NullPointerException.class, () -> handle.findByMd5(null)),
                    () -> assertThrowsExactly(NullPointerException.class, () -> handle.findPartial(null, 0)),
                    () -> assertThrowsExactly(NullPointerException.class, () -> DocumentIndexHandle.open(null, 0)));
        }
    }

    @Test
    void openingFailuresAreIOExceptions() {
        Path missing = directory.resolve("missing.idx");
        IOException e = assertThrowsExactly(IOException.class, () -> DocumentIndexHandle.open(missing, 0));
        assertEquals("Unable to open: " + missing, e.getMessage());

        Path newer = IndexFiles.write(directory, "newer.idx", hex("00 00 F2 67 00 00 00 08"));
        e = assertThrowsExactly(IOException.class, () -> DocumentIndexHandle.open(newer, 0));
        assertEquals("Magic number mismatch in document index file, expected [62053] but found [62055]."
                + " The document profile should be re-indexed.", e.getMessage());
    }

    @Test
    void concurrentQueriesOnOneSaltedHandleAllSeeTheSameAnswers() throws Exception {
        IndexFiles.Builder index = profile(IndexFiles.SALTED_VERSION);
        List<String> queries = queries();
        try (DocumentIndexHandle handle = open(index)) {
            List<List<DocumentMatch>> expected = new ArrayList<>();
            for (String query : queries) {
                expected.add(comparable(handle.findPartial(query, 0)));
            }
            ExecutorService pool = Executors.newFixedThreadPool(4);
            try {
                List<Future<Boolean>> runs = new ArrayList<>();
                for (int t = 0; t < 4; t++) {
                    runs.add(pool.submit(() -> {
                        for (int round = 0; round < 200; round++) {
                            int q = round % queries.size();
                            if (!expected.get(q).equals(comparable(handle.findPartial(queries.get(q), 0)))) {
                                return false;
                            }
                            handle.findByMd5(md5(ALPHA));
                        }
                        return true;
                    }));
                }
                for (Future<Boolean> run : runs) {
                    assertTrue(run.get());
                }
            } finally {
                pool.shutdownNow();
            }
        }
    }

    @Test
    void parseReadsUnsignedFields() {
        assertEquals(List.of(new DocumentMatch(4294967294L, 200, true), new DocumentMatch(7, 255, false)),
                DocumentMatch.parse(hex("00 00 00 02 | FF FF FF FE | C8 | 01 | 00 00 00 07 | FF | 00")));
        assertEquals(List.of(), DocumentMatch.parse(null));
    }

    static Stream<Arguments> malformedResults() {
        return Stream.of(
                Arguments.of("no count", hex("00 00 01")),
                Arguments.of("count 1, no entry", hex("00 00 00 01")),
                Arguments.of("count 1, short entry", hex("00 00 00 01 | 00 00 00 05 | C8")),
                Arguments.of("count 1, trailing byte", hex("00 00 00 01 | 00 00 00 05 | C8 | 01 | 00")),
                Arguments.of("count 0 with an entry", hex("00 00 00 00 | 00 00 00 05 | C8 | 01")),
                Arguments.of("count 4294967295", hex("FF FF FF FF | 00 00 00 05 | C8 | 01")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("malformedResults")
    void parseRefusesArraysThatDoNotFitTheirCount(String description, byte[] result) {
        assertThrowsExactly(IllegalArgumentException.class, () -> DocumentMatch.parse(result));
    }
}
