/*
 * Runs the server TLS handshake on an accepted socket within 3 s, and releases a session when its
 * connection is done. AcceptLocalTls makes the socket non-blocking and restores its flags after
 * the handshake. HandshakeBefore alternates SSL_accept with a poll in the direction OpenSSL waits
 * on. On success the context reference passes to the session, and ReleaseTlsSession drops both.
 */
#include "LocalTls.h"
#include "TlsObjects.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::chrono::seconds kHandshakeDeadline(3);

// Drives SSL_accept on the non-blocking socket until it ends or the deadline passes.
bool HandshakeBefore(SSL* ssl, int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const int result = SSL_accept(ssl);
        if (result == 1) return true;
        short events;
        switch (SSL_get_error(ssl, result)) {
            case SSL_ERROR_WANT_READ:
                events = POLLIN;
                break;
            case SSL_ERROR_WANT_WRITE:
                events = POLLOUT;
                break;
            default:
                return false;
        }
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is recomputed after each wake-up, so a poll that timed out comes back
            // here and ends the handshake.
            if (left.count() <= 0) return false;
            pollfd watched{socket, events, 0};
            // left is rounded down to whole milliseconds, and the extra millisecond makes a
            // timed-out poll wake at or after the deadline.
            const int ready = poll(&watched, 1, static_cast<int>(left.count()) + 1);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return false;
        }
    }
}

}  // namespace

SSL* AcceptLocalTls(int socketClient, SSL_CTX* ctx) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeDeadline;
    UniqueSslCtx reference(ctx);
    UniqueSsl ssl(SSL_new(ctx));
    if (!ssl) {
        std::printf("SSL_new failed\n");
        close(socketClient);
        return nullptr;
    }
    const int flags = fcntl(socketClient, F_GETFL);
    bool accepted = false;
    // If the flags cannot be read or set, the handshake is never tried and the connection fails.
    if (flags >= 0 && fcntl(socketClient, F_SETFL, flags | O_NONBLOCK) == 0) {
        ERR_clear_error();
        accepted = SSL_set_fd(ssl.get(), socketClient) == 1 && HandshakeBefore(ssl.get(), socketClient, deadline);
        fcntl(socketClient, F_SETFL, flags);
    }
    if (!accepted) {
        std::printf("SSL_accept error\n");
        ERR_clear_error();  // nothing of this connection is left for the thread's next call
        // The session is freed before the socket is closed. The context reference goes when
        // `reference` leaves scope.
        ssl.reset();
        close(socketClient);
        return nullptr;
    }
    reference.release();  // now the session's, dropped by ReleaseTlsSession
    return ssl.release();
}

void ReleaseTlsSession(SSL* ssl, TlsSessionEnd end) {
    if (ssl == nullptr) return;
    // Read before SSL_free, after which the session no longer holds it.
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (end == TlsSessionEnd::kCloseNotify) SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
}
