// Signatures made through the device manager and the auxiliary object, each checked
// with OpenSSL against the certificate the provider listed.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace sktest;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the buffer's bytes out, so the result outlives the CSmartBuffer, which is a local in
// every caller.
Bytes bufferBytes(CSmartBuffer& buffer) { return Bytes(buffer.GetBytes(), buffer.GetBytes() + buffer.GetSize()); }

// RSA PKCS#1 v1.5: the recovered block must be the DigestInfo of the data.
bool rsaVerifies(X509* cert, int nid, const std::string& data, const Bytes& signature) {
    // Recovers the signed block with the certificate's public key and checks it in two steps:
    // first the digest bytes at its tail, then the algorithm OID in the parsed DigestInfo. A right
    // digest under a wrong OID fails, and so does the reverse. The key comes from a get0 call and
    // stays owned by the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // EVP_PKEY_get_size gives the modulus length, 256 bytes for the store's 2048-bit keys, which
    // bounds the recovered block; length is then shrunk to what was actually recovered.
    Bytes recovered(EVP_PKEY_get_size(key));
    size_t length = recovered.size();
    const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx, recovered.data(), &length, signature.data(), signature.size()) == 1;
    // Freed before the early return, so a failed recovery does not leak the context.
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return false;
    recovered.resize(length);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest is computed locally with the algorithm the case names. For SHA-256, digestLength
    // is 32 and the DigestInfo is 51 bytes, so the tail comparison looks at its last 32 bytes.
    EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_get_digestbynid(nid), nullptr);
    // DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }: check the tail and the OID.
    if (recovered.size() < digestLength ||
        memcmp(recovered.data() + recovered.size() - digestLength, digest, digestLength) != 0)
        return false;
    // d2i moves the pointer it is given past the parsed bytes, hence the separate local pointer.
    const unsigned char* p = recovered.data();
    X509_SIG* info = d2i_X509_SIG(nullptr, &p, static_cast<long>(recovered.size()));
    if (!info) return false;
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(info, &algorithm, nullptr);
    // The OID must name the same digest as nid, so for example a SHA-1 DigestInfo fails the check
    // for NID_sha1's neighbours even if the tail happened to match.
    const bool oidMatches = OBJ_obj2nid(algorithm->algorithm) == nid;
    X509_SIG_free(info);
    return oidMatches;
}

// Verifies an SM2 signature over the raw data with SM3, using the same ID that the command-line
// test passes as distid. The ID is set on a key context that is then attached to the digest
// context, so EVP_DigestVerifyInit uses that context instead of making its own.
bool sm2Verifies(X509* cert, const std::string& data, const Bytes& signature) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(md);
    // The attached key context is freed on its own, because the digest context was given it rather
    // than creating it.
    EVP_PKEY_CTX_free(pctx);
    // Clears errors queued by a failed verification, so they do not surface in later OpenSSL
    // checks on the same thread.
    ERR_clear_error();
    return ok;
}

// Fixture with three helpers on top of StoreTest: ready logs a manager in, while p1 and p7 wrap
// the two signing calls, copy the result buffer into a byte vector and return the call's code
// unchanged.
class Signing : public StoreTest {
protected:
    // A device manager holding tokA's PIN, and the record of `name`.
    IVEKDeviceManager* ready(const std::string& name, tag_VEK_CERT_INFO& rec) {
        // manager() keeps ownership until TearDown, so the raw pointer returned here stays valid
        // for the whole test.
        IVEKDeviceManager* dm = manager();
        rec = record(dm, name);
        // A writable array, because SetPinCode takes a non-const wide-character pointer.
        wchar_t pin[] = L"1234";
        EXPECT_EQ(dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, pin, &rec), 0UL);
        return dm;
    }
    ULONG p1(IVEKDeviceManager* dm, tag_VEK_CERT_INFO& rec, VEK_HASH_ALG hash, const std::string& data, Bytes& sig) {
        CSmartBuffer buffer;
        const ULONG code =
            dm->P1Sign(&rec, hash, reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), data.size(), &buffer);
        // sig is replaced even when the call fails, so after a refusal it holds whatever the
        // buffer holds; the refusal test expects that to be empty.
        sig = bufferBytes(buffer);
        return code;
    }
    ULONG p7(IVEKDeviceManager* dm, tag_VEK_CERT_INFO& rec, VEK_HASH_ALG hash, bool detached, bool withCert,
             const std::string& data, Bytes& der) {
        CSmartBuffer buffer;
        const ULONG code = dm->P7Sign(&rec, hash, detached, withCert,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), data.size(), &buffer);
        der = bufferBytes(buffer);
        return code;
    }
};

