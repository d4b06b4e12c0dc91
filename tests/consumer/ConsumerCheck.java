import com.tamzo.profileindex.document.docindex.DocumentIndexHandle;
import com.tamzo.profileindex.document.docindex.DocumentMatch;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.List;

/**
 * A Java program compiled against the installed jar: it loads an index through {@link
 * DocumentIndexHandle}, looks up one registered file by the MD5 of its text, then its middle half,
 * and fails unless both find the same document.
 *
 * <p>Usage: {@code java -cp velbrin-docindex.jar:. ConsumerCheck INDEX FILE} (INDEX built with
 * {@code --normalize none}).
 */
public final class ConsumerCheck {
    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: ConsumerCheck INDEX FILE");
            System.exit(2);
        }
        System.out.println("velbrin-docindex " + DocumentIndexHandle.class.getPackage().getImplementationVersion());
        String text = Files.readString(Path.of(args[1]), StandardCharsets.UTF_8);
        // A registered text's digest is the MD5 of its code units, high byte first.
        byte[] md5 = MessageDigest.getInstance("MD5").digest(text.getBytes(StandardCharsets.UTF_16BE));
        try (DocumentIndexHandle index = DocumentIndexHandle.open(Path.of(args[0]), 1 << 20)) {
            List<DocumentMatch> exact = index.findByMd5(md5);
            if (exact.size() != 1 || exact.get(0).score() != 200) {
                fail(args, "the file's digest matched " + exact);
            }
            long document = exact.get(0).documentNumber();
            System.out.println("exact by digest: document " + document);
            int quarter = text.length() / 4;
            List<DocumentMatch> partial = index.findPartial(text.substring(quarter, quarter + text.length() / 2), 20);
            for (DocumentMatch match : partial) {
                System.out.println("partial: document " + match.documentNumber() + ", " + match.score() + "%");
            }
            if (partial.stream().noneMatch(match -> match.documentNumber() == document)) {
                fail(args, "the middle half did not match the document");
            }
        }
    }

    private static void fail(String[] args, String why) {
        System.err.println(args[1] + " in " + args[0] + ": " + why);
        System.exit(1);
    }
}
