package com.tamzo.profileindex.document.docindex.scan;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** The docindex tool built beside the library (system property velbrin.docindex), run as a user would. */
final class Tool {
    /** What one run printed. */
    record Run(int exitCode, List<String> stdout, List<String> stderr) {}

    private Tool() {}

    static Run run(String... arguments) {
        String tool = System.getProperty("velbrin.docindex");
        if (tool == null) {
            throw new IllegalStateException("run with -Dvelbrin.docindex=<the built docindex>");
        }
        List<String> command = new ArrayList<>();
        command.add(tool);
        command.addAll(List.of(arguments));
        try {
            Path out = Files.createTempFile("docindex", ".out");
            Path err = Files.createTempFile("docindex", ".err");
            try {
                Process process = new ProcessBuilder(command)
                        .redirectInput(ProcessBuilder.Redirect.from(Path.of("/dev/null").toFile()))
                        .redirectOutput(out.toFile())
                        .redirectError(err.toFile())
                        .start();
                if (!process.waitFor(120, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                    throw new AssertionError("docindex did not end: " + command);
                }
                return new Run(process.exitValue(), Files.readAllLines(out, StandardCharsets.UTF_8),
                        Files.readAllLines(err, StandardCharsets.UTF_8));
            } finally {
                Files.deleteIfExists(out);
                Files.deleteIfExists(err);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError(e);
        }
    }

    /** Builds an index of these files and folders; fails unless the tool succeeds. */
    static void build(Path index, String... extraArguments) {
        List<String> arguments = new ArrayList<>(List.of("build", "--quiet", "-o", index.toString()));
        arguments.addAll(List.of(extraArguments));
        Run run = run(arguments.toArray(String[]::new));
        if (run.exitCode() != 0) {
            throw new AssertionError("docindex build failed: " + run.stderr());
        }
    }

    /** The lines {@code docindex match --json} prints for one input. */
    static List<String> matchJson(Path index, Path input, String... options) {
        List<String> arguments = new ArrayList<>(List.of("match", "--json"));
        arguments.addAll(List.of(options));
        arguments.add(index.toString());
        arguments.add(input.toString());
        Run run = run(arguments.toArray(String[]::new));
        if (run.exitCode() == 2 && run.stdout().isEmpty()) {
            throw new AssertionError("docindex match failed: " + run.stderr());
        }
        return run.stdout();
    }

    /** What docindex prints after "docindex: " on its first line of stderr. */
    static String message(Run run) {
        String prefix = "docindex: ";
        String first = run.stderr().isEmpty() ? "" : run.stderr().get(0);
        return first.startsWith(prefix) ? first.substring(prefix.length()) : first;
    }
}
