package com.tamzo.profileindex.document.docindex.scan;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The scan classes against a real index made by {@code docindex build}, and against the lines
 * {@code docindex match --json} prints for the same inputs.
 */
class ScanIndexTest {
    private static final String[] WORDS = ("river stone lantern harvest copper meadow whistle anchor ember "
            + "quarry saddle orchard thistle beacon cellar falcon garnet hollow juniper kettle ledger marble "
            + "nettle oyster pepper quiver raven silver timber umber velvet willow yarrow zephyr bramble "
            + "cinder dapple fennel gravel hazel indigo jasper kestrel lichen mortar nutmeg opal pewter")
            .split(" ");
    // Two bytes and more in UTF-8, outside the basic plane among them: a text that reaches the
    // library in any encoding but UTF-8 finds nothing.
    private static final String[] WIDE_WORDS = "Grüße Καλημέρα Привет naïve façade 東京 straße Ωμέγα 𝄞clef".split(" ");

    @TempDir
    static Path root;

    static Path texts;
    static Path index;
    static Path inputs;
    static String alpha;
    static String beta;
    static String gamma;
    static String betaHalf;
    static ScanIndex shared;

    @BeforeAll
    static void buildIndex() throws IOException {
        texts = Files.createDirectory(root.resolve("texts"));
        alpha = words(1, 420, WORDS);
        beta = words(2, 420, WORDS);
        gamma = words(3, 420, concat(WORDS, WIDE_WORDS));
        write(texts.resolve("alpha.txt"), alpha.getBytes(StandardCharsets.UTF_8));
        write(texts.resolve("beta.txt"), beta.getBytes(StandardCharsets.UTF_8));
        write(texts.resolve("gamma.txt"), gamma.getBytes(StandardCharsets.UTF_8));
        index = root.resolve("texts.idx");
        Tool.build(index, texts.toString());

        inputs = Files.createDirectory(root.resolve("inputs"));
        betaHalf = beta.substring(0, beta.length() / 2) + "\n" + words(9, 160, WORDS);
        write(inputs.resolve("alpha.txt"), alpha.getBytes(StandardCharsets.UTF_8));
        write(inputs.resolve("beta-half.txt"), betaHalf.getBytes(StandardCharsets.UTF_8));
        // About two thirds of a section of alpha and a third of one of beta: two partial matches.
        write(inputs.resolve("mixed.txt"), (alpha.substring(0, alpha.length() / 3) + "\n"
                + beta.substring(0, beta.length() / 6)).getBytes(StandardCharsets.UTF_8));
        write(inputs.resolve("alpha-crlf.txt"), alpha.replace("\n", "\r\n").getBytes(StandardCharsets.UTF_8));
        write(inputs.resolve("gamma-utf16.txt"), utf16WithBom(gamma));
        write(inputs.resolve("empty.txt"), new byte[0]);
        byte[] noise = new byte[3000];
        new Random(7).nextBytes(noise);
        write(inputs.resolve("noise.bin"), noise);
        write(inputs.resolve("bundle.zip"), zip(
                "alpha.txt", alpha.getBytes(StandardCharsets.UTF_8),
                "docs/beta-half.txt", betaHalf.getBytes(StandardCharsets.UTF_8),
                "../escape.txt", alpha.getBytes(StandardCharsets.UTF_8),
                "inner.zip", zip("gamma.txt", gamma.getBytes(StandardCharsets.UTF_8))));
        shared = ScanIndex.open(index);
    }

    @AfterAll
    static void closeShared() {
        shared.close();
    }

    /** Every input the tool reads, a missing one included. */
    static Stream<String> inputNames() {
        return Stream.of("alpha.txt", "beta-half.txt", "mixed.txt", "alpha-crlf.txt", "gamma-utf16.txt", "empty.txt",
                "noise.bin", "bundle.zip", "missing.txt");
    }

    /** Paths that are no index, each with why. */
    static Stream<Arguments> unopenable() throws IOException {
        Path folder = Files.createDirectories(root.resolve("a-folder"));
        Path garbage = write(root.resolve("garbage.idx"), "not an index at all\n".getBytes(StandardCharsets.UTF_8));
        Path truncated = write(root.resolve("truncated.idx"), Arrays.copyOf(Files.readAllBytes(index), 40));
        return Stream.of(
                Arguments.of("missing", root.resolve("nothing-here.idx")),
                Arguments.of("a folder", folder),
                Arguments.of("not an index", garbage),
                Arguments.of("cut short", truncated));
    }

