package org.dolv.client.tests;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** Runs the helper programs of the tests (softkey, openssl), each bounded in time. */
final class Processes {
    private static final long TIMEOUT_SECONDS = 60;

    /** Exit status and the merged output of one run. */
    record Result(int status, String output) {}

    private Processes() {}

    static Result run(List<String> command) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        // The sanitizer runtime preloaded into the JVM is not for the helpers.
        builder.environment().remove("LD_PRELOAD");
        Process process = builder.start();
        process.getOutputStream().close();
        ByteArrayOutputStream output = new ByteArrayOutputStream();
        Thread reader = new Thread(() -> copy(process.getInputStream(), output));
        reader.start();
        if (!process.waitFor(TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("no end within " + TIMEOUT_SECONDS + " s: " + command);
        }
        reader.join(TimeUnit.SECONDS.toMillis(TIMEOUT_SECONDS));
        return new Result(process.exitValue(), output.toString(java.nio.charset.StandardCharsets.UTF_8));
    }

    /** The output of a run that must succeed. */
    static String check(List<String> command) throws IOException, InterruptedException {
        Result result = run(command);
        if (result.status() != 0) {
            throw new IOException(command + " exited with " + result.status() + ": " + result.output());
        }
        return result.output();
    }

    private static void copy(InputStream in, ByteArrayOutputStream out) {
        try (in) {
            in.transferTo(out);
        } catch (IOException e) {
            // The exit status tells the failure.
        }
    }
}
