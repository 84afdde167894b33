// A new local TLS identity in the three forms TlsIdentity stores, and the certificate
// texts it compares and prints.
#pragma once

#include "TlsObjects.h"

#include "PosixKit/Secret.h"

#include <openssl/x509.h>

#include <string>

struct NewTlsIdentity {
    std::string p12Base64;      // one line, no line end
    PosixKit::Secret password;  // 8 digits, no line end
    UniqueX509 certificate;
};

// EC P-256 key; self-signed certificate with a 128-bit random serial, subject
// "CN=127.0.0.1, O=DolvClientHost local service", valid from one hour ago for 3650 days,
// subjectAltName IP:127.0.0.1 and DNS:localhost, basicConstraints critical CA:FALSE,
// keyUsage critical digitalSignature, extendedKeyUsage serverAuth, signed with SHA-256;
// packed as PKCS#12 with OpenSSL's default algorithms. False when OpenSSL fails.
bool MakeTlsIdentity(NewTlsIdentity* identity);

std::string CertificatePem(X509* cert);     // "" on failure
std::string CertificateSha256(X509* cert);  // "AB:CD:..." of the DER form
