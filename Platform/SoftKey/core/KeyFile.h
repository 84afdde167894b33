// Private keys at rest: PKCS#8 PEM encrypted with the device's user PIN (AES-256-CBC,
// PBKDF2). Also the salted PIN verifiers of the state, which check a PIN before any
// key is decrypted.
#pragma once

#include "Ossl.h"

#include <string>

namespace softkey {

// The key in `pem` decrypted with `pin`; NULL for a wrong PIN, a damaged file or a key
// that is not encrypted PKCS#8.
PKeyPtr decryptPrivateKey(const std::string& pem, const std::string& pin);
// An unencrypted (or `pin`-encrypted) PEM or DER key, for imports.
PKeyPtr readPlainPrivateKey(const std::string& data, const std::string& pin);
// `key` as encrypted PKCS#8 PEM; empty on failure.
std::string encryptPrivateKey(EVP_PKEY* key, const std::string& pin);

// Salted PBKDF2 verifier "SALTHEX:HASHHEX".
std::string makePinVerifier(const std::string& pin);
// True for a verifier that can be checked against: a salt of at least one byte and a
// hash of the right length, both in hex. Anything else is damage, not a PIN.
bool isPinVerifier(const std::string& verifier);
bool matchesPinVerifier(const std::string& verifier, const std::string& pin);

}  // namespace softkey
