/*
 * Makes a fresh self-signed local identity: an EC P-256 key, a certificate built by
 * MakeCertificate, an 8-digit random password, and the key and certificate packed as base64
 * PKCS#12 under that password. CertificatePem and CertificateSha256 produce the text forms that
 * TlsIdentity writes and reports.
 */
#include "TlsIdentityMaker.h"
#include "TlsObjects.h"

#include "PosixKit/Utf8.h"
#include "base64.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

constexpr long kValidDays = 3650;
constexpr long kBackdateSeconds = 3600;  // clocks of a freshly booted machine may lag
constexpr size_t kPasswordDigits = 8;

struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool added = extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
    // The extension is freed on both outcomes; freeing null does nothing.
    X509_EXTENSION_free(extension);
    return added;
}

bool AddNameEntry(X509_NAME* name, const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

bool SetRandomSerial(X509* cert) {
    std::unique_ptr<BIGNUM, BnDeleter> serial(BN_new());
    do {
        // The serial gets 128 random bits and is redrawn while zero, so the serial is never zero.
        if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
    } while (BN_is_zero(serial.get()));
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

UniqueX509 MakeCertificate(EVP_PKEY* key) {
    UniqueX509 cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(cert.get())) return nullptr;
    X509_NAME* subject = X509_get_subject_name(cert.get());
    if (!AddNameEntry(subject, "CN", "127.0.0.1") || !AddNameEntry(subject, "O", "DolvClientHost local service") ||
        X509_set_issuer_name(cert.get(), subject) != 1) {
        return nullptr;
    }
    // Both ends move back one hour: notBefore is now minus 3600 s and notAfter is now plus 3650
    // days minus 3600 s, so the span stays exactly 3650 days.
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, -kBackdateSeconds, nullptr) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return nullptr;
    }
    if (!AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") || X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return cert;
}

// Digits from RAND_bytes; bytes of 250 and above are drawn again, so every digit is
// equally likely.
bool MakePassword(PosixKit::Secret* password) {
    PosixKit::Secret digits = PosixKit::Secret::OfLength(kPasswordDigits);
    size_t filled = 0;
    while (filled < kPasswordDigits) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) return false;
        // 250 is 25 times 10, so bytes 0 to 249 give each digit exactly 25 times; byte 137 gives
        // '7'. Accepting 250 to 255 would favour digits 0 to 5.
        if (byte < 250) digits.Data()[filled++] = static_cast<char>('0' + byte % 10);
    }
    *password = std::move(digits);
    return true;
}

bool PackPkcs12(EVP_PKEY* key, X509* cert, const PosixKit::Secret& password, std::string* base64) {
    // A null name, no extra certificates and zeros for algorithms, iteration counts and key type
    // select OpenSSL's defaults.
    UniquePkcs12 p12(PKCS12_create(password.CStr(), nullptr, key, cert, nullptr, 0, 0, 0, 0, 0));
    if (!p12) return false;
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return false;
    CBase64 encoder;
    const TCHAR* text = encoder.Encode(der, static_cast<DWORD>(length), 0, 0);
    // The DER buffer from i2d_PKCS12 is freed here, whether or not encoding succeeded.
    OPENSSL_free(der);
    if (text == nullptr) return false;
    *base64 = PosixKit::NarrowUtf8(text);
    return true;
}

}  // namespace

bool MakeTlsIdentity(NewTlsIdentity* identity) {
    UniqueEvpPkey key(EVP_EC_gen("P-256"));
    if (!key) return false;
    UniqueX509 cert = MakeCertificate(key.get());
    if (!cert || !MakePassword(&identity->password) ||
        !PackPkcs12(key.get(), cert.get(), identity->password, &identity->p12Base64)) {
        return false;
    }
    // The certificate is moved in only on full success; after an earlier failure the password or
    // p12Base64 may already be set.
    identity->certificate = std::move(cert);
    return true;
}

std::string CertificatePem(X509* cert) {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string CertificateSha256(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return std::string();
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        // The first byte has no colon: bytes 0xAB and 0xCD give "AB:CD". Four chars hold ":XX" and
        // its terminator.
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex;
    }
    return text;
}