    /** Indexes copied without their manifests: one of short documents, one with sections. */
    static Stream<Arguments> withoutManifests() throws IOException {
        Path shortTexts = Files.createDirectories(root.resolve("short-texts"));
        write(shortTexts.resolve("alpha.txt"), alpha.getBytes(StandardCharsets.UTF_8));
        Path alphaOnly = root.resolve("alpha-only.idx");
        Tool.build(alphaOnly, "--sampling", "64", shortTexts.toString());
        return Stream.of(
                Arguments.of("one record per document", copyAlone(alphaOnly, "short")),
                Arguments.of("sections", copyAlone(index, "sectioned")));
    }

    static Path copyAlone(Path index, String folder) throws IOException {
        Path alone = Files.createDirectories(root.resolve(folder)).resolve(index.getFileName());
        return Files.copy(index, alone);
    }

    @Nested
    class TheToolsAnswers {
        @ParameterizedTest
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#inputNames")
        void scanningAFileGivesTheLinesOfMatchJson(String name) throws IOException {
            Path input = inputs.resolve(name);
            List<ScannedContent> contents = shared.scanFile(input);
            assertEquals(Tool.matchJson(index, input), jsonOf(contents));
            contents.forEach(ScanIndexTest::assertAgreesWithItsJson);
        }

        @ParameterizedTest
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#inputNames")
        void scanningTheBytesOfAFileUnderItsNameGivesTheSameLines(String name) throws IOException {
            Path input = inputs.resolve(name);
            assumeTrue(Files.exists(input));
            List<ScannedContent> contents = shared.scanBytes(Files.readAllBytes(input), input.toString());
            assertEquals(Tool.matchJson(index, input), jsonOf(contents));
        }

        @Test
        void aShardSetIsScannedAsTheToolScansIt() throws IOException {
            Path set = root.resolve("sharded.idx");
            Tool.build(set, "--shard-docs", "2", texts.toString());
            try (ScanIndex sharded = ScanIndex.open(set)) {
                assertEquals(3, sharded.documents());
                assertEquals(2, sharded.shards());
                for (String name : List.of("alpha.txt", "beta-half.txt", "bundle.zip")) {
                    Path input = inputs.resolve(name);
                    assertEquals(Tool.matchJson(set, input), jsonOf(sharded.scanFile(input)), name);
                }
            }
        }
    }

    @Nested
    class Contents {
        @Test
        void anArchiveListsItsMembersBeforeItselfWithTheirMatchesAndErrors() throws IOException {
            Path bundle = inputs.resolve("bundle.zip");
            List<ScannedContent> contents = shared.scanFile(bundle);

            ScannedContent archive = contents.get(contents.size() - 1);
            assertAll(
                    () -> assertEquals(bundle.toString(), archive.name()),
                    () -> assertEquals("zip", archive.kind()),
                    () -> assertFalse(archive.isMember()),
                    () -> assertEquals(Files.size(bundle), archive.bytes()));
            List<ScannedContent> members = contents.subList(0, contents.size() - 1);
            for (ScannedContent member : members) {
                assertTrue(member.isMember(), member.name());
                assertEquals("zip", member.container(), member.name());
                assertTrue(member.name().startsWith(bundle + "!"), member.name());
            }

            ScannedContent whole = member(contents, "!alpha.txt");
            assertEquals(List.of(texts.resolve("alpha.txt").toString()), onlyMatch(whole).paths());
            assertTrue(onlyMatch(whole).exact());
            assertEquals(200, onlyMatch(whole).score());
            assertEquals(alpha.getBytes(StandardCharsets.UTF_8).length, whole.bytes());

            ScanMatch part = onlyMatch(member(contents, "!docs/beta-half.txt"));
            assertEquals(texts.resolve("beta.txt").toString(), part.path().orElseThrow());
            assertFalse(part.exact());
            // Half of a long document: about all of its best section, about half of the whole.
            assertTrue(part.share() > 25 && part.share() < 75, "share " + part.share());

            ScannedContent escaping = member(contents, "!../escape.txt");
            assertTrue(escaping.failed());
            assertTrue(escaping.error().contains("../escape.txt"), escaping.error());
            assertEquals(List.of(), escaping.matches());

            ScannedContent nested = member(contents, "!inner.zip!gamma.txt");
            assertEquals(texts.resolve("gamma.txt").toString(), onlyMatch(nested).path().orElseThrow());
            assertTrue(contents.indexOf(nested) < contents.indexOf(member(contents, "!inner.zip")),
                    "a nested archive's members come before it");
        }

