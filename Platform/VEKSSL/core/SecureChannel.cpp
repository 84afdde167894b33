/*
 * Runs the TLS client channel. Connect builds a Session step by step: a TCP connect bounded by a
 * deadline, a fresh client context, an SSL object over the SIGPIPE-free socket BIO, name or
 * address checks, and a non-blocking handshake. The socket then switches to blocking with send and
 * receive time-outs. Only a fully opened Session is stored in session_, so Send, Recv and the
 * certificate queries see either no session or a complete one. A fatal I/O error marks the session
 * broken, and Disconnect then skips the close_notify.
 */
#include "SecureChannel.h"

#include "Deadline.h"
#include "TcpConnect.h"
#include "VekErrorCodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace vekssl {
namespace {

constexpr std::chrono::milliseconds kConnectTime{10000};
constexpr std::chrono::milliseconds kHandshakeTime{10000};
constexpr time_t kTransferTimeSeconds = 20;
constexpr DWORD kNoPin = 0xFFFFFFFFFFFFFFFFUL;

// Each call starts and ends with an empty error queue of its thread, so one thread's
// leftovers never colour another call's result.
class ErrorQueueScope {
public:
    ErrorQueueScope() { ERR_clear_error(); }
    ~ErrorQueueScope() { ERR_clear_error(); }
};

// address is sized for IPv6, the larger form, so either inet_pton call may write into it.
bool isIpLiteral(const std::string& name) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Blocking again, with the send and receive time-outs of an established session.
bool setTransferMode(int fd) {
    // Clearing O_NONBLOCK lets SSL_write and SSL_read block. The 20 s SO_SNDTIMEO and SO_RCVTIMEO
    // then turn a stalled peer into a WANT_READ or WANT_WRITE result, which ioFailure maps to
    // kTimedOut.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    const timeval limit{kTransferTimeSeconds, 0};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0;
}

DWORD handshakeFailure(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_SYSCALL:
            return errno ? static_cast<DWORD>(errno) : VekError::kSecureChannelFailed;
        default:
            // Only a chain that stopped on an expired certificate gets its own code; every other
            // TLS failure is kSecureChannelFailed.
            return SSL_get_verify_result(ssl) == X509_V_ERR_CERT_HAS_EXPIRED ? VekError::kServerCertExpired
                                                                             : VekError::kSecureChannelFailed;
    }
}

DWORD handshakeBefore(SSL* ssl, int fd, const Deadline& deadline) {
    for (;;) {
        // Cleared before each attempt so a value left by an earlier call is never reported as this
        // handshake's failure.
        errno = 0;
        const int result = SSL_connect(ssl);
        if (result == 1) return 0;
        const int reason = SSL_get_error(ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) return handshakeFailure(ssl, result);
        // The socket is still non-blocking from connectBefore, so each want-read or want-write
        // waits for the matching poll event, up to the 10 s deadline.
        if (!deadline.waitFor(fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
            return errno ? static_cast<DWORD>(errno) : VekError::kTimedOut;
    }
}

}  // namespace

SecureChannel::~SecureChannel() { Disconnect(); }

void SecureChannel::Destroy() { delete this; }

ULONG SecureChannel::AddRef() { return ++refs_; }

ULONG SecureChannel::Release() {
    const ULONG left = --refs_;
    // left comes from the atomic decrement, not from refs_, because the object may already be
    // deleted.
    if (left == 0) delete this;
    return left;
}

bool SecureChannel::verifyServerNameOf(SSL* ssl, ULONG address) const {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Without a server name, the certificate must carry the connected address as an IP entry,
    // given as its four bytes in network order. An IP literal name sends no SNI.
    if (serverName_.empty()) return X509_VERIFY_PARAM_set1_ip(param, reinterpret_cast<unsigned char*>(&address), 4);
    if (isIpLiteral(serverName_)) return X509_VERIFY_PARAM_set1_ip_asc(param, serverName_.c_str());
    // Rejects wildcards that cover only part of a label, such as "w*.example.com".
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, serverName_.c_str()) == 1 && SSL_set1_host(ssl, serverName_.c_str()) == 1;
}

DWORD SecureChannel::openSession(ULONG address, USHORT port, Session* session) const {
    // Each failure returns at once, and Connect's unique_ptr frees whatever the Session already
    // holds.
    if (DWORD failure = connectBefore(address, port, Deadline(kConnectTime), &session->socket)) return failure;
    session->ctx = newClientContext();
    session->bioMethod = newNoSignalSocketMethod();
    if (!session->ctx || !session->bioMethod) return VekError::kSecureChannelFailed;
    session->ssl.reset(SSL_new(session->ctx.get()));
    if (!session->ssl) return VekError::kSecureChannelFailed;
    BIO* bio = BIO_new(session->bioMethod.get());
    if (!bio) return VekError::kSecureChannelFailed;
    // BIO_NOCLOSE leaves closing to session->socket. The one BIO serves both directions, and the
    // SSL object frees it.
    BIO_set_fd(bio, session->socket.Get(), BIO_NOCLOSE);
    SSL_set_bio(session->ssl.get(), bio, bio);
    if (!verifyServerNameOf(session->ssl.get(), address)) return VekError::kSecureChannelFailed;
    if (DWORD failure = handshakeBefore(session->ssl.get(), session->socket.Get(), Deadline(kHandshakeTime))) {
        session->broken = true;
        return failure;
    }
    return setTransferMode(session->socket.Get()) ? 0 : static_cast<DWORD>(errno);
}

