/*
 * Builds a TLS server context from an identity given as base64 PKCS#12 text. OpenSSL is set up
 * once per process. The context is then configured and loaded with the parsed certificate and key.
 * The caller gets it only after every step has succeeded, and each failure goes through Fail.
 */
#include "LocalTls.h"
#include "TlsObjects.h"

#include <openssl/err.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

void InitOpenSslOnce() {
    static std::once_flag once;
    std::call_once(once,
                   [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

// Clearing the queue keeps this failure's entries away from the thread's next OpenSSL call.
long Fail(const char* message) {
    std::printf("%s\n", message);
    ERR_clear_error();
    return -1;
}

}  // namespace

long https_new_ctx(SSL_CTX** ctx, CString& m_strlocalSrvCert, CString& m_strlocalSrvPwd) {
    InitOpenSslOnce();
    const SSL_METHOD* method = TLS_server_method();
    if (method == nullptr) return Fail("SSLv23_server_method failed");
    // The context stays with its owner until the end, so each early Fail drops it rather than
    // handing it out.
    UniqueSslCtx context(SSL_CTX_new(method));
    if (!context) return Fail("SSL_CTX_new failed");
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        return Fail("SSL_CTX_set_min_proto_version failed");
    }
    const int32_t sessionIdContext = 1;  // 01 00 00 00 on these little-endian machines
    SSL_CTX_set_session_id_context(context.get(), reinterpret_cast<const unsigned char*>(&sessionIdContext),
                                   sizeof sessionIdContext);
    // A request may carry a PIN: its plaintext does not stay behind in the session's buffers.
    SSL_CTX_set_options(context.get(), SSL_OP_CLEANSE_PLAINTEXT);

    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    CString message;
    if (ParseCert(m_strlocalSrvCert, m_strlocalSrvPwd, &cert, &key, message) != 0) return Fail("ParseCert failed");
    // The context takes its own references; ours go with these owners.
    const UniqueX509 ownedCert(cert);
    const UniqueEvpPkey ownedKey(key);
    if (SSL_CTX_use_certificate(context.get(), cert) != 1) return Fail("SSL_CTX_use_certificate failed");
    if (SSL_CTX_use_PrivateKey(context.get(), key) != 1) return Fail("SSL_CTX_use_PrivateKey failed");
    // Refuses a key that does not belong to the certificate.
    if (SSL_CTX_check_private_key(context.get()) <= 0) return Fail("SSL_CTX_check_private_key failed");
    // No certificate is asked of the client.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    *ctx = context.release();
    return 0;
}
