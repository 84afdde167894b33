// A socket BIO method whose writes use MSG_NOSIGNAL, so writing to a connection the
// peer has reset fails with EPIPE instead of raising SIGPIPE in the calling process.
// Reads and controls are the plain socket BIO's. Each session owns its method.
#pragma once

#include <openssl/bio.h>

#include <memory>

namespace vekssl {

struct BioMethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
using BioMethodPtr = std::unique_ptr<BIO_METHOD, BioMethodFree>;

// NULL when OpenSSL cannot allocate the method.
BioMethodPtr newNoSignalSocketMethod();

}  // namespace vekssl
