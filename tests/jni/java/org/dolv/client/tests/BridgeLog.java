package org.dolv.client.tests;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;

/** The log file $VEK_LOG_FILE names, read from a mark on. */
final class BridgeLog {
    static final String PREFIX = "Java_org_dolv_client_DolvClientJNI_";
    private static final long WAIT_MILLIS = 10_000;

    private final Path file = Paths.get(System.getenv("VEK_LOG_FILE"));

    /** The current end of the log: later lines are read from here. */
    long mark() throws IOException {
        return Files.exists(file) ? Files.size(file) : 0;
    }

    /**
     * The lines written since `mark` up to the first that ends with `last`; the log is
     * written by a thread of its own, so this waits for that line (bounded).
     */
    List<String> linesUntil(long mark, String last) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + WAIT_MILLIS * 1_000_000;
        while (true) {
            List<String> lines = since(mark);
            for (int i = 0; i < lines.size(); ++i) {
                if (lines.get(i).endsWith(last)) return lines.subList(0, i + 1);
            }
            if (System.nanoTime() > deadline) {
                throw new AssertionError("no line ending with \"" + last + "\" within " + WAIT_MILLIS + " ms: " + lines);
            }
            Thread.sleep(20);
        }
    }

    /** The line "<method> <step>." of one method, with the exported name as its function. */
    static boolean isStep(String line, String method, String step) {
        String name = PREFIX + method;
        return line.endsWith("]: " + name + " " + step + ".") && line.startsWith("[INFO] ")
                && line.contains("DolvClientJNI.cpp-" + name + "(");
    }

    private List<String> since(long mark) throws IOException {
        if (!Files.exists(file)) return List.of();
        byte[] all = Files.readAllBytes(file);
        if (mark >= all.length) return List.of();
        String text = new String(Arrays.copyOfRange(all, (int) mark, all.length), StandardCharsets.UTF_8);
        // Only whole lines: the writer may be in the middle of one.
        int end = text.lastIndexOf('\n');
        if (end < 0) return List.of();
        return Arrays.stream(text.substring(0, end).split("\r?\n")).filter(line -> !line.isEmpty()).toList();
    }
}
