package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.util.List;
import org.dolv.client.DolvClientJNI;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Enter and Leave lines: judged against the lines of a GetSignVersion that follows, so
 * a line that is missing is missing for good and not merely late.
 */
public class LogLineTest {
    private static SoftKeyDevices devices;
    private final DolvClientJNI jni = new DolvClientJNI();
    private final BridgeLog log = new BridgeLog();

    @BeforeClass
    public static void makeDevices() throws Exception {
        devices = SoftKeyDevices.get();
    }

    private static long count(List<String> lines, String method, String step) {
        return lines.stream().filter(line -> BridgeLog.isStep(line, method, step)).count();
    }

    private List<String> linesUpToVersionCall(long mark) throws Exception {
        assertEquals("1.0.0.1", jni.GetSignVersion(0));
        return log.linesUntil(mark, BridgeLog.PREFIX + "GetSignVersion Leave.");
    }

    @Test
    public void signingWritesEnterAndLeaveAndSetDigestAlgOnlyLeave() throws Exception {
        long handle = jni.Initialize(null, SoftKeyDevices.KEY_XML);
        assertNotEquals(0L, handle);
        devices.answer(devices.rsa);
        long mark = log.mark();
        assertEquals(0L, jni.SetDigestAlg(handle, "SHA256"));
        assertNotNull(jni.P1SignString(handle, "text"));
        List<String> lines = linesUpToVersionCall(mark);
        assertEquals(0L, jni.Finalize(handle));

        assertEquals(lines.toString(), 1, count(lines, "P1SignString", "Enter"));
        assertEquals(lines.toString(), 1, count(lines, "P1SignString", "Leave"));
        assertEquals(lines.toString(), 0, count(lines, "SetDigestAlg", "Enter"));
        assertEquals(lines.toString(), 1, count(lines, "SetDigestAlg", "Leave"));
        assertEquals(lines.toString(), 1, count(lines, "GetSignVersion", "Enter"));
    }

    @Test
    public void earlyReturnsWriteNoLeaveLine() throws Exception {
        long mark = log.mark();
        assertEquals(0L, jni.Initialize(null, ""));
        assertEquals(null, jni.P1Sign(0, "AAAA"));
        List<String> lines = linesUpToVersionCall(mark);

        assertTrue(lines.toString(), lines.stream().noneMatch(line -> line.contains(BridgeLog.PREFIX + "Initialize")));
        assertEquals(lines.toString(), 1, count(lines, "P1Sign", "Enter"));
        assertEquals(lines.toString(), 0, count(lines, "P1Sign", "Leave"));
    }

    @Test
    public void initializeWithAKeyXmlWritesEnterAndLeave() throws Exception {
        long mark = log.mark();
        long handle = jni.Initialize(null, SoftKeyDevices.KEY_XML);
        assertNotEquals(0L, handle);
        List<String> lines = linesUpToVersionCall(mark);
        assertEquals(0L, jni.Finalize(handle));

        assertEquals(lines.toString(), 1, count(lines, "Initialize", "Enter"));
        assertEquals(lines.toString(), 1, count(lines, "Initialize", "Leave"));
    }
}