        @Test
        void aFileThatCannotBeReadIsAContentWithItsErrorNotAFailure() throws IOException {
            Path missing = inputs.resolve("missing.txt");
            List<ScannedContent> contents = shared.scanFile(missing);
            assertEquals(1, contents.size());
            ScannedContent content = contents.get(0);
            assertEquals(missing.toString(), content.name());
            assertTrue(content.failed());
            assertEquals(List.of(), content.matches());
        }

        @Test
        void aTextReachesTheLibraryAsUtf8AndIsNeverOpenedAsAFormat() throws IOException {
            ScanMatch wide = onlyMatch(single(shared.scanText(gamma, "typed")));
            assertEquals(texts.resolve("gamma.txt").toString(), wide.path().orElseThrow());
            assertTrue(wide.exact());

            // A zip's signature in front: as bytes it is an archive (broken), as text it is text.
            String zipLike = "PK\u0003\u0004" + alpha;
            ScannedContent asText = single(shared.scanText(zipLike, "looks.zip"));
            assertEquals("text", asText.kind());
            assertEquals("looks.zip", asText.name());
            assertEquals(texts.resolve("alpha.txt").toString(), onlyMatch(asText).path().orElseThrow());
            List<ScannedContent> asBytes = shared.scanBytes(zipLike.getBytes(StandardCharsets.UTF_8), "looks.zip");
            assertNotEquals("text", asBytes.get(asBytes.size() - 1).kind());
        }

        @Test
        void theNameOfBytesIsWhatTheResultsShow() throws IOException {
            String name = "Ordner/Grüße 東京.txt";
            ScannedContent content = single(shared.scanBytes(alpha.getBytes(StandardCharsets.UTF_8), name));
            assertEquals(name, content.name());
            assertEquals(name, Json.object(content.json()).get("input"));
        }
    }

    @Nested
    class Opening {
        @ParameterizedTest(name = "{0}")
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#unopenable")
        void failsWithTheToolsMessage(String what, Path path) {
            IOException failure = assertThrowsExactly(IOException.class, () -> ScanIndex.open(path));
            Tool.Run run = Tool.run("match", path.toString(), inputs.resolve("alpha.txt").toString());
            assertEquals(2, run.exitCode());
            assertEquals(Tool.message(run), failure.getMessage());
        }

        /**
         * Without its manifest an index of short documents is opened with a warning and its documents
         * shown by number; one whose documents are in sections may be refused. Either way as the tool
         * does.
         */
        @ParameterizedTest(name = "{0}")
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#withoutManifests")
        void withoutItsManifestAsTheTool(String what, Path bare) throws IOException {
            Path input = inputs.resolve("alpha.txt");
            Tool.Run run = Tool.run("match", "--json", bare.toString(), input.toString());
            if (run.exitCode() == 2 && run.stdout().isEmpty()) {
                IOException failure = assertThrowsExactly(IOException.class, () -> ScanIndex.open(bare));
                assertEquals(Tool.message(run), failure.getMessage());
                return;
            }
            try (ScanIndex opened = ScanIndex.open(bare)) {
                assertFalse(opened.warnings().isEmpty());
                for (String warning : opened.warnings()) {
                    assertTrue(run.stderr().stream().anyMatch(line -> line.contains(warning)),
                            warning + " not in " + run.stderr());
                }
                List<ScannedContent> contents = opened.scanFile(input);
                assertEquals(run.stdout(), jsonOf(contents));
                List<ScanMatch> matches = single(contents).matches();
                assertTrue(matches.get(0).exact());
                for (ScanMatch match : matches) {
                    assertEquals(List.of(), match.paths());
                    assertTrue(match.path().isEmpty());
                }
            }
        }

        @Test
        void countsItsDocumentsAndShards() {
            assertEquals(3, shared.documents());
            assertEquals(1, shared.shards());
            assertEquals(List.of(), shared.warnings());
        }
    }

    /** A scan's option, its value, and the input whose lines it changes. */
    static Stream<Arguments> scanOptions() {
        return Stream.of(
                Arguments.of("min-score", "50", "mixed.txt"),
                Arguments.of("top", "1", "mixed.txt"),
                Arguments.of("no-extract", "true", "bundle.zip"),
                Arguments.of("encoding", "windows-1252", "gamma-utf16.txt"),
                Arguments.of("max-depth", "0", "bundle.zip"));
    }

