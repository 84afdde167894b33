/*
 * Makes keys and X.509 v3 certificates with OpenSSL and writes them out as PEM or DER PKCS#12.
 * makeSelfSigned and makeIssued draw a fresh key with newKey and pass it to makeCert, which sets
 * serial, validity, names and extensions and then signs. The PKCS#12 writers either let
 * PKCS12_create assemble the file or build bags, safe and MAC one step at a time. Each OpenSSL
 * failure goes through check and becomes a runtime_error.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vektest {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestPki: ") + what);
}

std::shared_ptr<EVP_PKEY> newKey(TestKeyType type) {
    // Any key type other than Rsa2048 gives an EC key on P-256.
    EVP_PKEY* key = type == TestKeyType::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// "CN=a,O=b" as an X509_NAME, entries in the order given.
void setName(X509_NAME* name, const std::string& text) {
    // Splits on every comma, so a value cannot itself hold a comma; "CN=a,,O=b" fails on its empty
    // entry, while a trailing comma or an empty text adds nothing more.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        const size_t equals = entry.find('=');
        check(equals != std::string::npos, "name entry without '='");
        const std::string value = entry.substr(equals + 1);
        check(X509_NAME_add_entry_by_txt(name, entry.substr(0, equals).c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              "name entry");
        at = end + 1;
    }
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // No config database: values like "hash" and "keyid:always" need only the issuer and subject
    // certificates set on the next line.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

std::string altNames(const CertProfile& profile) {
    std::string names;
    for (const std::string& dns : profile.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : profile.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    return names;
}

// Signs a certificate for `key` with `signer`; `issuer` is null for a self-signed one.
std::shared_ptr<X509> makeCert(const CertProfile& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7F;  // positive
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    // Offsets are in seconds from now: notBeforeDays -1 is 86400 s ago and notAfterDays 30 is
    // 2592000 s ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.notBeforeDays * 86400) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.notAfterDays * 86400) != nullptr,
          "validity");
    setName(X509_get_subject_name(cert.get()), profile.subject);
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get())) == 1, "issuer");
    // The public key must be set before the extensions, because the subject key identifier "hash"
    // is computed from it.
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    // For a self-signed certificate the certificate is its own issuer here too.
    X509* issuerCert = issuer ? issuer : cert.get();
    addExtension(cert.get(), issuerCert, NID_basic_constraints,
                 profile.isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage,
                 profile.isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // keyid:always copies the issuer's subject key identifier, so for a self-signed certificate
    // the line above must come first.
    addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    if (!altNames(profile).empty()) addExtension(cert.get(), issuerCert, NID_subject_alt_name, altNames(profile));
    check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signing");
    return cert;
}

struct CertStackDeleter {
    // Frees only the stack: the certificates in it belong to the TestIdentity shared pointers.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

struct SafeBagsDeleter {
    // The bags belong to their stack, so each is freed with it.
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};

struct SafesDeleter {
    void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};

std::vector<unsigned char> pkcs12Der(PKCS12* p12) {
    unsigned char* der = nullptr;
    // With a null output pointer i2d_PKCS12 allocates the buffer, which is copied and then
    // released with OPENSSL_free.
    const int length = i2d_PKCS12(p12, &der);
    check(length > 0, "PKCS#12 encoding");
    std::vector<unsigned char> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The pointer aims into the BIO's own buffer, so the text is copied before the caller frees
    // the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestIdentity makeSelfSigned(const CertProfile& profile) {
    TestIdentity identity;
    identity.key = newKey(profile.keyType);
    identity.cert = makeCert(profile, identity.key.get(), nullptr, identity.key.get());
    return identity;
}

TestIdentity makeIssued(const CertProfile& profile, const TestIdentity& issuer) {
    TestIdentity identity;
    identity.key = newKey(profile.keyType);
    // The issuer's certificate supplies the issuer name and key identifier; its key makes the
    // signature.
    identity.cert = makeCert(profile, identity.key.get(), issuer.cert.get(), issuer.key.get());
    return identity;
}

std::string certPem(const X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bioText(bio.get());
}

std::string keyPem(const EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no password, so the PEM is written unencrypted.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bioText(bio.get());
}

std::vector<unsigned char> pkcs12Of(const TestIdentity& identity, const std::vector<TestIdentity>& chain,
                                    const std::string& password) {
    std::unique_ptr<STACK_OF(X509), CertStackDeleter> certs(sk_X509_new_null());
    check(certs != nullptr, "chain");
    for (const TestIdentity& issuer : chain) check(sk_X509_push(certs.get(), issuer.cert.get()) > 0, "chain");
    // Default (modern) algorithms; the stack only borrows the certificates.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(password.c_str(), "test identity", identity.key.get(), identity.cert.get(), certs.get(), 0, 0, 0,
                      0, 0),
        PKCS12_free);
    // "test identity" is stored as the friendly name of the key and certificate.
    check(p12 != nullptr, "PKCS#12");
    return pkcs12Der(p12.get());
}

std::vector<unsigned char> pkcs12OfParts(X509* cert, EVP_PKEY* key, const std::string& password) {
    STACK_OF(PKCS12_SAFEBAG)* rawBags = nullptr;
    // A null stack pointer makes PKCS12_add_cert create the stack; the key is then appended to the
    // same one.
    check(PKCS12_add_cert(&rawBags, cert) != nullptr, "certificate bag");
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagsDeleter> bags(rawBags);
    // The key goes into a shrouded bag encrypted with AES-256-CBC under the password.
    check(PKCS12_add_key(&rawBags, key, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, password.c_str()) != nullptr,
          "key bag");
    STACK_OF(PKCS7)* rawSafes = nullptr;
    check(PKCS12_add_safe(&rawSafes, bags.get(), -1, PKCS12_DEFAULT_ITER, password.c_str()) == 1, "safe");
    std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> safes(rawSafes);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(PKCS12_add_safes(safes.get(), 0), PKCS12_free);
    check(p12 != nullptr, "PKCS#12");
    // Length -1 means the password is NUL-terminated; a null salt with length 0 lets OpenSSL draw
    // a random salt of its default length.
    check(PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) == 1, "MAC");
    return pkcs12Der(p12.get());
}

}  // namespace vektest
