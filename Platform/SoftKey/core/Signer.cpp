/*
 * Makes and checks PKCS#1 signatures with OpenSSL for RSA and SM2 keys. Each path maps a hash
 * number to an EVP digest. SM2 keys go through EVP_DigestSign or EVP_DigestVerify with SM3 and a
 * key context carrying the default ID. RSA keys sign or verify a DER DigestInfo built here, with
 * type-1 padding. The KeptKey overload either opens the key and reuses the EVP_PKEY path, or hands
 * the DigestInfo to the kept key's own RSA signing.
 */
#include "Signer.h"

#include "Codes.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>

namespace softkey {

namespace {

// kHashMd2 has no case here, so MD2 and unknown numbers yield null, which the callers report as an
// unusable mechanism.
const EVP_MD* digestFor(int hashAlg) {
    switch (hashAlg) {
        case kHashMd5:
            return EVP_md5();
        case kHashSha1:
            return EVP_sha1();
        case kHashSha256:
            return EVP_sha256();
        case kHashSha512:
            return EVP_sha512();
        case kHashSm3:
            return EVP_sm3();
        default:
            return nullptr;
    }
}

// DER DigestInfo { algorithm, digest } of the data; RSA signs this with type-1 padding,
// which also covers digests (SM3) the RSA signature provider does not know.
bool digestInfo(int hashAlg, const unsigned char* data, size_t length, Bytes& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Every caller rejects unknown hash numbers before reaching this point, so the digest passed
    // here is never null.
    if (EVP_Digest(data, length, digest, &digestLength, digestFor(hashAlg), nullptr) != 1) return false;
    std::unique_ptr<X509_SIG, OsslDeleter<X509_SIG, X509_SIG_free>> sig(X509_SIG_new());
    if (!sig) return false;
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    // getm returns the X509_SIG's own members, which are then filled in place.
    X509_SIG_getm(sig.get(), &algorithm, &value);
    // For SHA-256, the result is the algorithm OID with NULL parameters followed by the 32-byte
    // digest.
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(digestNid(hashAlg)), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLength)) != 1)
        return false;
    const int size = i2d_X509_SIG(sig.get(), nullptr);
    if (size <= 0) return false;
    der.resize(static_cast<size_t>(size));
    unsigned char* p = der.data();
    // Succeeds only when the second pass writes exactly the length the first pass reported.
    return i2d_X509_SIG(sig.get(), &p) == size;
}

bool sm2Context(EVP_PKEY* key, EVP_MD_CTX* md, PKeyCtxPtr& pkeyCtx) {
    // A fresh key context per call carries the SM2 ID. md only borrows it, so the caller must keep
    // pkeyCtx alive as long as md.
    pkeyCtx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!pkeyCtx || EVP_PKEY_CTX_set1_id(pkeyCtx.get(), kSm2DefaultId, strlen(kSm2DefaultId)) != 1) return false;
    // Installed before the DigestSign or DigestVerify init, which then uses this context and its
    // ID rather than making its own.
    EVP_MD_CTX_set_pkey_ctx(md, pkeyCtx.get());
    return true;
}

}  // namespace

int digestNid(int hashAlg) {
    switch (hashAlg) {
        case kHashMd5:
            return NID_md5;
        case kHashSha1:
            return NID_sha1;
        case kHashSha256:
            return NID_sha256;
        case kHashSha512:
            return NID_sha512;
        case kHashSm3:
            return NID_sm3;
        default:
            return NID_undef;
    }
}

unsigned long signPkcs1(EVP_PKEY* key, int hashAlg, const unsigned char* data, size_t length, Bytes& signature) {
    signature.clear();
    // A missing key or an unknown digest is reported as a mechanism error.
    if (!key || !digestFor(hashAlg)) return kInvalidMechanism;
    if (isSm2Key(key)) {
        // SM2 is tested before RSA, so an SM2 key never reaches the DigestInfo path.
        if (hashAlg != kHashSm3) return kInvalidMechanism;
        PKeyCtxPtr pkeyCtx;  // outlives the digest context that borrows it
        MdCtxPtr md(EVP_MD_CTX_new());
        size_t size = 0;
        if (!md || !sm2Context(key, md.get(), pkeyCtx) ||
            EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
            EVP_DigestSign(md.get(), nullptr, &size, data, length) != 1) {
            ERR_clear_error();
            return kFailed;
        }
        signature.resize(size);
        if (EVP_DigestSign(md.get(), signature.data(), &size, data, length) != 1) {
            ERR_clear_error();
            signature.clear();
            return kFailed;
        }
        // Shrinks the buffer to the actual length, since a DER SM2 signature can be shorter than
        // the maximum reported.
        signature.resize(size);
        return kOk;
    }
    // Any key that is neither SM2 nor RSA is refused.
    if (!EVP_PKEY_is_a(key, "RSA")) return kInvalidMechanism;
    Bytes info;
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t size = 0;
    if (!digestInfo(hashAlg, data, length, info) || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &size, info.data(), info.size()) != 1) {
        ERR_clear_error();
        return kFailed;
    }
    signature.resize(size);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, info.data(), info.size()) != 1) {
        ERR_clear_error();
        signature.clear();
        return kFailed;
    }
    signature.resize(size);
    return kOk;
}

unsigned long signPkcs1(const KeptKey& key, int hashAlg, const unsigned char* data, size_t length, Bytes& signature) {
    signature.clear();
    // Without the kept key's own signing, the key is opened for this one call and the EVP_PKEY
    // overload supplies the codes.
    if (!key.signsWithBlinding()) {
        const PKeyPtr opened = key.open();
        return opened ? signPkcs1(opened.get(), hashAlg, data, length, signature) : kFailed;
    }
    // The hash is checked here as well, because this path never reaches the overload that would
    // check it.
    if (!digestFor(hashAlg)) return kInvalidMechanism;
    Bytes info;
    if (!digestInfo(hashAlg, data, length, info)) {
        ERR_clear_error();
        return kFailed;
    }
    return key.signRsa(info, signature) ? kOk : kFailed;
}

bool verifyPkcs1(EVP_PKEY* publicKey, int hashAlg, const unsigned char* data, size_t length, const Bytes& signature) {
    if (!publicKey || !digestFor(hashAlg)) return false;
    bool ok = false;
    if (isSm2Key(publicKey)) {
        PKeyCtxPtr pkeyCtx;
        MdCtxPtr md(EVP_MD_CTX_new());
        // Uses the same SM2 setup as signing, so the ID matches the one the signature was made
        // with.
        ok = md && sm2Context(publicKey, md.get(), pkeyCtx) &&
             EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, publicKey) == 1 &&
             EVP_DigestVerify(md.get(), signature.data(), signature.size(), data, length) == 1;
    } else {
        Bytes info;
        PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr));
        // The non-SM2 branch rebuilds the DigestInfo and compares it under PKCS#1 padding.
        ok = digestInfo(hashAlg, data, length, info) && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), info.data(), info.size()) == 1;
    }
    // The queue is cleared on success and on failure alike, since a failed verification leaves
    // errors behind.
    ERR_clear_error();
    return ok;
}

}  // namespace softkey
