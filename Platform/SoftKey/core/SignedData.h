// PKCS#7 SignedData around a ready PKCS#1 signature: one signer, no signed attributes,
// the data embedded or detached, the certificate included or not. The output is
// DER and a function of its input alone (same bytes, same length on every call).
#pragma once

#include "Ossl.h"

namespace softkey {

struct SignedDataInput {
    X509* cert = nullptr;
    int hashAlg = 0;  // VEK_HASH_ALG number of the PKCS#1 signature
    const unsigned char* signature = nullptr;
    size_t signatureLength = 0;
    const unsigned char* data = nullptr;
    size_t dataLength = 0;
    bool detached = false;
    bool includeCert = true;
};

// kOk and the DER, kInvalidParameter for missing parts, kInvalidMechanism for a
// digest the certificate's key type does not sign with.
unsigned long buildSignedData(const SignedDataInput& input, Bytes& der);

}  // namespace softkey
