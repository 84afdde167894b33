/*
 * Verifies, with OpenSSL, the signatures a test receives, and describes certificates and PKCS#7
 * blobs. Certificates arrive as base64 DER and are parsed again on each call. verifyP1 sends an
 * RSA key with SM3 through a manual DigestInfo check and every other case through
 * EVP_DigestVerify. verifyP7 checks CMS signed data against the reported certificate alone. Each
 * OpenSSL object sits in a unique_ptr whose deleter calls the matching free function, so every
 * early return releases what was made.
 */
#include "SignatureCheck.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace vektest {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so each pointer type below needs only
// an alias.
template <auto Fn>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Fn(p);
    }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
// A STACK_OF type needs its own deleter; sk_X509_free releases the stack only, not the
// certificates pushed onto it.
struct CertStackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;

// Null when the text is not a DER certificate. d2i_X509 advances p, so a copy of der.data() is
// passed.
X509Ptr parseCert(const std::string& certBase64) {
    const Bytes der = fromBase64(certBase64);
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// RSA with a digest OpenSSL's RSA signer does not take (SM3): recover the
// signed DigestInfo and compare its algorithm and digest.
bool verifyRsaDigestInfo(EVP_PKEY* key, const Bytes& data, const Bytes& signature, const std::string& digest) {
    std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>> md(EVP_MD_fetch(nullptr, digest.c_str(), nullptr));
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!md || !ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    // A recovered block is never longer than the signature, so that size bounds the buffer; length
    // comes back as the bytes actually recovered.
    Bytes recovered(signature.size());
    size_t length = recovered.size();
    if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, signature.data(), signature.size()) != 1) {
        return false;
    }
    const unsigned char* p = recovered.data();
    std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>> info(d2i_X509_SIG(nullptr, &p, static_cast<long>(length)));
    // The DigestInfo must use every recovered byte; trailing bytes make the signature invalid.
    if (!info || p != recovered.data() + length) return false;
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_get0(info.get(), &algorithm, &value);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    // Both the algorithm named inside the signature and the digest of data must match the
    // requested digest.
    if (OBJ_obj2nid(oid) != EVP_MD_get_type(md.get()) ||
        EVP_Digest(data.data(), data.size(), expected, &expectedLength, md.get(), nullptr) != 1) {
        return false;
    }
    return static_cast<unsigned>(ASN1_STRING_length(value)) == expectedLength &&
           std::memcmp(ASN1_STRING_get0_data(value), expected, expectedLength) == 0;
}

}  // namespace

Bytes fromBase64(const std::string& text) {
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    // Packs 6 bits per valid character and emits a byte whenever 8 are pending. acc is unsigned,
    // so bits shifted past its top are simply dropped. For "TWE=": T and W give 77 ('M'), E gives
    // 97 ('a'), '=' is skipped and the 2 leftover bits are discarded, so the result is "Ma".
    for (char c : text) {
        const int v = base64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string toBase64(const Bytes& data) {
    if (data.empty()) return {};
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For example, 4 bytes give 8 + 1; n excludes the NUL, so the resize trims it.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

CertFacts describeCert(const std::string& certBase64) {
    CertFacts facts;
    X509Ptr cert = parseCert(certBase64);
    if (!cert) return facts;
    facts.parsed = true;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    // keyType stays empty for any other key type, and when no key can be read.
    if (key && EVP_PKEY_is_a(key, "RSA"))
        facts.keyType = "RSA";
    else if (key && EVP_PKEY_is_a(key, "SM2"))
        facts.keyType = "SM2";
    else if (key && EVP_PKEY_is_a(key, "EC"))
        facts.keyType = "EC";
    // Zero-filled, with one byte held back, so the text stays NUL-terminated; a longer subject is
    // cut.
    char line[512] = {};
    X509_NAME_oneline(X509_get_subject_name(cert.get()), line, sizeof(line) - 1);
    facts.subject = line;
    facts.serialHex = serialHex(cert.get());
    return facts;
}

std::string serialHex(const X509* cert) {
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!bn) return {};
    char* hex = BN_bn2hex(bn.get());
    const std::string text = hex ? hex : "";
    OPENSSL_free(hex);
    return text;
}

bool verifyP1(const std::string& certBase64, const Bytes& data, const Bytes& signature, const std::string& digest) {
    X509Ptr cert = parseCert(certBase64);
    if (!cert || signature.empty()) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) return false;
    // RSA with SM3 cannot go through the generic path below, so it takes the DigestInfo check
    // instead.
    if (EVP_PKEY_is_a(key, "RSA") && digest == "SM3") return verifyRsaDigestInfo(key, data, signature, digest);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyCtx = nullptr;
    // keyCtx is owned by ctx and freed with it. It is filled here so that an SM2 key can be given
    // its identifier before verifying.
    if (EVP_DigestVerifyInit_ex(ctx.get(), &keyCtx, digest.c_str(), nullptr, nullptr, key, nullptr) != 1) {
        return false;
    }
    if (EVP_PKEY_is_a(key, "SM2")) {
        static const char kDefaultId[] = "1234567812345678";
        if (EVP_PKEY_CTX_set1_id(keyCtx, kDefaultId, sizeof(kDefaultId) - 1) != 1) return false;
    }
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::optional<Bytes> verifyP7(const Bytes& der, const std::string& certBase64, const Bytes* detachedContent) {
    BioPtr in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    X509Ptr cert = parseCert(certBase64);
    if (!cms || !cert) return std::nullopt;
    // The stack only borrows cert; cert, declared earlier, outlives it.
    CertStackPtr certs(sk_X509_new_null());
    sk_X509_push(certs.get(), cert.get());
    StorePtr store(X509_STORE_new());
    BioPtr content;
    if (detachedContent) {
        content.reset(BIO_new_mem_buf(detachedContent->data(), static_cast<int>(detachedContent->size())));
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    // CMS_NO_SIGNER_CERT_VERIFY skips chain building, so the empty store suffices and the given
    // certificate need only match the signer. CMS_BINARY keeps the content bytes untranslated. The
    // signed content, embedded or detached, lands in out.
    const int ok = CMS_verify(cms.get(), certs.get(), store.get(), content.get(), out.get(),
                              CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    if (ok != 1) return std::nullopt;
    char* p = nullptr;
    const long n = BIO_get_mem_data(out.get(), &p);
    return Bytes(p, p + n);
}

P7Facts describeP7(const Bytes& der) {
    P7Facts facts;
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get())) return facts;
    facts.parsed = true;
    facts.detached = PKCS7_get_detached(p7.get()) != 0;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    facts.embeddedCerts = certs ? sk_X509_num(certs) : 0;
    return facts;
}

}  // namespace vektest
