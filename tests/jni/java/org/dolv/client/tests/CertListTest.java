package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;

import org.dolv.client.DolvClientJNI;
import org.junit.BeforeClass;
import org.junit.Test;

/** The certificate list: "<subject> <serial>" per certificate, joined by CR LF. */
public class CertListTest {
    private static SoftKeyDevices devices;
    private final DolvClientJNI jni = new DolvClientJNI();

    @BeforeClass
    public static void makeDevices() throws Exception {
        devices = SoftKeyDevices.get();
    }

    @Test
    public void listsBothDevicesWithChineseSubjectsIntact() {
        long handle = jni.Initialize(null, SoftKeyDevices.KEY_XML);
        assertNotEquals(0L, handle);
        String expected = devices.rsa.subject() + " " + devices.rsa.serial() + "\r\n" + devices.sm2.subject() + " "
                + devices.sm2.serial();
        assertEquals(expected, jni.GetCertList(handle));
        assertEquals(0L, jni.Finalize(handle));
    }
}
