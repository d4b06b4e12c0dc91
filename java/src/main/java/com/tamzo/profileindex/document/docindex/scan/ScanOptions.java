package com.tamzo.profileindex.document.docindex.scan;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;

/**
 * Settings of opening and scanning, named as {@code docindex match} names its options without the
 * dashes in front, with values written as on its command line: {@code
 * ScanOptions.defaults().with("min-score", "30")}. A flag takes "true" or "false".
 *
 * <p>"manifest", "binary-limit" and "max-memory" count when an index is opened; the others when it
 * is scanned. Immutable: {@link #with} returns new options and leaves these as they were.
 */
public final class ScanOptions {
    private static final ScanOptions DEFAULTS = new ScanOptions(Map.of());

    private final Map<String, String> values;

    private ScanOptions(Map<String, String> values) {
        this.values = values;
    }

    /** No option set: every setting as docindex has it by default. */
    public static ScanOptions defaults() {
        return DEFAULTS;
    }

    /**
     * These options with one more set, or set again (the last value given counts).
     *
     * @throws IllegalArgumentException with the library's message for a name docindex does not have
     *     or a value it would refuse, or for a NUL character
     */
    public ScanOptions with(String name, String value) {
        Objects.requireNonNull(name, "name");
        Objects.requireNonNull(value, "value");
        Map<String, String> changed = new LinkedHashMap<>(values);
        changed.remove(name);
        changed.put(name, value);
        ScanOptions options = new ScanOptions(Collections.unmodifiableMap(changed));
        ScanNative.checkOptions(options.toNative());
        return options;
    }

    /** These options with every one of {@code over} set after them. */
    public ScanOptions with(ScanOptions over) {
        Objects.requireNonNull(over, "over");
        if (values.isEmpty()) {
            return over;
        }
        if (over.values.isEmpty()) {
            return this;
        }
        // Each value was checked when it was set; the library sets them again, in this order, on use.
        Map<String, String> merged = new LinkedHashMap<>(values);
        over.values.forEach((name, value) -> {
            merged.remove(name);
            merged.put(name, value);
        });
        return new ScanOptions(Collections.unmodifiableMap(merged));
    }

    /** The options set, in the order they were set. */
    public Map<String, String> asMap() {
        return values;
    }

    /** Alternating name and value for the native methods; null for the defaults. */
    byte[][] toNative() {
        if (values.isEmpty()) {
            return null;
        }
        byte[][] pairs = new byte[2 * values.size()][];
        int i = 0;
        for (Map.Entry<String, String> entry : values.entrySet()) {
            pairs[i++] = NativeText.utf8(entry.getKey(), "option name");
            pairs[i++] = NativeText.utf8(entry.getValue(), "option " + entry.getKey());
        }
        return pairs;
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof ScanOptions options && values.equals(options.values);
    }

    @Override
    public int hashCode() {
        return values.hashCode();
    }

    @Override
    public String toString() {
        return "ScanOptions" + values;
    }
}
