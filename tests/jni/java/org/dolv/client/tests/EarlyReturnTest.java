package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;

import java.util.List;
import java.util.function.Supplier;
import org.dolv.client.DolvClientJNI;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * An empty or unconvertible argument returns before the toolkit is called: the code
 * the last toolkit call left stays.
 */
public class EarlyReturnTest {
    private static final long HASH_FAILED = -536870810L;

    private record Case(String name, Supplier<Object> call, Object expected) {}

    private final DolvClientJNI jni = new DolvClientJNI();
    private long handle;

    @BeforeClass
    public static void makeDevices() throws Exception {
        SoftKeyDevices.get();
    }

    @Before
    public void open() {
        handle = jni.Initialize(null, SoftKeyDevices.KEY_XML);
        assertNotEquals(0L, handle);
    }

    @After
    public void close() {
        assertEquals(0L, jni.Finalize(handle));
    }

    @Test
    public void emptyArgumentsKeepTheLastToolkitCode() {
        assertEquals(1L, jni.SetDigestAlg(handle, "NOPE"));
        assertEquals(HASH_FAILED, jni.GetLastError(handle));

        List<Case> cases = List.of(
                new Case("SetDigestAlg(\"\")", () -> jni.SetDigestAlg(handle, ""), 1L),
                new Case("SetDigestAlg(null)", () -> jni.SetDigestAlg(handle, null), 1L),
                new Case("AddFilter(3, \"\")", () -> jni.AddFilter(handle, 3, ""), 1L),
                new Case("P1Sign(\"\")", () -> jni.P1Sign(handle, ""), null),
                new Case("P1SignString(\"\")", () -> jni.P1SignString(handle, ""), null),
                new Case("P1SignString(null)", () -> jni.P1SignString(handle, null), null),
                new Case("P7Sign(\"\", 1, 1)", () -> jni.P7Sign(handle, "", 1, 1), null),
                new Case("P7SignString(\"\", 0, 0)", () -> jni.P7SignString(handle, "", 0, 0), null),
                // Text no narrow string can carry counts as empty.
                new Case("P1SignString(lone high surrogate)", () -> jni.P1SignString(handle, "\uD800"), null),
                new Case("P1SignString(reversed pair)", () -> jni.P1SignString(handle, "a\uDE00\uD83D"), null),
                new Case("P7SignString(U+0000 inside)", () -> jni.P7SignString(handle, "a\u0000b", 0, 1), null),
                new Case("AddFilter(lone low surrogate)", () -> jni.AddFilter(handle, 2, "\uDC00"), 1L));
        for (Case c : cases) {
            assertEquals(c.name(), c.expected(), c.call().get());
            assertEquals(c.name() + " reached the toolkit", HASH_FAILED, jni.GetLastError(handle));
        }
        assertEquals("HASH运算错误", jni.GetLastErrorMessage(handle));
    }
}
