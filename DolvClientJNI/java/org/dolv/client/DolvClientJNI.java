package org.dolv.client;

/**
 * Signing through the toolkit from Java. Initialize returns a handle (0 on failure)
 * that every other method takes first and Finalize releases; the value must not be
 * used after Finalize. Status methods return 0 for success and 1 for any failure,
 * string methods null; GetLastError and GetLastErrorMessage then tell the toolkit's
 * code and its text. One handle serves one thread at a time. No method throws.
 */
public class DolvClientJNI {
    static {
        System.loadLibrary("DolvClientJNI");
    }

    public native long Initialize(String bstrAlgType, String bstrAuxParam);

    public native long SetDigestAlg(long handle, String bstrDigestAlg);

    public native long SetChooseSingleCert(long handle, int isChoose);

    public native long AddFilter(long handle, long ulType, String bstrValue);

    public native long ClearFilter(long handle);

    public native String P1Sign(long handle, String bstrValueBase64);

    public native String P1SignString(long handle, String bstrValue);

    public native String P7Sign(long handle, String bstrValue, long bDetach, long bIncludeCert);

    public native String P7SignString(long handle, String bstrValue, long bDetach, long bIncludeCert);

    public native long Finalize(long handle);

    public native String GetSignVersion(long handle);

    public native String GetSignCert(long handle);

    public native long GetLastError(long handle);

    public native String GetLastErrorMessage(long handle);

    public native String GetCertList(long handle);
}
