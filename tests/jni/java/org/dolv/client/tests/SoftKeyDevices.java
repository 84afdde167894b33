package org.dolv.client.tests;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * The two software-key devices every case signs with, made once per JVM in the store
 * $VEK_SOFTKEY_DIR names (emptied first), and the ui.conf answers of its dialogs.
 */
final class SoftKeyDevices {
    /** One device with one certificate and its key. */
    record Device(String token, String name, String algorithm, String subject, String pin, String serial) {}

    /** The key XML naming the library the devices answer for ("libsoftkey.so", SKF). */
    static final String KEY_XML = "<authinfo><liblist>"
            + "<lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
            + "<algid val=\"SHA256\" sm2_hashalg=\"SM3\"/></lib>"
            + "</liblist></authinfo>";
    static final int MAX_RETRIES = 3;

    private static SoftKeyDevices made;

    final Path store = Paths.get(System.getenv("VEK_SOFTKEY_DIR"));
    final Device rsa;
    final Device sm2;

    /** The devices, made on the first call. */
    static synchronized SoftKeyDevices get() throws Exception {
        if (made == null) made = new SoftKeyDevices();
        return made;
    }

    private SoftKeyDevices() throws Exception {
        emptyStore();
        // Listed in token name order: rsa first.
        rsa = make("rsa", "signer", "rsa2048", "CN=Signer A,O=Dolv Test,C=CN", "1234");
        sm2 = make("sm2", "zhangsan", "sm2", "CN=张三,O=测试单位,C=CN", "5678");
    }

    /** Answers the next dialogs: this device's certificate and the given PIN. */
    void answer(Device device, String pin) throws IOException {
        answer("cert=serial:" + device.serial() + "\npin=" + pin + "\n");
    }

    /** The dialogs' answers as ui.conf lines. */
    void answer(String uiConf) throws IOException {
        Files.writeString(store.resolve("ui.conf"), uiConf, StandardCharsets.UTF_8);
    }

    void answer(Device device) throws IOException {
        answer(device, device.pin());
    }

    Path certificateFile(Device device) {
        return store.resolve(device.token()).resolve(device.name() + ".crt");
    }

    X509Certificate certificate(Device device) throws Exception {
        try (var in = Files.newInputStream(certificateFile(device))) {
            return (X509Certificate) CertificateFactory.getInstance("X.509").generateCertificate(in);
        }
    }

    static X509Certificate parseBase64(String der) throws Exception {
        return (X509Certificate) CertificateFactory.getInstance("X.509")
                .generateCertificate(new ByteArrayInputStream(Base64.getDecoder().decode(der)));
    }

    private Device make(String token, String name, String algorithm, String subject, String pin) throws Exception {
        softkey("init", token, "--pin", pin, "--max-retries", Integer.toString(MAX_RETRIES));
        String output = softkey("generate", token, name, "--pin", pin, "--alg", algorithm, "--subject", subject);
        String serial = null;
        for (String line : output.split("\n")) {
            if (line.startsWith("serial=")) serial = line.substring("serial=".length()).trim();
        }
        if (serial == null) throw new IOException("softkey printed no serial: " + output);
        return new Device(token, name, algorithm, subject, pin, serial);
    }

    private String softkey(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of(System.getProperty("vek.softkey.tool"), "--dir",
                store.toString()));
        command.addAll(List.of(args));
        return Processes.check(command);
    }

    private void emptyStore() throws IOException {
        if (Files.exists(store)) {
            try (Stream<Path> paths = Files.walk(store)) {
                for (Path path : paths.sorted(Comparator.reverseOrder()).toList()) {
                    if (!path.equals(store)) Files.delete(path);
                }
            }
        }
        Files.createDirectories(store);
    }
}
