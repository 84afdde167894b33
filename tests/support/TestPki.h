// Certificates and keys made on the spot for TLS and signing tests: a self-signed or
// CA-issued certificate with chosen names, key type and validity, and a PKCS#12 file
// of a certificate, its key and its chain. OpenSSL 3 EVP/X509 objects, owned by
// shared pointers.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vektest {

enum class TestKeyType { Rsa2048, EcP256 };

struct CertProfile {
    std::string subject = "CN=localhost";       // comma-separated, e.g. "CN=Server,O=Test,C=CN"
    std::vector<std::string> dnsNames = {};     // subjectAltName DNS entries
    std::vector<std::string> ipAddresses = {};  // subjectAltName IP entries, e.g. "127.0.0.1"
    TestKeyType keyType = TestKeyType::EcP256;
    long notBeforeDays = -1;  // validity start, days from now
    long notAfterDays = 30;   // validity end, days from now (negative: already expired)
    bool isCa = false;        // basic constraints CA:TRUE and keyCertSign
};

struct TestIdentity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
};

TestIdentity makeSelfSigned(const CertProfile& profile);
// A certificate for a new key, signed by `issuer` (whose certificate names the issuer).
TestIdentity makeIssued(const CertProfile& profile, const TestIdentity& issuer);

std::string certPem(const X509* cert);
// The private key, unencrypted PKCS#8.
std::string keyPem(const EVP_PKEY* key);

// DER PKCS#12 of `identity` with `chain` (issuer certificates) under `password`.
std::vector<unsigned char> pkcs12Of(const TestIdentity& identity, const std::vector<TestIdentity>& chain,
                                    const std::string& password);

// DER PKCS#12 of `cert` and `key` in bags the function assembles itself (modern
// algorithms, SHA-256 MAC), without the check that the key belongs to the certificate:
// PKCS12_create refuses a pair that does not match.
std::vector<unsigned char> pkcs12OfParts(X509* cert, EVP_PKEY* key, const std::string& password);

}  // namespace vektest
