package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;

import java.util.List;
import java.util.function.Supplier;
import org.dolv.client.DolvClientJNI;
import org.junit.Test;

/** Handle 0 and an empty key XML: every method gives its failure result at once. */
public class NullHandleTest {
    private record Case(String name, Supplier<Object> call, Object expected) {}

    private final DolvClientJNI jni = new DolvClientJNI();

    @Test
    public void everyMethodFailsWithoutAHandle() {
        // Arguments that would be valid with a handle, so only the handle stops the call.
        List<Case> cases = List.of(
                new Case("SetDigestAlg", () -> jni.SetDigestAlg(0, "SHA256"), 1L),
                new Case("SetChooseSingleCert", () -> jni.SetChooseSingleCert(0, 1), 1L),
                new Case("AddFilter", () -> jni.AddFilter(0, 1, "00"), 1L),
                new Case("ClearFilter", () -> jni.ClearFilter(0), 1L),
                new Case("P1Sign", () -> jni.P1Sign(0, "AAAA"), null),
                new Case("P1SignString", () -> jni.P1SignString(0, "text"), null),
                new Case("P7Sign", () -> jni.P7Sign(0, "AAAA", 0, 1), null),
                new Case("P7SignString", () -> jni.P7SignString(0, "text", 0, 1), null),
                new Case("Finalize", () -> jni.Finalize(0), 1L),
                new Case("GetSignVersion", () -> jni.GetSignVersion(0), "1.0.0.1"),
                new Case("GetSignCert", () -> jni.GetSignCert(0), null),
                new Case("GetLastError", () -> jni.GetLastError(0), -1L),
                new Case("GetLastErrorMessage", () -> jni.GetLastErrorMessage(0), null),
                new Case("GetCertList", () -> jni.GetCertList(0), null),
                new Case("Initialize(null, \"\")", () -> jni.Initialize(null, ""), 0L),
                new Case("Initialize(null, null)", () -> jni.Initialize(null, null), 0L),
                new Case("Initialize with an unpaired surrogate", () -> jni.Initialize("RSA", "\uDC00"), 0L));
        for (Case c : cases) {
            assertEquals(c.name(), c.expected(), c.call().get());
        }
    }
}
