#include "HostExchange.h"

#include "LoopbackSockets.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vektest {

namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
using UniqueCtx = std::unique_ptr<SSL_CTX, CtxFree>;

// The client context of a TLS exchange, made before any connect, so that loading the
// anchor takes nothing of the host's handshake deadline. It hears of every session the
// host issues (a TLS 1.3 ticket, or a TLS 1.2 session at the handshake's end): either
// shows that the host finished its side of the handshake.
UniqueCtx clientContext(const std::string& caFile) {
    UniqueCtx ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), [](SSL* ssl, SSL_SESSION*) {
        *static_cast<bool*>(SSL_get_app_data(ssl)) = true;
        return 0;  // the session itself is not kept
    });
    return ctx;
}

// One connection of an exchange, plain or TLS (with `tls`).
class ClientConnection {
public:
    ClientConnection(const HostExchange& exchange, SSL_CTX* tls) : fd_(connectTo("127.0.0.1", exchange.port)) {
        if (!fd_.Valid()) return;
        if (exchange.timeout.count() > 0) {
            const timeval limit{static_cast<time_t>(exchange.timeout.count() / 1000),
                                static_cast<suseconds_t>(exchange.timeout.count() % 1000 * 1000)};
            setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        if (!tls) {
            usable_ = true;
            return;
        }
        ssl_.reset(SSL_new(tls));
        if (!ssl_) return;
        SSL_set_app_data(ssl_.get(), &sessionIssued_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
        SSL_set_fd(ssl_.get(), fd_.Get());
        ERR_clear_error();
        const int result = SSL_connect(ssl_.get());
        usable_ = result == 1;
        if (!usable_) noteFailure(result);
    }
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    bool usable() const { return usable_; }
    bool send(const std::string& bytes) {
        if (!ssl_)
            return ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) noteFailure(n);
        return n > 0;
    }
    int receive(char* buf, int size) {
        if (!ssl_) return static_cast<int>(recv(fd_.Get(), buf, static_cast<size_t>(size), 0));
        const int n = SSL_read(ssl_.get(), buf, size);
        if (n <= 0) noteFailure(n);
        return n;
    }
    // True when the host closed this TLS connection before it finished its side of the
    // handshake: it issued no session, and so sent nothing after it either.
    bool closedInHandshake() const { return ssl_ && hostClosed_ && !sessionIssued_; }

private:
    // Notes whether the failed call met the host's close (the end of the stream or a
    // reset), not this side's time-out or a refusal of the host's certificate.
    void noteFailure(int result) {
        const int error = SSL_get_error(ssl_.get(), result);
        hostClosed_ =
            hostClosed_ || error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ||
            (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
        ERR_clear_error();
    }

    UniqueFd fd_;
    std::unique_ptr<SSL, SslFree> ssl_;  // released before the socket closes
    bool usable_ = false;
    bool sessionIssued_ = false;
    bool hostClosed_ = false;
};

// OpenSSL writes an alert when a TLS stream ends unexpectedly, and a write to a
// connection the host has reset raises SIGPIPE at the writing thread: held blocked for
// the exchange and taken off before the thread's mask is restored, the signal leaves
// a failed write instead of an ended client.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~PipeSignalHeld() {
        if (!sigismember(&before_, SIGPIPE)) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t before_;
};

// Sends the segments and takes what comes back.
void converse(ClientConnection& connection, const HostExchange& exchange, std::string& received) {
    for (size_t i = 0; i < exchange.segments.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(exchange.gap);
        if (!connection.send(exchange.segments[i])) break;
    }
    char buf[4096];
    int n;
    while ((!exchange.untilFramed || !wholeFraming(received)) && (n = connection.receive(buf, sizeof buf)) > 0)
        received.append(buf, static_cast<size_t>(n));
}

}  // namespace

bool runHostExchange(const HostExchange& exchange, std::string& received) {
    const PipeSignalHeld held;
    UniqueCtx tls;
    if (!exchange.caFile.empty() && !(tls = clientContext(exchange.caFile))) return false;
    for (int made = 1;; ++made) {
        const auto connecting = Clock::now();
        ClientConnection connection(exchange, tls.get());
        if (connection.usable()) converse(connection, exchange, received);
        const bool dropped =
            connection.closedInHandshake() && received.empty() && Clock::now() - connecting >= kHostHandshakeDeadline;
        if (!dropped || made >= exchange.connections) return connection.usable();
    }
}

bool wholeFraming(const std::string& reply) {
    const size_t blank = reply.find("\n\n");
    const size_t field = reply.find("\nContent-Length:");
    if (blank == std::string::npos || field == std::string::npos || field > blank) return false;
    return reply.size() >= blank + 2 + std::strtoul(reply.c_str() + field + 16, nullptr, 10);
}

}  // namespace vektest
