#include "HostExchange.h"

#include "LoopbackSockets.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace vektest {

namespace {

// The connection of one exchange, plain or TLS.
class ClientConnection {
public:
    ClientConnection(int fd, const std::string& caFile) : fd_(fd) {
        if (fd_.Get() < 0 || caFile.empty()) return;
        tlsFailed_ = true;
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1) return;
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        ssl_.reset(SSL_new(ctx_.get()));
        if (!ssl_) return;
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
        SSL_set_fd(ssl_.get(), fd_.Get());
        if (SSL_connect(ssl_.get()) != 1) return;
        tlsFailed_ = false;
    }
    bool usable() const { return fd_.Valid() && !tlsFailed_; }
    bool send(const std::string& bytes) {
        if (ssl_) return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
        return ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    int receive(char* buf, int size) {
        if (ssl_) return SSL_read(ssl_.get(), buf, size);
        return static_cast<int>(recv(fd_.Get(), buf, static_cast<size_t>(size), 0));
    }

private:
    struct CtxFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    UniqueFd fd_;
    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;  // released before the socket closes
    bool tlsFailed_ = false;
};

}  // namespace

bool runHostExchange(const HostExchange& exchange, std::string& received) {
    const int fd = connectTo("127.0.0.1", exchange.port);
    if (fd >= 0 && exchange.timeout.count() > 0) {
        const timeval limit{static_cast<time_t>(exchange.timeout.count() / 1000),
                            static_cast<suseconds_t>(exchange.timeout.count() % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ClientConnection connection(fd, exchange.caFile);
    if (!connection.usable()) return false;
    for (size_t i = 0; i < exchange.segments.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(exchange.gap);
        if (!connection.send(exchange.segments[i])) break;
    }
    char buf[4096];
    int n;
    while ((!exchange.untilFramed || !wholeFraming(received)) && (n = connection.receive(buf, sizeof buf)) > 0)
        received.append(buf, static_cast<size_t>(n));
    return true;
}

bool wholeFraming(const std::string& reply) {
    const size_t blank = reply.find("\n\n");
    const size_t field = reply.find("\nContent-Length:");
    if (blank == std::string::npos || field == std::string::npos || field > blank) return false;
    return reply.size() >= blank + 2 + std::strtoul(reply.c_str() + field + 16, nullptr, 10);
}

}  // namespace vektest
