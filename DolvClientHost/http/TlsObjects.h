// Owners of the OpenSSL objects of the local TLS server, and the PKCS#12 parse that
// ParseCert and TlsIdentity share (ParseCert prints, TlsIdentity explains).
#pragma once

#include "VEKCstring.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};
using UniqueX509 = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using UniqueEvpPkey = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using UniquePkcs12 = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12, PKCS12_free>>;
using UniqueSslCtx = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX, SSL_CTX_free>>;
using UniqueSsl = std::unique_ptr<SSL, OpenSslDeleter<SSL, SSL_free>>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using UniqueBio = std::unique_ptr<BIO, BioDeleter>;

enum class Pkcs12Status {
    kOk,
    kNoMemory,
    kNotPkcs12,    // no base64 of a PKCS#12 structure
    kNotOpened,    // the password does not open it, or it uses algorithms no longer offered
    kKeyMismatch,  // opened, but no certificate in it belongs to its key
};

// Base64 text (decoded as the base library decodes, skipping characters outside the
// alphabet) to the key of the PKCS#12 it holds, opened with `password`, and the
// certificate that belongs to that key.
Pkcs12Status ParsePkcs12Text(const CString& base64, const CString& password, UniqueX509* cert, UniqueEvpPkey* key);
