import com.tamzo.profileindex.document.docindex.scan.ScanIndex;
import com.tamzo.profileindex.document.docindex.scan.ScannedContent;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * A Java program compiled against the installed jar: it checks that the jar and the scanning library
 * it loads are of one release, opens an index through {@link ScanIndex},
 * scans every file on a thread of its own, all on the one index at once, and prints each file's
 * JSON lines in the order the files were named: what {@code docindex match --json INDEX FILE...}
 * prints.
 *
 * <p>Usage: {@code java -cp velbrin-docindex.jar:. ScanConsumerCheck INDEX FILE...}
 */
public final class ScanConsumerCheck {
    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: ScanConsumerCheck INDEX FILE...");
            System.exit(2);
        }
        String jar = ScanIndex.class.getPackage().getImplementationVersion();
        if (!ScanIndex.libraryVersion().equals(jar)) {
            System.err.println("the jar is " + jar + ", the scanning library " + ScanIndex.libraryVersion());
            System.exit(1);
        }
        ExecutorService pool = Executors.newFixedThreadPool(args.length - 1);
        try (ScanIndex index = ScanIndex.open(Path.of(args[0]))) {
            List<Future<List<ScannedContent>>> scans = new ArrayList<>();
            for (int i = 1; i < args.length; i++) {
                Path file = Path.of(args[i]);
                scans.add(pool.submit(() -> index.scanFile(file)));
            }
            for (Future<List<ScannedContent>> scan : scans) {
                for (ScannedContent content : scan.get()) {
                    System.out.println(content.json());
                }
            }
        } finally {
            pool.shutdown();
        }
    }
}
