package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import org.junit.Test;

/** Toolkit failures reach Java as a null or 1, the code as a negative long and its text. */
public class ErrorCodeTest extends OpenHandle {
    private static final long CERT_NOT_FOUND = -536870815L;
    private static final long PIN_INCORRECT = (int) 0xE0000056L;

    @Test
    public void aFilterNoCertificateMatchesGivesCertNotFound() {
        assertEquals(0L, jni.AddFilter(handle, 1, "00"));
        assertNull(jni.P1SignString(handle, "text"));
        assertEquals(CERT_NOT_FOUND, jni.GetLastError(handle));
        assertEquals("证书未发现", jni.GetLastErrorMessage(handle));

        assertEquals(0L, jni.ClearFilter(handle));
        assertNotNull(jni.P1SignString(handle, "text"));
    }

    @Test
    public void aWrongPinGivesPinIncorrectWithTheAttemptsLeft() throws Exception {
        devices.answer(devices.rsa, "0000");
        assertNull(jni.P1SignString(handle, "text"));
        assertEquals(PIN_INCORRECT, jni.GetLastError(handle));
        String message = jni.GetLastErrorMessage(handle);
        assertNotNull(message);
        assertTrue(message, message.contains("PIN") && message.contains((SoftKeyDevices.MAX_RETRIES - 1) + "次"));

        // The right PIN signs and gives the attempts back for the other cases.
        devices.answer(devices.rsa);
        assertNotNull(jni.P1SignString(handle, "text"));
    }
}
