// ParseCert and https_new_ctx on PKCS#12 texts: the identity's own, a wrong password,
// no PKCS#12 at all, and a file of the legacy algorithms OpenSSL 3 no longer offers.
#include "HostTlsFixture.h"

#include "LocalTls.h"
#include "TestPki.h"
#include "TestSupport.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosttlstest::base64Of;
using hosttlstest::captureStdout;

// One row of the table. result is ParseCert's return value and printed is the exact text it must
// write to stdout.
struct ParseCase {
    const char* name;
    std::string base64;
    std::string password;
    long result;
    std::string printed;
};

// Every PKCS#12 text is built from one self-signed identity, so success can be checked against
// that certificate.
class ParseCertTest : public ::testing::Test {
protected:
    static const vektest::TestIdentity& identity() {
        // The function-local static is made on first use and then shared by every test in the
        // process.
        static const vektest::TestIdentity made =
            vektest::makeSelfSigned({"CN=127.0.0.1", {"localhost"}, {"127.0.0.1"}});
        return made;
    }
    static std::string p12Text(const std::string& password) {
        return base64Of(vektest::pkcs12Of(identity(), {}, password));
    }
    // `openssl pkcs12 -export -legacy`: RC2-40 for the certificate, 3DES for the key.
    static std::string legacyP12Text(const std::string& password) {
        // Runs the openssl command-line tool, so that tool must be on PATH. If it fails, the
        // expectation records the tool's output and the function still reads whatever file exists.
        vektest::TempDir dir;
        vektest::writeFile(dir.file("cert.pem"), vektest::certPem(identity().cert.get()));
        vektest::writeFile(dir.file("key.pem"), vektest::keyPem(identity().key.get()));
        const vektest::ProcessResult made =
            vektest::runProcess({"openssl", "pkcs12", "-export", "-legacy", "-in", dir.file("cert.pem"), "-inkey",
                                 dir.file("key.pem"), "-passout", "pass:" + password, "-out", dir.file("legacy.p12")});
        EXPECT_TRUE(made.exited && made.exitCode == 0) << made.output;
        const std::string der = vektest::readFile(dir.file("legacy.p12"));
        return base64Of(std::vector<unsigned char>(der.begin(), der.end()));
    }
};

TEST_F(ParseCertTest, OpensOnlyAModernPkcs12WithItsPassword) {
    // The expected output tells the two failure stages apart. "parse pfx failed" means the text is
    // not a PKCS#12, which includes an empty text. The key-pair message means it is a PKCS#12 that
    // cannot be opened, whether because of the password or the legacy algorithms.
    const std::vector<ParseCase> cases = {
        {"right password", p12Text("12345678"), "12345678", 0, ""},
        {"wrong password", p12Text("12345678"), "87654321", -1, "Failure to parse certificate to obtain key pair\n"},
        {"not a PKCS#12", base64Of({'h', 'e', 'l', 'l', 'o'}), "12345678", -1, "parse pfx failed\n"},
        {"empty text", "", "12345678", -1, "parse pfx failed\n"},
        {"legacy RC2-40", legacyP12Text("12345678"), "12345678", -1,
         "Failure to parse certificate to obtain key pair\n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        CString cert(c.base64.c_str());
        CString password(c.password.c_str());
        CString message;
        X509* x509 = nullptr;
        EVP_PKEY* key = nullptr;
        long result = 0;
        // stdout is captured around the call so the printed text can be compared exactly,
        // including its newline.
        const std::string printed = captureStdout([&] { result = ParseCert(cert, password, &x509, &key, message); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(printed, c.printed);
        // In every case, success or failure, message stays empty; errors go only to stdout.
        EXPECT_TRUE(message.IsEmpty());
        if (c.result == 0) {
            ASSERT_NE(x509, nullptr);
            ASSERT_NE(key, nullptr);
            // X509_cmp returning 0 proves it is the identity's own certificate, and
            // X509_check_private_key returning 1 proves the key belongs to it.
            EXPECT_EQ(X509_cmp(x509, identity().cert.get()), 0);
            EXPECT_EQ(X509_check_private_key(x509, key), 1);
        } else {
            // On failure both out-parameters stay null, so the frees below do nothing.
            EXPECT_EQ(x509, nullptr);
            EXPECT_EQ(key, nullptr);
        }
        X509_free(x509);
        EVP_PKEY_free(key);
    }
}

TEST_F(ParseCertTest, ContextIsBuiltOnlyFromAnIdentityThatOpens) {
    CString good(p12Text("12345678").c_str());
    CString password("12345678");
    SSL_CTX* ctx = nullptr;
    // A return of 0 means success. The context must require at least TLS 1.2 and must not ask
    // clients for certificates.
    ASSERT_EQ(https_new_ctx(&ctx, good, password), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
    SSL_CTX_free(ctx);

    CString wrong("00000000");
    SSL_CTX* none = nullptr;
    long result = 0;
    // With the wrong password the output pointer stays null. The text shows ParseCert's own line
    // followed by this function's line.
    const std::string printed = captureStdout([&] { result = https_new_ctx(&none, good, wrong); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(printed, "Failure to parse certificate to obtain key pair\nParseCert failed\n");
}

}  // namespace
