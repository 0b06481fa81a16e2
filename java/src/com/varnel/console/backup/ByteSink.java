package com.varnel.console.backup;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * Receives a text output of a native method of {@link BackupDLL}: one
 * {@link #setType} call for each byte of the text, then one with 0, and only
 * when the native method succeeded. The sink keeps every byte it was given.
 */
public class ByteSink {
    private final ByteArrayOutputStream received = new ByteArrayOutputStream();

    public void setType(byte b) {
        received.write(b);
    }

    /** Every byte received, the closing 0 included. */
    public byte[] received() {
        return received.toByteArray();
    }

    /** The number of setType calls so far. */
    public int calls() {
        return received.size();
    }

    /** The text received, up to its closing 0 (or all of it when none came). */
    public String text() {
        byte[] b = received();
        int n = 0;
        while (n < b.length && b[n] != 0) n++;
        return new String(b, 0, n, StandardCharsets.ISO_8859_1);
    }

    public void clear() {
        received.reset();
    }
}