// Signs the same data with each digest the RSA key should accept and checks every signature both
// ways: it must verify for the data and must fail for the data with one byte appended.
TEST_F(Signing, RsaPkcs1WithEveryDigestVerifies) {
    tag_VEK_CERT_INFO rec;
    IVEKDeviceManager* dm = ready("rsa", rec);
    auto cert = certFromBase64(std::wstring(rec.CertBase64));
    // Mixes UTF-8 text with control bytes, so any text handling of the data would change the
    // digest.
    const std::string data = "签名 data \x01\x02";
    const struct {
        VEK_HASH_ALG hash;
        int nid;
    } cases[] = {{VEK_HASH_ALG_MD5, NID_md5},
                 {VEK_HASH_ALG_SHA1, NID_sha1},
                 {VEK_HASH_ALG_SHA256, NID_sha256},
                 {VEK_HASH_ALG_SHA512, NID_sha512},
                 {VEK_HASH_ALG_SM3, NID_sm3}};
    for (const auto& c : cases) {
        Bytes sig;
        ASSERT_EQ(p1(dm, rec, c.hash, data, sig), 0UL) << c.nid;
        // 256 bytes is the signature length of the store's 2048-bit RSA key, whatever the digest.
        EXPECT_EQ(sig.size(), 256u);
        EXPECT_TRUE(rsaVerifies(cert.get(), c.nid, data, sig)) << OBJ_nid2sn(c.nid);
        EXPECT_FALSE(rsaVerifies(cert.get(), c.nid, data + "x", sig)) << OBJ_nid2sn(c.nid);
    }
}

TEST_F(Signing, OpensslCommandVerifiesRsaAndSm2) {
    // For SM2, the sigopt distid gives openssl the same ID the signer used; the ID enters the SM2
    // digest, so without a matching distid verification fails.
    const struct {
        const char* name;
        VEK_HASH_ALG hash;
        std::vector<std::string> verifyOptions;
    } cases[] = {{"rsa", VEK_HASH_ALG_SHA256, {"-sha256"}},
                 {"sm2", VEK_HASH_ALG_SM3, {"-sm3", "-sigopt", "distid:1234567812345678"}}};
    for (const auto& c : cases) {
        tag_VEK_CERT_INFO rec;
        IVEKDeviceManager* dm = ready(c.name, rec);
        const std::string data = "hello from the software key";
        Bytes sig;
        ASSERT_EQ(p1(dm, rec, c.hash, data, sig), 0UL) << c.name;
        const std::string certPem = dir_.file(std::string(c.name) + ".pem");
        const std::string pub = dir_.file(std::string(c.name) + ".pub");
        // The listed record holds the certificate as bare base64, so PEM armour is wrapped around
        // it for openssl x509.
        vektest::writeFile(certPem,
                           "-----BEGIN CERTIFICATE-----\n" + narrow(rec.CertBase64) + "\n-----END CERTIFICATE-----\n");
        ASSERT_EQ(vektest::runProcess({"openssl", "x509", "-in", certPem, "-pubkey", "-noout", "-out", pub}).exitCode,
                  0);
        // data and sig are rewritten in the same directory on each iteration, so each case
        // verifies its own files.
        vektest::writeFile(dir_.file("data"), data);
        vektest::writeFile(dir_.file("sig"), std::string(sig.begin(), sig.end()));
        std::vector<std::string> argv{"openssl", "dgst"};
        argv.insert(argv.end(), c.verifyOptions.begin(), c.verifyOptions.end());
        argv.insert(argv.end(), {"-verify", pub, "-signature", dir_.file("sig"), dir_.file("data")});
        const auto result = vektest::runProcess(argv);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.output;
        // Both the exit code and the printed result line are checked.
        EXPECT_NE(result.output.find("Verified OK"), std::string::npos) << result.output;
    }
}

TEST_F(Signing, Sm2SignsWithSm3AndTheDefaultId) {
    tag_VEK_CERT_INFO rec;
    IVEKDeviceManager* dm = ready("sm2", rec);
    auto cert = certFromBase64(std::wstring(rec.CertBase64));
    Bytes sig;
    // "abc" and its one-letter change "abd" show that the signature is bound to the exact data.
    ASSERT_EQ(p1(dm, rec, VEK_HASH_ALG_SM3, "abc", sig), 0UL);
    EXPECT_TRUE(sm2Verifies(cert.get(), "abc", sig));
    EXPECT_FALSE(sm2Verifies(cert.get(), "abd", sig));
}

