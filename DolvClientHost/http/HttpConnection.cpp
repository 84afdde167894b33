/*
 * Carries bytes over an accepted connection, straight on the socket or through its TLS session,
 * and retries a call only when a signal interrupted it. Read and Write clear errno, and for TLS
 * the error queue, before each call and return any other result as it is. WriteAllTo drives any
 * HttpConnection's Write until all bytes are taken.
 */
#include "HttpConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// True when a TLS call that returned `result` was only interrupted by a signal.
bool InterruptedTlsCall(SSL* ssl, int result) {
    // The callers set errno to 0 just before the call, so an EINTR seen here comes from this call
    // alone.
    const bool interrupted = errno == EINTR;
    const int error = SSL_get_error(ssl, result);
    return interrupted && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_SYSCALL);
}

}  // namespace

int AcceptedConnection::Read(char* buffer, int size) {
    for (;;) {
        // Reset on every pass so that an EINTR left by an earlier call is not taken for an
        // interruption of this one.
        errno = 0;
        if (!ssl_) {
            const ssize_t received = recv(socketfd_, buffer, static_cast<size_t>(size), 0);
            if (received < 0 && errno == EINTR) continue;
            return static_cast<int>(received);
        }
        // With an empty queue, SSL_get_error judges this call only.
        ERR_clear_error();
        const int received = SSL_read(ssl_, buffer, size);
        if (received <= 0 && InterruptedTlsCall(ssl_, received)) continue;
        // A failure's entries are dropped so that none are left for the thread's next TLS call.
        if (received <= 0) ERR_clear_error();
        return received;
    }
}

int AcceptedConnection::Write(const char* data, int size) {
    for (;;) {
        errno = 0;
        if (!ssl_) {
            const ssize_t sent = send(socketfd_, data, static_cast<size_t>(size), sendFlags_);
            if (sent < 0 && errno == EINTR) continue;
            return static_cast<int>(sent);
        }
        ERR_clear_error();
        const int sent = SSL_write(ssl_, data, size);
        if (sent <= 0 && InterruptedTlsCall(ssl_, sent)) continue;
        if (sent <= 0) ERR_clear_error();
        return sent;
    }
}

bool WriteAllTo(HttpConnection& connection, const char* data, size_t size) {
    while (size > 0) {
        // Each piece is at most INT_MAX bytes because Write takes an int; a partial count just
        // moves the cursor on.
        const int sent = connection.Write(data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}
