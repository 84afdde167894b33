// Key pairs and X.509 certificates for software devices (the `softkey` tool and tests):
// RSA-2048 or SM2 keys, self-signed or issued by a given certificate and key.
#pragma once

#include "Ossl.h"

#include <string>

namespace softkey {

enum class KeyAlgorithm { Rsa2048, Sm2 };
enum class KeyUse { Sign, Encrypt, Both };

struct CertificateRequest {
    std::string subject;  // "CN=Alice,O=Org,C=CN" (most specific first) or "/C=CN/O=Org/CN=Alice"
    KeyUse use = KeyUse::Sign;
    int days = 365;
    bool expired = false;        // valid from 30 days ago until yesterday
    X509* issuerCert = nullptr;  // both NULL: self-signed
    EVP_PKEY* issuerKey = nullptr;
};

PKeyPtr generateKeyPair(KeyAlgorithm algorithm);
// NULL with `error` set when the subject cannot be read or signing fails.
X509Ptr makeCertificate(const CertificateRequest& request, EVP_PKEY* key, std::string& error);

}  // namespace softkey