    /** Values the library refuses as the tool does, with its message. */
    static Stream<Arguments> refusedOptions() {
        return Stream.of(
                Arguments.of("min-score", "101"),
                Arguments.of("min-score", "many"),
                Arguments.of("encoding", "ebcdic"),
                Arguments.of("max-depth", "65"));
    }

    static String[] toolOption(String name, String value) {
        return value.equals("true") ? new String[] {"--" + name} : new String[] {"--" + name, value};
    }

    @Nested
    class Options {
        @ParameterizedTest(name = "{0} {1}")
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#scanOptions")
        void aScansOptionsGiveTheToolsLinesWithThatOption(String name, String value, String inputName)
                throws IOException {
            Path input = inputs.resolve(inputName);
            List<String> lines = jsonOf(shared.scanFile(input, ScanOptions.defaults().with(name, value)));
            assertEquals(Tool.matchJson(index, input, toolOption(name, value)), lines);
            assertNotEquals(jsonOf(shared.scanFile(input)), lines, "the option changes nothing here");
        }

        @Test
        void theOptionsOfAnIndexAreItsScansOwnAndAScansAreSetOverThem() throws IOException {
            Path input = inputs.resolve("mixed.txt");
            String text = Files.readString(input);
            try (ScanIndex strict = ScanIndex.open(index, ScanOptions.defaults().with("min-score", "50"))) {
                assertEquals(Tool.matchJson(index, input, "--min-score", "50"), jsonOf(strict.scanFile(input)));
                assertEquals(Tool.matchJson(index, input, "--min-score", "50", "--top", "1"),
                        jsonOf(strict.scanFile(input, ScanOptions.defaults().with("top", "1"))));
                assertEquals(Tool.matchJson(index, input, "--min-score", "5"),
                        jsonOf(strict.scanText(text, input.toString(),
                                ScanOptions.defaults().with("min-score", "5"))));
            }
        }

        @Test
        void aManifestNamedAtOpeningGivesThePaths() throws IOException {
            Path alone = copyAlone(index, "manifest-elsewhere");
            Path manifest = Path.of(index + ".manifest.json");
            assertTrue(Files.exists(manifest), "the manifest beside the index: " + manifest);
            Path input = inputs.resolve("alpha.txt");
            try (ScanIndex named = ScanIndex.open(alone, ScanOptions.defaults().with("manifest", manifest.toString()))) {
                List<ScannedContent> contents = named.scanFile(input);
                assertEquals(Tool.matchJson(alone, input, "--manifest", manifest.toString()), jsonOf(contents));
                assertEquals(texts.resolve("alpha.txt").toString(),
                        contents.get(0).matches().get(0).path().orElseThrow());
            }
        }

        @ParameterizedTest(name = "{0} {1}")
        @MethodSource("com.tamzo.profileindex.document.docindex.scan.ScanIndexTest#refusedOptions")
        void aValueTheToolRefusesIsRefusedWithItsMessage(String name, String value) {
            IllegalArgumentException refusal = assertThrowsExactly(IllegalArgumentException.class,
                    () -> ScanOptions.defaults().with(name, value));
            Tool.Run run = Tool.run("match", "--" + name, value, index.toString(),
                    inputs.resolve("alpha.txt").toString());
            assertEquals(2, run.exitCode());
            assertEquals(Tool.message(run), refusal.getMessage());
        }

        @Test
        void anUnknownNameIsRefusedNamingIt() {
            IllegalArgumentException refusal = assertThrowsExactly(IllegalArgumentException.class,
                    () -> ScanOptions.defaults().with("min-scroe", "5"));
            assertTrue(refusal.getMessage().contains("min-scroe"), refusal.getMessage());
        }

        @Test
        void settingAgainReplacesAndLaterOptionsWin() {
            ScanOptions base = ScanOptions.defaults().with("min-score", "10").with("top", "3");
            ScanOptions over = ScanOptions.defaults().with("min-score", "40");
            assertEquals(Map.of("min-score", "40", "top", "3"), base.with(over).asMap());
            assertEquals(Map.of("min-score", "10", "top", "3"), base.asMap());
            assertEquals(base, ScanOptions.defaults().with("top", "3").with("min-score", "10"));
        }
    }

