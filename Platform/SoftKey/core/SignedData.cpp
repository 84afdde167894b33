/*
 * Assembles a DER PKCS#7 SignedData from a certificate, a finished signature and the data, with
 * one SignerInfo that names the signer by issuer and serial number. buildSignedData first checks
 * the input and the digest against the key type. It then builds the container and attaches the
 * SignerInfo, optionally the certificate, and either the content or the detached flag. Encoding
 * takes two passes, one to size the output and one to write it.
 */
#include "SignedData.h"

#include "Codes.h"
#include "Signer.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

namespace softkey {

namespace {

using Pkcs7Ptr = std::unique_ptr<PKCS7, OsslDeleter<PKCS7, PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, OsslDeleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;

// SM2 signatures carry the SM2 signature algorithm identifier (1.2.156.10197.1.301.1)
// without parameters; RSA carries rsaEncryption with NULL parameters.
bool setSignatureAlgorithm(PKCS7_SIGNER_INFO* info, bool sm2) {
    if (!sm2) return X509_ALGOR_set0(info->digest_enc_alg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) == 1;
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.156.10197.1.301.1", 1);
    if (!oid) return false;
    if (X509_ALGOR_set0(info->digest_enc_alg, oid, V_ASN1_UNDEF, nullptr) != 1) {
        // On success the algorithm owns oid; on failure it stays with this function and is freed
        // here.
        ASN1_OBJECT_free(oid);
        return false;
    }
    return true;
}

SignerInfoPtr signerInfo(const SignedDataInput& input, bool sm2) {
    SignerInfoPtr info(PKCS7_SIGNER_INFO_new());
    // Version 1 is the SignerInfo form that names the signer by issuer and serial number.
    if (!info || ASN1_INTEGER_set(info->version, 1) != 1 ||
        X509_NAME_set(&info->issuer_and_serial->issuer, X509_get_issuer_name(input.cert)) != 1)
        return nullptr;
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(input.cert));
    if (!serial) return nullptr;
    // The new SignerInfo already holds its own serial, which is freed before the copy takes its
    // place.
    ASN1_INTEGER_free(info->issuer_and_serial->serial);
    info->issuer_and_serial->serial = serial;
    // Digest algorithm parameters are absent for SM3 under SM2 and NULL for the RSA digests.
    if (X509_ALGOR_set0(info->digest_alg, OBJ_nid2obj(digestNid(input.hashAlg)), sm2 ? V_ASN1_UNDEF : V_ASN1_NULL,
                        nullptr) != 1 ||
        !setSignatureAlgorithm(info.get(), sm2) ||
        ASN1_OCTET_STRING_set(info->enc_digest, input.signature, static_cast<int>(input.signatureLength)) != 1)
        return nullptr;
    return info;
}

}  // namespace

unsigned long buildSignedData(const SignedDataInput& input, Bytes& der) {
    der.clear();
    if (!input.cert || !input.signature || input.signatureLength == 0 || (!input.data && input.dataLength != 0))
        return kInvalidParameter;
    const bool sm2 = isSm2Key(X509_get0_pubkey(input.cert));
    // SM2 certificates accept only SM3. For example, an SM2 certificate with kHashSha256 gives
    // kInvalidMechanism before any object is made.
    if (digestNid(input.hashAlg) == NID_undef || (sm2 && input.hashAlg != kHashSm3)) return kInvalidMechanism;

    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        // Each failure here clears the thread's OpenSSL error queue so it does not carry into
        // later calls.
        ERR_clear_error();
        return kFailed;
    }
    SignerInfoPtr info = signerInfo(input, sm2);
    if (!info || PKCS7_add_signer(p7.get(), info.get()) != 1) {
        ERR_clear_error();
        return kFailed;
    }
    // Once PKCS7_add_signer succeeds, the SignedData frees the SignerInfo, so keeping ownership
    // here too would free it twice.
    info.release();  // owned by the SignedData now
    if (input.includeCert && PKCS7_add_certificate(p7.get(), input.cert) != 1) {
        ERR_clear_error();
        return kFailed;
    }
    // Detached mode leaves the content empty. Otherwise the data goes into the embedded octet
    // string; a null data pointer was allowed above only with length zero.
    const bool contentSet = input.detached ? PKCS7_set_detached(p7.get(), 1) == 1
                                           : ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, input.data,
                                                                   static_cast<int>(input.dataLength)) == 1;
    // The first pass only computes the length.
    const int size = contentSet ? i2d_PKCS7(p7.get(), nullptr) : 0;
    if (size <= 0) {
        ERR_clear_error();
        return kFailed;
    }
    der.resize(static_cast<size_t>(size));
    unsigned char* p = der.data();
    // The second pass writes into der, and p advances past the written bytes.
    i2d_PKCS7(p7.get(), &p);
    return kOk;
}

}  // namespace softkey
