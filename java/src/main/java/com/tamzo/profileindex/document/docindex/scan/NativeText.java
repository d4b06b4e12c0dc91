package com.tamzo.profileindex.document.docindex.scan;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

/** Strings to and from the bytes the native methods take and give. */
final class NativeText {
    // What the JVM itself encodes file names with, so that the library opens
    // the file that java.nio would.
    private static final Charset FILE_NAMES = fileNameCharset();

    private NativeText() {}

    static byte[] utf8(String text, String what) {
        return withoutNul(text.getBytes(StandardCharsets.UTF_8), what);
    }

    /**
     * A path's bytes as the library opens it. A path of "-" would be read as standard input, as
     * docindex does; here it is the file of that name.
     */
    static byte[] path(Path path) {
        String name = path.toString();
        if (name.equals("-")) {
            name = "./-";
        }
        return withoutNul(name.getBytes(FILE_NAMES), "path");
    }

    /** Bytes from the library, read as UTF-8: a byte that is not becomes U+FFFD, as in the JSON. */
    static String string(byte[] bytes) {
        return new String(bytes, StandardCharsets.UTF_8);
    }

    private static byte[] withoutNul(byte[] bytes, String what) {
        for (byte b : bytes) {
            if (b == 0) {
                throw new IllegalArgumentException(what + " holds a NUL character");
            }
        }
        return bytes;
    }

    private static Charset fileNameCharset() {
        String name = System.getProperty("sun.jnu.encoding");
        try {
            return name != null ? Charset.forName(name) : Charset.defaultCharset();
        } catch (IllegalArgumentException unknown) {
            return Charset.defaultCharset();
        }
    }
}
