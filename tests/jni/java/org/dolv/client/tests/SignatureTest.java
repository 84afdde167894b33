package org.dolv.client.tests;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.security.Signature;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import org.junit.Before;
import org.junit.Test;

/** Signatures made through the bridge, checked by the JDK's own RSA and by openssl cms. */
public class SignatureTest extends OpenHandle {
    /** "签名😀" as UTF-8: the emoji must arrive as one four-byte character. */
    private static final byte[] SIGNED_TEXT_UTF8 = {(byte) 0xE7, (byte) 0xAD, (byte) 0xBE, (byte) 0xE5, (byte) 0x90,
            (byte) 0x8D, (byte) 0xF0, (byte) 0x9F, (byte) 0x98, (byte) 0x80};
    private static final byte[] BINARY = {0x00, (byte) 0xFF, 0x0A, 0x0D, 0x7F, (byte) 0x80, 0x01};

    @Before
    public void useSha256() {
        assertEquals(0L, jni.SetDigestAlg(handle, "SHA256"));
    }

    @Test
    public void p1SignaturesVerifyAgainstTheSigningCertificate() throws Exception {
        String overText = jni.P1SignString(handle, "签名😀");
        assertNotNull("P1SignString: " + Long.toHexString(jni.GetLastError(handle)), overText);
        X509Certificate cert = SoftKeyDevices.parseBase64(jni.GetSignCert(handle));
        assertTrue(verifies(cert, SIGNED_TEXT_UTF8, overText));

        String overBytes = jni.P1Sign(handle, Base64.getEncoder().encodeToString(BINARY));
        assertNotNull("P1Sign: " + Long.toHexString(jni.GetLastError(handle)), overBytes);
        assertTrue(verifies(cert, BINARY, overBytes));
    }

    @Test
    public void signCertIsTheDevicesCertificateFile() throws Exception {
        assertNotNull(jni.P1SignString(handle, "text"));
        byte[] der = devices.certificate(devices.rsa).getEncoded();
        assertEquals(Base64.getEncoder().encodeToString(der), jni.GetSignCert(handle));
    }

    @Test
    public void aSingleCertificateIsChosenWithoutTheDialogWhenAsked() throws Exception {
        // The certificate dialog cancels: only the single-certificate choice gets past it.
        devices.answer("cert=cancel\npin=" + devices.rsa.pin() + "\n");
        assertEquals(0L, jni.AddFilter(handle, 1, devices.rsa.serial()));
        assertNull(jni.P1SignString(handle, "text"));
        assertEquals(0L, jni.SetChooseSingleCert(handle, 1));
        assertNotNull("P1SignString: " + Long.toHexString(jni.GetLastError(handle)), jni.P1SignString(handle, "text"));
    }

    /** The flags as the caller passes them, and what the signature must show. */
    private record P7Case(long detach, long includeCert, boolean detached, boolean withCert) {}

    @Test
    public void p7SignaturesCarryWhatTheLow32BitsOfTheFlagsAskFor() throws Exception {
        // 0x100000000 is cut to 0, 0x100000001 to 1.
        List<P7Case> cases = List.of(new P7Case(0, 0, false, false), new P7Case(1, 1, true, true),
                new P7Case(0x100000000L, 0x100000001L, false, true));
        byte[] text = "合同 No.42".getBytes(java.nio.charset.StandardCharsets.UTF_8);
        for (P7Case c : cases) {
            String label = "(" + Long.toHexString(c.detach()) + ", " + Long.toHexString(c.includeCert()) + ")";
            checkP7(label + " base64", jni.P7Sign(handle, Base64.getEncoder().encodeToString(BINARY), c.detach(),
                    c.includeCert()), BINARY, c);
            checkP7(label + " text", jni.P7SignString(handle, "合同 No.42", c.detach(), c.includeCert()), text, c);
        }
    }

    private static boolean verifies(X509Certificate cert, byte[] data, String signatureBase64) throws Exception {
        Signature verifier = Signature.getInstance("SHA256withRSA");
        verifier.initVerify(cert.getPublicKey());
        verifier.update(data);
        return verifier.verify(Base64.getDecoder().decode(signatureBase64));
    }

    /**
     * openssl cms -verify, given the content only when detached and the certificate file
     * only when none is embedded; leaving out what the signature must not need fails.
     */
    private void checkP7(String label, String signature, byte[] data, P7Case c) throws Exception {
        assertNotNull(label + ": " + Long.toHexString(jni.GetLastError(handle)), signature);
        Path dir = Files.createTempDirectory("p7");
        try {
            Path sig = Files.write(dir.resolve("sig.der"), Base64.getDecoder().decode(signature));
            Path content = Files.write(dir.resolve("content.bin"), data);
            Path out = dir.resolve("out.bin");
            Path certFile = devices.certificateFile(devices.rsa);

            Processes.Result asAsked = verify(sig, c.detached() ? content : null, c.withCert() ? null : certFile, out);
            assertEquals(label + ": " + asAsked.output(), 0, asAsked.status());
            assertArrayEquals(label, data, Files.readAllBytes(out));
            if (c.detached()) {
                assertNotEquals(label + " verified without its content", 0, verify(sig, null, certFile, out).status());
            }
            if (!c.withCert()) {
                assertNotEquals(label + " carries a certificate", 0, verify(sig, content, null, out).status());
            }
        } finally {
            try (var files = Files.list(dir)) {
                for (Path file : files.toList()) Files.delete(file);
            }
            Files.delete(dir);
        }
    }

    private static Processes.Result verify(Path sig, Path content, Path certFile, Path out) throws Exception {
        List<String> command = new ArrayList<>(List.of("openssl", "cms", "-verify", "-binary", "-inform", "DER",
                "-in", sig.toString(), "-noverify", "-out", out.toString()));
        if (content != null) command.addAll(List.of("-content", content.toString()));
        if (certFile != null) command.addAll(List.of("-certfile", certFile.toString()));
        return Processes.run(command);
    }
}