    @Nested
    class Closing {
        @Test
        void aClosedIndexRefusesEverythingButClose() throws IOException {
            ScanIndex closed = ScanIndex.open(index);
            closed.close();
            assertTrue(closed.isClosed());
            closed.close();
            byte[] bytes = {'x'};
            Path input = inputs.resolve("alpha.txt");
            List<Executable> uses = List.of(
                    () -> closed.scanFile(input),
                    () -> closed.scanFile(input, ScanOptions.defaults()),
                    () -> closed.scanBytes(bytes, "b"),
                    () -> closed.scanText("text", "t"),
                    closed::documents,
                    closed::shards,
                    closed::warnings);
            for (Executable use : uses) {
                assertThrowsExactly(IllegalStateException.class, use);
            }
        }

        @Test
        @Timeout(120)
        void closingWhileManyThreadsScanWaitsForThemAndStopsTheRest() throws Exception {
            Path bundle = inputs.resolve("bundle.zip");
            List<ScannedContent> expected = shared.scanFile(bundle);
            ScanIndex closing = ScanIndex.open(index);
            int threads = 8;
            CountDownLatch warmedUp = new CountDownLatch(threads * 3);
            AtomicInteger refused = new AtomicInteger();
            ConcurrentLinkedQueue<Throwable> wrong = new ConcurrentLinkedQueue<>();
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            for (int t = 0; t < threads; t++) {
                pool.submit(() -> {
                    while (true) {
                        try {
                            List<ScannedContent> contents = closing.scanFile(bundle);
                            if (!contents.equals(expected)) {
                                wrong.add(new AssertionError("a scan beside close gave " + jsonOf(contents)));
                            }
                            warmedUp.countDown();
                        } catch (IllegalStateException closed) {
                            refused.incrementAndGet();
                            return;
                        } catch (Throwable other) {
                            wrong.add(other);
                            return;
                        }
                    }
                });
            }
            assertTrue(warmedUp.await(60, TimeUnit.SECONDS));
            closing.close();
            pool.shutdown();
            assertTrue(pool.awaitTermination(60, TimeUnit.SECONDS));
            assertEquals(List.of(), List.copyOf(wrong));
            assertEquals(threads, refused.get());
        }
    }

    @Nested
    class Threads {
        @Test
        @Timeout(120)
        void manyThreadsScanOneIndexAndEachGetsTheOneThreadAnswer() throws Exception {
            List<String> names = List.of("alpha.txt", "beta-half.txt", "gamma-utf16.txt", "bundle.zip");
            List<List<ScannedContent>> expected = new ArrayList<>();
            for (String name : names) {
                expected.add(shared.scanFile(inputs.resolve(name)));
            }
            ExecutorService pool = Executors.newFixedThreadPool(8);
            try {
                List<Future<?>> scans = new ArrayList<>();
                for (int t = 0; t < 8; t++) {
                    int first = t;
                    scans.add(pool.submit(() -> {
                        for (int i = 0; i < 24; i++) {
                            int which = (first + i) % names.size();
                            Path input = inputs.resolve(names.get(which));
                            List<ScannedContent> contents = i % 2 == 0
                                    ? shared.scanFile(input)
                                    : shared.scanBytes(Files.readAllBytes(input), input.toString());
                            assertEquals(expected.get(which), contents, input.toString());
                        }
                        return null;
                    }));
                }
                for (Future<?> scan : scans) {
                    scan.get();
                }
            } finally {
                pool.shutdownNow();
            }
        }
    }

    @Nested
    class Refusals {
        @Test
        void nullsAndNulCharactersAreRefusedBeforeTheLibrary() {
            byte[] bytes = {'x'};
            assertAll(
                    () -> assertThrows(NullPointerException.class, () -> ScanIndex.open(null)),
                    () -> assertThrows(NullPointerException.class, () -> ScanIndex.open(index, null)),
                    () -> assertThrows(NullPointerException.class, () -> shared.scanFile(null)),
                    () -> assertThrows(NullPointerException.class, () -> shared.scanBytes(null, "n")),
                    () -> assertThrows(NullPointerException.class, () -> shared.scanBytes(bytes, null)),
                    () -> assertThrows(NullPointerException.class, () -> shared.scanText(null, "n")),
                    () -> assertThrows(NullPointerException.class, () -> shared.scanText("t", "n", null)),
                    () -> assertThrowsExactly(IllegalArgumentException.class, () -> shared.scanBytes(bytes, "a\0b")),
                    () -> assertThrowsExactly(IllegalArgumentException.class, () -> shared.scanText("t", "\0")));
        }

