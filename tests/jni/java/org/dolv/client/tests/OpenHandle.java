package org.dolv.client.tests;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;

import org.dolv.client.DolvClientJNI;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;

/** Each case of a subclass runs on a fresh toolkit handle whose dialogs pick the RSA device. */
public abstract class OpenHandle {
    protected static SoftKeyDevices devices;
    protected final DolvClientJNI jni = new DolvClientJNI();
    protected long handle;

    @BeforeClass
    public static void makeDevices() throws Exception {
        devices = SoftKeyDevices.get();
    }

    @Before
    public void open() throws Exception {
        handle = jni.Initialize(null, SoftKeyDevices.KEY_XML);
        assertNotEquals(0L, handle);
        devices.answer(devices.rsa);
    }

    @After
    public void close() {
        assertEquals(0L, jni.Finalize(handle));
    }
}
