/*
 * Builds key pairs and signed X.509 v3 certificates from a CertificateRequest. makeCertificate
 * parses the subject text into an X509_NAME, then checks that the issuer key belongs to the issuer
 * certificate. It then fills in the version, a random serial, the names, the validity window and
 * the public key, and adds the basic-constraints, key-usage and subject-key-identifier extensions.
 * Last, it signs with the issuer's key, or with the new key when there is no issuer. Every failure
 * path returns NULL with `error` set.
 */
#include "CertificateMaker.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <vector>

namespace softkey {

namespace {

using NamePtr = std::unique_ptr<X509_NAME, OsslDeleter<X509_NAME, X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OsslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Splits at unescaped separators ('\' escapes the next character).
std::vector<std::string> splitUnescaped(const std::string& text, char separator) {
    // Starting with one empty part means text without separators yields a single part, and empty
    // text yields one empty part. For example, "CN=A\,B,O=X" split at ',' gives "CN=A,B" and
    // "O=X".
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // A trailing backslash with nothing after it is kept as a literal character.
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

NamePtr parseSubject(const std::string& subject, std::string& error) {
    const bool slashForm = !subject.empty() && subject[0] == '/';
    // The slash form "/C=CN/O=Org/CN=Alice" is split after its leading slash, so it already runs
    // C, O, CN.
    std::vector<std::string> parts = splitUnescaped(slashForm ? subject.substr(1) : subject, slashForm ? '/' : ',');
    // The comma form "CN=Alice,O=Org,C=CN" is reversed to C, O, CN, so both forms add entries in
    // the same order.
    if (!slashForm)
        parts = std::vector<std::string>(parts.rbegin(), parts.rend());  // RFC 2253 lists the last RDN first
    NamePtr name(X509_NAME_new());
    for (std::string part : parts) {
        // Only leading spaces are dropped; trailing spaces stay in the value. All-blank parts,
        // such as the one after a trailing separator, are skipped.
        const size_t first = part.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        part = part.substr(first);
        const size_t eq = part.find('=');
        // Rejects a part with no '=', an empty attribute name ("=x") or an empty value ("CN=").
        if (eq == std::string::npos || eq == 0 || eq + 1 == part.size()) {
            error = "cannot read subject component '" + part + "'";
            return nullptr;
        }
        const std::string field = part.substr(0, eq);
        const std::string value = part.substr(eq + 1);
        // A length of -1 measures the value up to its NUL, and loc -1 with set 0 appends each
        // entry as its own RDN.
        if (X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
            ERR_clear_error();
            error = "unknown subject attribute '" + field + "'";
            return nullptr;
        }
    }
    // Reached when every part was blank, for example a subject of "/" or ",,".
    if (X509_NAME_entry_count(name.get()) == 0) {
        error = "empty subject";
        return nullptr;
    }
    return name;
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    // The NULL config means the value text is read directly; `ctx` supplies the certificates that
    // "hash" needs for the subject key identifier.
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// `ca` adds keyCertSign and cRLSign; the caller passes true only for self-signed certificates.
const char* keyUsageText(KeyUse use, bool ca) {
    switch (use) {
        case KeyUse::Sign:
            return ca ? "critical,digitalSignature,nonRepudiation,keyCertSign,cRLSign"
                      : "critical,digitalSignature,nonRepudiation";
        case KeyUse::Encrypt:
            return ca ? "critical,keyEncipherment,dataEncipherment,keyCertSign,cRLSign"
                      : "critical,keyEncipherment,dataEncipherment";
        default:
            return ca ? "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign,cRLSign"
                      : "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
    }
}

bool setRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
    // Clearing the top bit keeps the INTEGER positive, and setting 0x10 keeps the first byte
    // nonzero, so every serial is 16 bytes. For example, a first byte of 0xFF becomes 0x7F and
    // 0x00 becomes 0x10.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x10);  // positive, no leading zero byte
    std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_free>> number(BN_bin2bn(bytes, sizeof(bytes), nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

PKeyPtr generateKeyPair(KeyAlgorithm algorithm) {
    // On failure the key is NULL and the error queue is cleared, so the caller sees only the NULL.
    PKeyPtr key(algorithm == KeyAlgorithm::Sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                                               : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    ERR_clear_error();
    return key;
}

X509Ptr makeCertificate(const CertificateRequest& request, EVP_PKEY* key, std::string& error) {
    NamePtr subject = parseSubject(request.subject, error);
    if (!subject) return nullptr;
    const bool selfSigned = !request.issuerCert;
    // An issuer certificate given without a key fails here as well.
    if (!selfSigned && (!request.issuerKey || X509_check_private_key(request.issuerCert, request.issuerKey) != 1)) {
        ERR_clear_error();
        error = "the issuer key does not belong to the issuer certificate";
        return nullptr;
    }
    X509Ptr cert(X509_new());
    // With `expired`, the window runs from 30 days ago to one day ago. Otherwise notBefore is 60
    // seconds in the past and notAfter is days × 86400 seconds ahead, so 365 days gives 31,536,000
    // seconds.
    const long day = 24L * 3600L;
    const long start = request.expired ? -30 * day : -60;
    const long end = request.expired ? -day : static_cast<long>(request.days) * day;
    X509V3_CTX ctx;
    // Version value 2 means X.509 v3. The short-circuit stops at the first failing step.
    bool ok =
        cert && X509_set_version(cert.get(), 2) == 1 && setRandomSerial(cert.get()) &&
        X509_set_subject_name(cert.get(), subject.get()) == 1 &&
        X509_set_issuer_name(cert.get(), selfSigned ? subject.get() : X509_get_subject_name(request.issuerCert)) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), start) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), end) != nullptr && X509_set_pubkey(cert.get(), key) == 1;
    if (ok) {
        // For a self-signed certificate the certificate itself serves as the issuer in the
        // context.
        X509V3_set_ctx(&ctx, selfSigned ? cert.get() : request.issuerCert, cert.get(), nullptr, nullptr, 0);
        ok = addExtension(cert.get(), &ctx, NID_basic_constraints, selfSigned ? "critical,CA:TRUE" : "CA:FALSE") &&
             addExtension(cert.get(), &ctx, NID_key_usage, keyUsageText(request.use, selfSigned)) &&
             addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    }
    // The digest follows the signing key, not the subject key: an SM2 signer uses SM3 and any
    // other signer uses SHA-256.
    EVP_PKEY* signer = selfSigned ? key : request.issuerKey;
    const EVP_MD* digest = isSm2Key(signer) ? EVP_sm3() : EVP_sha256();
    if (!ok || X509_sign(cert.get(), signer, digest) <= 0) {
        error = "cannot make the certificate: " + lastOpensslError();
        return nullptr;
    }
    return cert;
}

}  // namespace softkey
