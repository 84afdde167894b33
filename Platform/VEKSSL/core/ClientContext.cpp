#include "ClientContext.h"

#include "VekPaths.h"

#include <sys/stat.h>

namespace vekssl {

SslCtxPtr newClientContext() {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return nullptr;
    if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // A peer that closes without close_notify ends the data like one that sends it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    const char* caFile = VekPaths::SslCaFile();
    struct stat info {};
    const bool loaded = stat(caFile, &info) == 0 ? SSL_CTX_load_verify_locations(ctx.get(), caFile, nullptr) == 1
                                                 : SSL_CTX_set_default_verify_paths(ctx.get()) == 1;
    return loaded ? std::move(ctx) : nullptr;
}

}  // namespace vekssl