// Each refusal must report its own code. MD2 and an unknown hash are refused for RSA, and SHA-256
// is refused for the SM2 key. The certificate imported without a key gives kKeyNotFound, and a
// serial that no device holds gives kCertNotFound.
TEST_F(Signing, RefusalsCarryClearCodes) {
    tag_VEK_CERT_INFO rsa, sm2, certOnly;
    IVEKDeviceManager* dm = ready("rsa", rsa);
    sm2 = record(dm, "sm2");
    certOnly = record(dm, "certonly");
    // A copy of a real record with only the serial changed, so the lookup failure can come only
    // from the serial.
    tag_VEK_CERT_INFO unknown = rsa;
    unknown.SerialNumber = L"0102";
    Bytes sig;
    EXPECT_EQ(p1(dm, rsa, VEK_HASH_ALG_MD2, "x", sig), VekError::kInvalidMechanism);
    EXPECT_EQ(p1(dm, rsa, VEK_HASH_ALG_UNKNOWN, "x", sig), VekError::kInvalidMechanism);
    EXPECT_EQ(p1(dm, sm2, VEK_HASH_ALG_SHA256, "x", sig), VekError::kInvalidMechanism);
    EXPECT_EQ(p1(dm, certOnly, VEK_HASH_ALG_SM3, "x", sig), VekError::kKeyNotFound);
    EXPECT_EQ(p1(dm, unknown, VEK_HASH_ALG_SHA1, "x", sig), VekError::kCertNotFound);
    // sig holds the output of the last refusal.
    EXPECT_TRUE(sig.empty());
    EXPECT_EQ(dm->P1Sign(nullptr, VEK_HASH_ALG_SHA1, nullptr, 0, nullptr), VekError::kInvalidParameter);
    // None of the refusals cost a PIN attempt.
    VEK_PIN_INFO info = {};
    EXPECT_EQ(dm->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, narrow(rsa.SerialNumber).c_str(),
                                           VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &info),
              0UL);
    // 5 is the --max-retries set for tokA in the store layout, so the count is still full.
    EXPECT_EQ(info.RemainRetryCount, 5);
}

// The record's handles are overwritten with meaningless values, and a second manager is handed the
// first manager's record. Both signatures succeed only if P1Sign finds the certificate from the
// record's identity fields rather than from its handles.
TEST_F(Signing, CertificateIsFoundByIdentityNotByHandles) {
    tag_VEK_CERT_INFO rec;
    IVEKDeviceManager* dm = ready("rsa", rec);
    rec.CertificateHandle = reinterpret_cast<void*>(0x1234);
    rec.DeviceHandle = reinterpret_cast<void*>(0x5678);
    rec.SerialNumber = std::wstring(rec.SerialNumber).c_str();  // a copy, as a caller would hold it
    Bytes sig;
    EXPECT_EQ(p1(dm, rec, VEK_HASH_ALG_SHA256, "x", sig), 0UL);
    // Another manager with a fresh record of the same certificate signs too.
    tag_VEK_CERT_INFO again;
    IVEKDeviceManager* second = ready("rsa", again);
    // The record passed is rec, not again; again only serves to log the second manager in.
    EXPECT_EQ(p1(second, rec, VEK_HASH_ALG_SHA256, "x", sig), 0UL);
}

// One PKCS#7 form: whether the content is left out of the SignedData, and whether the signer's
// certificate is included.
struct Pkcs7Case {
    bool detached;
    bool withCert;
};

class Pkcs7 : public Signing, public ::testing::WithParamInterface<Pkcs7Case> {};

