/*
 * Holds one process-wide TLS server context, built from the on-disk identity, and gives each
 * accepted connection its own counted reference to it. InitLocalTlsServer loads the identity,
 * builds the context, and installs it under gServerLock together with the certificate path and
 * fingerprint. LocalTlsCertificate copies that certificate information out. https_new relies on an
 * earlier successful InitLocalTlsServer; without one it closes the socket and returns null.
 */
#include "LocalTls.h"
#include "TlsIdentity.h"
#include "TlsObjects.h"

#include "PosixKit/Secret.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

std::mutex gServerLock;
// State below is protected by gServerLock.
UniqueSslCtx gServerContext;
LocalTlsCertificateInfo gCertificate;

// Overwrites a wide string's characters (a password) before it goes.
void WipeString(CString& text) { PosixKit::Wipe(text.GetBuffer(), text.GetLength() * sizeof(TCHAR)); }

}  // namespace

bool InitLocalTlsServer(const std::string& dir, std::string* error) {
    // Ignoring SIGPIPE makes a write to a peer that has gone away fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    TlsIdentity identity;
    if (!identity.Load(dir, error)) return false;
    CString cert(identity.P12Base64().c_str());
    CString password(identity.Password().CStr());
    SSL_CTX* context = nullptr;
    const long built = https_new_ctx(&context, cert, password);
    // The wide password copy is wiped as soon as the context exists, whether or not building it
    // succeeded.
    WipeString(password);
    if (built != 0 || context == nullptr) {
        std::printf("create SSL_CTX error ...\n");
        *error = "the TLS server context cannot be built from the identity in " + dir;
        return false;
    }
    std::lock_guard<std::mutex> lock(gServerLock);
    // reset drops this table's reference to any earlier context; a connection that took its own
    // reference in https_new keeps that context alive.
    gServerContext.reset(context);
    gCertificate = {identity.CertificatePath(), identity.Sha256Fingerprint()};
    return true;
}

LocalTlsCertificateInfo LocalTlsCertificate() {
    std::lock_guard<std::mutex> lock(gServerLock);
    return gCertificate;
}

SSL* https_new(int socketClient, SSL_CTX** ctx) {
    SSL_CTX* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(gServerLock);
        context = gServerContext.get();
        // The reference is taken inside the lock, so a concurrent InitLocalTlsServer cannot free
        // the context between reading it and using it.
        if (context != nullptr) SSL_CTX_up_ref(context);
    }
    if (context == nullptr) {
        std::printf("Initialize SSL_CTX error ...\n");
        close(socketClient);
        return nullptr;
    }
    SSL* ssl = AcceptLocalTls(socketClient, context);
    if (ssl != nullptr) *ctx = context;
    return ssl;
}
