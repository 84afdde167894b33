// A private key kept between signatures: its parameters as OpenSSL exports them, in a
// block of locked pages that core dumps leave out and forked children read as zeros.
// Each use makes a short-lived key object from them, which its user frees (OpenSSL
// clears the private numbers then). The object is not kept: its Montgomery values
// hold copies of the primes in ordinary heap, and without them OpenSSL takes a path
// that doubles the cost of an RSA signature.
//
// What is kept beside the parameters is public: the public key, and for a two-prime
// RSA key its blinding values (a random r^e and r^-1 modulo n, which say nothing of
// the private key). Setting up blinding, a constant-time inverse, costs more than the
// signature itself, so a kept RSA key sets it up once and renews it as OpenSSL does.
// Thread-safe: the blinding values are taken under a lock, nothing else changes.
#pragma once

#include "Ossl.h"
#include "PosixKit/LockedBytes.h"

#include <openssl/bn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace softkey {

class KeptKey {
public:
    // `key` kept; null when it cannot be exported or no locked memory is to be had.
    static std::shared_ptr<const KeptKey> keep(EVP_PKEY* key);

    // A new key object with the kept parameters; null when OpenSSL refuses them.
    PKeyPtr open() const;

    // The public half, for checks against a certificate.
    EVP_PKEY* publicKey() const { return publicKey_.get(); }

    // True for a two-prime RSA key, which signs with signRsa.
    bool signsWithBlinding() const { return blinding_ != nullptr; }

    // The RSA PKCS#1 v1.5 signature (type-1 padding) of `digestInfo`; false when it
    // cannot be made or signsWithBlinding() is false.
    bool signRsa(const Bytes& digestInfo, Bytes& signature) const;

    // Where the parameters lie (for tests that look for them in memory).
    const PosixKit::LockedBytes& bytes() const { return *bytes_; }

private:
    struct Parameter {
        std::string name;
        unsigned int type = 0;
        size_t offset = 0;  // into bytes_
        size_t size = 0;    // as exported; a text has its terminator after these bytes
    };

    struct RsaFree {
        void operator()(RSA* rsa) const;
    };
    using RsaPtr = std::unique_ptr<RSA, RsaFree>;

    PKeyPtr fromParameters(int selection) const;
    // A new two-prime RSA object with the kept numbers and OpenSSL's blinding off;
    // null when a number is missing.
    RsaPtr privateRsa() const;
    const Parameter* find(const char* name) const;
    // The kept integer `name` as a new number, in OpenSSL's secure heap when `secret`
    // and the process has one; null when it is not kept.
    BIGNUM* number(const char* name, bool secret) const;
    bool setUpBlinding();

    std::string typeName_;
    std::vector<Parameter> parameters_;
    std::unique_ptr<PosixKit::LockedBytes> bytes_;
    PKeyPtr publicKey_;

    std::unique_ptr<BN_MONT_CTX, OsslDeleter<BN_MONT_CTX, BN_MONT_CTX_free>> modulusMont_;  // used by blinding_
    mutable std::mutex blindingMutex_;                                                      // guards blinding_
    std::unique_ptr<BN_BLINDING, OsslDeleter<BN_BLINDING, BN_BLINDING_free>> blinding_;
};

}  // namespace softkey