// Builds the SignedData twice to show it is byte-identical, checks its shape with the library, and
// verifies it both with PKCS7_verify and with the openssl cms command.
TEST_P(Pkcs7, RsaSignedDataVerifies) {
    const Pkcs7Case c = GetParam();
    tag_VEK_CERT_INFO rec;
    IVEKDeviceManager* dm = ready("rsa", rec);
    auto cert = certFromBase64(std::wstring(rec.CertBase64));
    const std::string data = "PKCS#7 content";
    Bytes der, again;
    ASSERT_EQ(p7(dm, rec, VEK_HASH_ALG_SHA256, c.detached, c.withCert, data, der), 0UL);
    ASSERT_EQ(p7(dm, rec, VEK_HASH_ALG_SHA256, c.detached, c.withCert, data, again), 0UL);
    // Equality holds because PKCS#1 v1.5 RSA signatures are deterministic and, as checked below,
    // no signed attributes such as a signing time are added.
    EXPECT_EQ(der, again) << "the SignedData must be deterministic";

    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(PKCS7_is_detached(p7) != 0, c.detached);
    EXPECT_EQ(std::max(0, sk_X509_num(p7->d.sign->cert)), c.withCert ? 1 : 0);  // an absent set counts -1
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(signers), 1);
    // LE 0 accepts both a missing attribute set (count -1) and an empty one.
    EXPECT_LE(sk_X509_ATTRIBUTE_num(sk_PKCS7_SIGNER_INFO_value(signers, 0)->auth_attr), 0) << "no signed attributes";
    // The stack borrows the certificate owned by the shared_ptr; sk_X509_free below frees only the
    // stack, not the certificate.
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, cert.get());
    // Detached data must be supplied from outside; for the attached forms, the null BIO makes
    // PKCS7_verify use the embedded content.
    BIO* content = c.detached ? BIO_new_mem_buf(data.data(), static_cast<int>(data.size())) : nullptr;
    BIO* out = BIO_new(BIO_s_mem());
    // PKCS7_NOVERIFY skips validating the signer's certificate chain but still checks the
    // signature. PKCS7_BINARY keeps the content from being treated as text, so out receives
    // exactly the signed bytes.
    EXPECT_EQ(PKCS7_verify(p7, certs, nullptr, content, out, PKCS7_NOVERIFY | PKCS7_BINARY), 1);
    char* verified = nullptr;
    const long length = BIO_get_mem_data(out, &verified);
    EXPECT_EQ(std::string(verified, static_cast<size_t>(length)), data);
    BIO_free(out);
    BIO_free(content);
    sk_X509_free(certs);
    PKCS7_free(p7);

    // And with the openssl command.
    vektest::writeFile(dir_.file("p7.der"), std::string(der.begin(), der.end()));
    vektest::writeFile(dir_.file("data"), data);
    vektest::writeFile(dir_.file("cert.pem"),
                       "-----BEGIN CERTIFICATE-----\n" + narrow(rec.CertBase64) + "\n-----END CERTIFICATE-----\n");
    // openssl cms also reads PKCS#7 SignedData. -certfile supplies the certificate for the forms
    // built without one, and -noverify and -binary mirror the flags used above.
    std::vector<std::string> argv{"openssl",
                                  "cms",
                                  "-verify",
                                  "-inform",
                                  "DER",
                                  "-in",
                                  dir_.file("p7.der"),
                                  "-noverify",
                                  "-binary",
                                  "-certfile",
                                  dir_.file("cert.pem"),
                                  "-out",
                                  dir_.file("out")};
    // Only the detached forms need the content file.
    if (c.detached) argv.insert(argv.end(), {"-content", dir_.file("data")});
    const auto result = vektest::runProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(vektest::readFile(dir_.file("out")), data);
}

// Covers all four combinations of detached and withCert.
INSTANTIATE_TEST_SUITE_P(Forms, Pkcs7,
                         ::testing::Values(Pkcs7Case{false, true}, Pkcs7Case{true, true}, Pkcs7Case{false, false},
                                           Pkcs7Case{true, false}));

// The SM2 SignedData is checked field by field: the digest algorithm, the signature algorithm OID,
// the signature itself and the embedded content.
TEST_F(Signing, Sm2SignedDataCarriesAVerifiableSignature) {
    tag_VEK_CERT_INFO rec;
    IVEKDeviceManager* dm = ready("sm2", rec);
    auto cert = certFromBase64(std::wstring(rec.CertBase64));
    Bytes der;
    ASSERT_EQ(p7(dm, rec, VEK_HASH_ALG_SM3, false, true, "gm data", der), 0UL);
    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    EXPECT_EQ(OBJ_obj2nid(signer->digest_alg->algorithm), NID_sm3);
    char oid[64];
    OBJ_obj2txt(oid, sizeof(oid), signer->digest_enc_alg->algorithm, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.301.1");
    const Bytes sig(signer->enc_digest->data, signer->enc_digest->data + signer->enc_digest->length);
    // The raw signature verifies over the content itself, so it is made directly over the data,
    // with no signed attributes in between.
    EXPECT_TRUE(sm2Verifies(cert.get(), "gm data", sig));
    // Attached form (detached is false), so contents holds the data.
    const ASN1_OCTET_STRING* content = p7->d.sign->contents->d.data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->data), content->length), "gm data");
    PKCS7_free(p7);
}

