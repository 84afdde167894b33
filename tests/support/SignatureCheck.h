// OpenSSL checks for the signatures the toolkit hands out: every signature a
// test receives is verified against the certificate the toolkit reported.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

namespace vektest {

using Bytes = std::vector<unsigned char>;

Bytes fromBase64(const std::string& text);
std::string toBase64(const Bytes& data);
Bytes bytesOf(const std::string& text);

// Facts read from a base64 DER certificate.
struct CertFacts {
    bool parsed = false;
    std::string keyType;    // "RSA", "SM2" or "EC"
    std::string subject;    // one-line subject
    std::string serialHex;  // upper-case hex serial
};
CertFacts describeCert(const std::string& certBase64);

// Upper-case hex serial number of a certificate, without leading zero bytes.
std::string serialHex(const X509* cert);

// PKCS#1 signature over `data` with digest `digest` ("SHA1", "SHA256", "SM3", ...).
// SM2 signatures use the standard default identifier.
bool verifyP1(const std::string& certBase64, const Bytes& data, const Bytes& signature, const std::string& digest);

// Verifies a DER PKCS#7/CMS signed-data blob. With `detachedContent` the content
// is given from outside; `certBase64` is added as a candidate signer certificate.
// Returns the content that was signed (embedded or given), nothing on failure.
std::optional<Bytes> verifyP7(const Bytes& der, const std::string& certBase64, const Bytes* detachedContent);

// Facts of a PKCS#7 blob without verifying it.
struct P7Facts {
    bool parsed = false;
    bool detached = false;
    int embeddedCerts = 0;
};
P7Facts describeP7(const Bytes& der);

}  // namespace vektest
