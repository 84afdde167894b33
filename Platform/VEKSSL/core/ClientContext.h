// The TLS client settings every session uses: TLS 1.2 or later, the peer's chain
// verified, and trust taken from the file VekPaths::SslCaFile() names while it exists
// (then it alone), else from the system store.
#pragma once

#include <openssl/ssl.h>

#include <memory>

namespace vekssl {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// NULL when the context cannot be made or the trusted certificates cannot be read.
SslCtxPtr newClientContext();

}  // namespace vekssl
