// A private key kept between signatures: its parameters as OpenSSL exports them, in a
// block of locked pages that core dumps leave out and forked children read as zeros.
// Each use makes a short-lived key object from them, which its user frees (OpenSSL
// clears the private numbers then). Making the object is cheap; its first signature
// also sets up its blinding and Montgomery values, about the cost of the signature
// again. The object is not kept to spare that: those values include copies of the
// primes in ordinary heap. Immutable once made: any thread may open it.
#pragma once

#include "Ossl.h"
#include "PosixKit/LockedBytes.h"

#include <memory>
#include <string>
#include <vector>

namespace softkey {

class KeptKey {
public:
    // `key` kept; null when it cannot be exported or no locked memory is to be had.
    static std::shared_ptr<const KeptKey> keep(EVP_PKEY* key);

    // A new key object with the kept parameters; null when OpenSSL refuses them.
    PKeyPtr open() const;

    // Where the parameters lie (for tests that look for them in memory).
    const PosixKit::LockedBytes& bytes() const { return *bytes_; }

private:
    struct Parameter {
        std::string name;
        unsigned int type = 0;
        size_t offset = 0;  // into bytes_
        size_t size = 0;    // as exported; a text has its terminator after these bytes
    };

    std::string typeName_;
    std::vector<Parameter> parameters_;
    std::unique_ptr<PosixKit::LockedBytes> bytes_;
};

}  // namespace softkey
