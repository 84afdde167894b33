// The release signature of a downloaded package: a DER signature over the package's
// SHA-256 (as "openssl dgst -sha256 -sign" writes it) made with the release key, checked
// against the public key installed with the system.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

struct PublicKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using UpdateSigningKey = std::unique_ptr<EVP_PKEY, PublicKeyFree>;

// The PEM public key at `path` when it is fit to sign updates: EC P-256 or RSA of at
// least 3072 bits, in a regular file (no link) owned by root or by us that neither group
// nor others may write. Empty otherwise.
UpdateSigningKey LoadUpdateSigningKey(const std::string& path);

// `signatureFile` (at most 4 KiB) is `key`'s signature of `packageFile`. Each file is read
// through one descriptor, opened without following a link and only when regular.
bool VerifyPackageSignature(EVP_PKEY* key, const std::string& packageFile, const std::string& signatureFile);