DWORD SecureChannel::Connect(ULONG ulIPV4, USHORT usPort) {
    ErrorQueueScope errors;
    // An earlier session is closed first, so a failed Connect leaves the object unconnected rather
    // than on its old session.
    Disconnect();
    if (ulIPV4 == 0 || usPort == 0) return VekError::kSocketBadAddress;
    try {
        auto session = std::make_unique<Session>();
        if (DWORD failure = openSession(ulIPV4, usPort, session.get())) return failure;
        session_ = std::move(session);
        return 0;
    } catch (...) {
        return VekError::kOutOfMemory;
    }
}

DWORD SecureChannel::Disconnect() {
    ErrorQueueScope errors;
    if (session_ && !session_->broken) SSL_shutdown(session_->ssl.get());
    session_.reset();
    return 0;
}

DWORD SecureChannel::ioFailure(int result) {
    const int reason = SSL_get_error(session_->ssl.get(), result);
    // Captured at once, before later calls can change it.
    const int systemError = errno;
    session_->broken = true;
    switch (reason) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:  // the socket's send or receive time-out
            return VekError::kTimedOut;
        case SSL_ERROR_SYSCALL:
            return systemError ? static_cast<DWORD>(systemError) : VekError::kSecureChannelFailed;
        default:
            return VekError::kSecureChannelFailed;
    }
}

DWORD SecureChannel::Send(const char* buf, int len, int flags) {
    ErrorQueueScope errors;
    if (!session_) return VekError::kSocketNotConnected;
    if (len < 0 || (len > 0 && !buf)) return VekError::kInvalidParameter;
    if (len == 0) return 0;
    // Cleared so that an SSL_ERROR_SYSCALL with no system error maps to kSecureChannelFailed, not
    // to a stale code.
    errno = 0;
    // Without partial writes SSL_write returns only when everything went out.
    const int sent = SSL_write(session_->ssl.get(), buf, len);
    return sent == len ? 0 : ioFailure(sent);
}

DWORD SecureChannel::Recv(char* buf, int& len, int flags) {
    ErrorQueueScope errors;
    if (!session_) return VekError::kSocketNotConnected;
    // len is in-out: the buffer size goes in, the number of bytes read comes out.
    if (len <= 0 || !buf) return VekError::kInvalidParameter;
    errno = 0;
    const int received = SSL_read(session_->ssl.get(), buf, len);
    if (received > 0) {
        len = received;
        return 0;
    }
    len = 0;
    // A close_notify from the peer returns success with len 0. The session is not marked broken,
    // so Disconnect still answers with its own close_notify.
    if (SSL_get_error(session_->ssl.get(), received) == SSL_ERROR_ZERO_RETURN) return 0;
    return ioFailure(received);
}

DWORD SecureChannel::GetSSLType(SSL_TYPE& type) {
    type = Unidirectional;
    return 0;
}

DWORD SecureChannel::GetCert(IBuffer* buf) {
    ErrorQueueScope errors;
    if (!buf) return VekError::kInvalidParameter;
    X509* cert = session_ ? SSL_get0_peer_certificate(session_->ssl.get()) : nullptr;
    if (!cert) return VekError::kSocketNotConnected;
    unsigned char* der = nullptr;
    // With *der null, i2d_X509 allocates the DER buffer; it is released after SetBuffer returns.
    const int size = i2d_X509(cert, &der);
    if (size <= 0) return VekError::kSecureChannelFailed;
    const bool stored = buf->SetBuffer(der, static_cast<DWORD>(size)) != nullptr;
    OPENSSL_free(der);
    return stored ? 0 : VekError::kOutOfMemory;
}

LPCSTR SecureChannel::GetCertALG() {
    X509* cert = session_ ? SSL_get0_peer_certificate(session_->ssl.get()) : nullptr;
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key) return nullptr;
    // Only RSA and EC keys get a name; any other key type returns null, just as a missing
    // certificate does.
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return "RSA";
        case EVP_PKEY_EC:
            return "EC";
        default:
            return nullptr;
    }
}

DWORD SecureChannel::SetPin(const char* pin) { return kNoPin; }

}  // namespace vekssl