// P1Sign followed by the aux object's assembly must reproduce P7Sign's output byte for byte,
// attached and detached. The assembly call follows a size protocol: a null buffer reports the
// size, a short buffer is refused with the required size written back, and an exact buffer is
// filled.
TEST_F(Signing, AssemblyFollowsTheTwoCallProtocolAndMatchesP7Sign) {
    for (const bool detached : {false, true}) {
        tag_VEK_CERT_INFO rec;
        IVEKDeviceManager* dm = ready("rsa", rec);
        const std::string data = "assembled";
        Bytes p1sig, p7der;
        ASSERT_EQ(p1(dm, rec, VEK_HASH_ALG_SHA256, data, p1sig), 0UL);
        ASSERT_EQ(p7(dm, rec, VEK_HASH_ALG_SHA256, detached, true, data, p7der), 0UL);
        Bytes certDer = fromBase64(narrow(rec.CertBase64));

        // Held by a CSmartObjPtr so it is released at the end of each iteration, which TearDown's
        // live-object check requires.
        CSmartObjPtr<IVEKKeyAuxClass> aux(SoftKeyProvider::shared().newAuxClass());
        ASSERT_NE(static_cast<IVEKKeyAuxClass*>(nullptr), aux.operator->());
        VEK_P1_TO_P7_PARAM param = {};
        param.DetachType = detached;
        param.HashAlg = VEK_HASH_ALG_SHA256;
        param.OrgDataBuffer = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
        param.OrgDataLen = data.size();
        param.P1DataBuffer = p1sig.data();
        param.P1DataLen = p1sig.size();
        param.CertBuffer = certDer.data();
        param.CertLen = certDer.size();
        DWORD size = 0;
        ASSERT_EQ(aux->AssembleP1DataToP7Data(&param, nullptr, &size), 0UL);
        EXPECT_EQ(size, p7der.size());
        Bytes out(size);
        // One byte short: for a 1200-byte result this is 1199, and the call must refuse and set
        // small back to 1200.
        DWORD small = size - 1;
        EXPECT_EQ(aux->AssembleP1DataToP7Data(&param, out.data(), &small), VekError::kBufferTooSmall);
        EXPECT_EQ(small, size);
        DWORD exact = size;
        ASSERT_EQ(aux->AssembleP1DataToP7Data(&param, out.data(), &exact), 0UL);
        EXPECT_EQ(exact, size);
        // Matches only because the deterministic RSA signature in p1sig equals the one P7Sign
        // placed inside p7der.
        EXPECT_EQ(out, p7der) << "detached=" << detached;

        // Without a certificate the assembly is refused, just as it is for a null parameter block.
        param.CertBuffer = nullptr;
        EXPECT_EQ(aux->AssembleP1DataToP7Data(&param, nullptr, &size), VekError::kInvalidParameter);
        EXPECT_EQ(aux->AssembleP1DataToP7Data(nullptr, nullptr, &size), VekError::kInvalidParameter);
    }
}

// Four threads each build their own manager, log in with a copy of the record and sign three
// messages. Reaching 4 × 3 = 12 verified signatures means no call failed or produced a wrong
// signature under concurrent use.
TEST_F(Signing, ManagersSignConcurrently) {
    tag_VEK_CERT_INFO rec;
    // The probe manager is used only to obtain rec and the certificate through the fixture.
    IVEKDeviceManager* probe = ready("rsa", rec);
    (void)probe;
    auto cert = certFromBase64(std::wstring(rec.CertBase64));
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            CSmartObjPtr<IVEKDeviceManager> dm;
            dm = SoftKeyProvider::shared().newDeviceManager();
            KeyList keys;
            // Only tokA's library is added, since the record belongs to tokA.
            keys.AddItem(keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_SKF));
            dm->AddKeyEx(&keys, TRUE);
            tag_VEK_CERT_INFO mine = rec;
            wchar_t pin[] = L"1234";
            dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, pin, &mine);
            for (int i = 0; i < 3; ++i) {
                const std::string data = "thread " + std::to_string(t) + " " + std::to_string(i);
                CSmartBuffer buffer;
                if (dm->P1Sign(&mine, VEK_HASH_ALG_SHA256, reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                               data.size(), &buffer) == 0 &&
                    rsaVerifies(cert.get(), NID_sha256, data, bufferBytes(buffer)))
                    ++verified;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(verified.load(), 12);
}

}  // namespace
