// A page's request as the connection benchmarks time it, against the host and the
// minimal responder alike: a new connection to 127.0.0.1 per request, over TLS the
// certificate verified for 127.0.0.1, one POST, the reply read until the server closes
// (over TLS answered with close_notify, so SIGPIPE must be ignored).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vekbench {

class RoundTripClient {
public:
    // Plain HTTP without `caFile`; TLS trusting only `caFile` with it. `resume`: each
    // connection offers the session of the one before, as a returning browser does;
    // otherwise every handshake is a full one.
    explicit RoundTripClient(const std::string& caFile = {}, bool resume = false);
    // False when the TLS context could not be set up.
    bool ready() const { return caFile_.empty() || ctx_ != nullptr; }

    // The body of the reply to a POST of `body` to `port` (what follows the blank line
    // of the framing); "" when the connection, the handshake or the write failed.
    std::string post(uint16_t port, const std::string& body);
    // Whether the last TLS connection resumed its session.
    bool lastReused() const { return lastReused_; }

private:
    template <typename T, void (*Free)(T*)>
    struct Deleter {
        void operator()(T* object) const { Free(object); }
    };
    std::string caFile_;
    bool resume_;
    std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>> ctx_;
    std::unique_ptr<SSL_SESSION, Deleter<SSL_SESSION, SSL_SESSION_free>> session_;
    bool lastReused_ = false;
};

// A POST of `body` with its Content-Length, as a page's fetch sends it.
std::string PostRequest(const std::string& body);

}  // namespace vekbench
