// OpenSSL objects held in unique_ptr with their own free functions, and the few
// conversions every part of the software key needs (PEM/DER, hex, base64).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace softkey {

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;

using Bytes = std::vector<unsigned char>;

// A PEM or DER certificate from memory; NULL when it is neither.
X509Ptr parseCertificate(const std::string& data);
X509Ptr parseCertificateDer(const unsigned char* der, size_t length);
Bytes certificateDer(X509* cert);
std::string certificatePem(X509* cert);

std::string toHexUpper(const unsigned char* data, size_t length);
std::string base64Encode(const unsigned char* data, size_t length);

// The text of OpenSSL's most recent error (and clears the queue).
std::string lastOpensslError();

// True for a key on the SM2 curve.
bool isSm2Key(const EVP_PKEY* key);

}  // namespace softkey
