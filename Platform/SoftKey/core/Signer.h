// PKCS#1 signatures with a private key: RSA PKCS#1 v1.5 over the DigestInfo of the
// data (MD5, SHA1, SHA256, SHA512, SM3), SM2 over SM3 with the standard default ID.
// Digests are named by their VEK_HASH_ALG numbers. Thread-safe.
#pragma once

#include "KeptKey.h"
#include "Ossl.h"

namespace softkey {

constexpr const char* kSm2DefaultId = "1234567812345678";

enum HashAlg { kHashMd2 = 1, kHashMd5 = 2, kHashSha1 = 3, kHashSha256 = 4, kHashSha512 = 5, kHashSm3 = 6 };

// The digest's OpenSSL NID; NID_undef for digests the key cannot sign with.
int digestNid(int hashAlg);

// kOk and the signature, kInvalidMechanism for a digest the key type does not take
// (SM2 signs with SM3 only), kFailed when OpenSSL refuses.
unsigned long signPkcs1(EVP_PKEY* key, int hashAlg, const unsigned char* data, size_t length, Bytes& signature);
// The same with a kept key, with the same codes and signatures.
unsigned long signPkcs1(const KeptKey& key, int hashAlg, const unsigned char* data, size_t length, Bytes& signature);

// Verifies what signPkcs1 made (used by tests and by the command-line tool).
bool verifyPkcs1(EVP_PKEY* publicKey, int hashAlg, const unsigned char* data, size_t length, const Bytes& signature);

}  // namespace softkey
