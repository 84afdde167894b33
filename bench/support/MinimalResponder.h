// The floor a host round trip is measured against: a loopback server that accepts, reads
// one request (its header block and the body its Content-Length announces), writes a
// fixed body in a 200 framing and closes, one connection after the other on a thread of
// its own. Over TLS when it is given a server context: a blocking handshake, the reply,
// close_notify. Or a server that does one piece of work per request and nothing more: the
// body it answers is made for each request.
#pragma once

#include "LoopbackSockets.h"

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vekbench {

class MinimalResponder {
public:
    // Answers every request with `body`; over TLS with `tls` (it takes a reference of its
    // own), plain HTTP when that is NULL.
    explicit MinimalResponder(const std::string& body, SSL_CTX* tls = nullptr);
    // Answers every request over plain HTTP with what `makeBody` returns for it, called on
    // the responder's thread.
    explicit MinimalResponder(std::function<std::string()> makeBody);
    ~MinimalResponder();
    MinimalResponder(const MinimalResponder&) = delete;
    MinimalResponder& operator=(const MinimalResponder&) = delete;

    // 0 when it could not listen.
    uint16_t port() const { return port_; }

private:
    void listen();
    void serve();
    void answer(int fd);

    struct ContextFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    const std::string reply_;
    const std::function<std::string()> makeBody_;
    std::unique_ptr<SSL_CTX, ContextFree> tls_;
    vektest::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vekbench