        @Test
        @Timeout(30)
        void aPathOfADashIsTheFileOfThatNameNotStandardInput() throws IOException {
            Path dash = Path.of("-");
            assumeTrue(Files.notExists(dash));
            ScannedContent content = single(shared.scanFile(dash));
            assertEquals("./-", content.name());
            assertTrue(content.failed(), content.json());
        }

        @Test
        void aTextWithNulCharactersIsScannedWhole() throws IOException {
            String withNul = alpha.substring(0, 40) + "\0" + alpha.substring(40);
            ScannedContent content = single(shared.scanText(withNul, "nul"));
            assertEquals(withNul.getBytes(StandardCharsets.UTF_8).length, content.bytes());
        }
    }

    // Helpers

    static List<String> jsonOf(List<ScannedContent> contents) {
        return contents.stream().map(ScannedContent::json).toList();
    }

    /** A content's fields say what its JSON line says. */
    @SuppressWarnings("unchecked")
    static void assertAgreesWithItsJson(ScannedContent content) {
        Map<String, Object> json = Json.object(content.json());
        String where = content.json();
        assertEquals(json.get("input"), content.name(), where);
        assertEquals(json.getOrDefault("container", ""), content.container(), where);
        assertEquals(json.getOrDefault("error", ""), content.error(), where);
        assertEquals(json.getOrDefault("kind", ""), content.kind(), where);
        assertEquals(json.getOrDefault("note", ""), content.note(), where);
        assertEquals((long) json.getOrDefault("bytes", 0L), content.bytes(), where);
        List<Object> exact = (List<Object>) json.getOrDefault("exact", List.of());
        List<Object> partial = (List<Object>) json.getOrDefault("partial", List.of());
        assertEquals(exact.size() + partial.size(), content.matches().size(), where);
        for (int i = 0; i < content.matches().size(); i++) {
            boolean isExact = i < exact.size();
            Map<String, Object> document =
                    (Map<String, Object>) (isExact ? exact.get(i) : partial.get(i - exact.size()));
            ScanMatch match = content.matches().get(i);
            Map<String, Object> section = (Map<String, Object>) document.get("section");
            assertAll(where,
                    () -> assertEquals(isExact, match.exact()),
                    () -> assertEquals(document.get("document"), match.document()),
                    () -> assertEquals((long) (Long) document.get("score"), match.score()),
                    () -> assertEquals(document.get("paths"), match.paths()),
                    () -> assertEquals(document.get("path"), match.path().orElse(null)),
                    () -> assertEquals(section != null ? (long) (Long) section.get("number") : 0L, match.section()),
                    () -> assertEquals((long) (Long) document.getOrDefault("share", 100L), match.share()));
        }
    }

    static ScannedContent single(List<ScannedContent> contents) {
        assertEquals(1, contents.size(), () -> jsonOf(contents).toString());
        return contents.get(0);
    }

    static ScanMatch onlyMatch(ScannedContent content) {
        assertEquals(1, content.matches().size(), content::json);
        return content.matches().get(0);
    }

    static ScannedContent member(List<ScannedContent> contents, String suffix) {
        return contents.stream()
                .filter(c -> c.name().endsWith(suffix))
                .findFirst()
                .orElseThrow(() -> new AssertionError("no member " + suffix + " in " + jsonOf(contents)));
    }

    /** A text of words drawn from a vocabulary, a dozen to a line. */
    static String words(long seed, int count, String[] vocabulary) {
        Random random = new Random(seed);
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++) {
            text.append(vocabulary[random.nextInt(vocabulary.length)]).append(i % 12 == 11 ? "\n" : " ");
        }
        return text.toString();
    }

    static String[] concat(String[] a, String[] b) {
        String[] both = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, both, a.length, b.length);
        return both;
    }

    static byte[] utf16WithBom(String text) {
        byte[] body = text.getBytes(StandardCharsets.UTF_16LE);
        byte[] bytes = new byte[body.length + 2];
        bytes[0] = (byte) 0xFF;
        bytes[1] = (byte) 0xFE;
        System.arraycopy(body, 0, bytes, 2, body.length);
        return bytes;
    }

    /** A zip of alternating member names and contents (byte[]), written by java.util.zip. */
    static byte[] zip(Object... entries) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(bytes)) {
            for (int i = 0; i < entries.length; i += 2) {
                zip.putNextEntry(new ZipEntry((String) entries[i]));
                zip.write((byte[]) entries[i + 1]);
                zip.closeEntry();
            }
        }
        return bytes.toByteArray();
    }

    static Path write(Path path, byte[] bytes) throws IOException {
        return Files.write(path, bytes);
    }
}
