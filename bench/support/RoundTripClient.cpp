#include "RoundTripClient.h"

#include "LoopbackSockets.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace vekbench {

std::string PostRequest(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

RoundTripClient::RoundTripClient(const std::string& caFile, bool resume) : caFile_(caFile), resume_(resume) {
    // An empty caFile means plain HTTP: ctx_ stays null and ready() is true.
    if (caFile_.empty()) return;
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    // A context that cannot load the CA is dropped, so ready() turns false and every post returns
    // "".
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile_.c_str(), nullptr) != 1) {
        ctx_.reset();
        return;
    }
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // Sessions are kept here, by hand, only when asked to resume.
    SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_OFF);
}

std::string RoundTripClient::post(uint16_t port, const std::string& body) {
    const std::string request = PostRequest(body);
    vektest::UniqueFd fd(vektest::connectTo("127.0.0.1", port));
    if (!fd.Valid() || !ready()) return "";
    std::unique_ptr<SSL, Deleter<SSL, SSL_free>> ssl;
    if (ctx_) {
        ssl.reset(SSL_new(ctx_.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd.Get()) != 1) return "";
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
        if (resume_ && session_) SSL_set_session(ssl.get(), session_.get());
        if (SSL_connect(ssl.get()) != 1) {
            ERR_clear_error();
            return "";
        }
        // Only TLS connections update this; a plain post leaves the previous value.
        lastReused_ = SSL_session_reused(ssl.get()) == 1;
    }
    const bool sent =
        ssl ? SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())
            : send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    if (!sent) return "";
    std::string reply;
    char chunk[4096];
    // Reads until the server closes the connection (0) or an error occurs.
    for (int n; (n = ssl ? SSL_read(ssl.get(), chunk, sizeof chunk)
                         : static_cast<int>(recv(fd.Get(), chunk, sizeof chunk, 0))) > 0;)
        reply.append(chunk, static_cast<size_t>(n));
    if (ssl) {
        // Our own close_notify keeps the session resumable; the one read with the reply
        // carries the server's latest ticket.
        if (SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) SSL_shutdown(ssl.get());
        // Replaced after every connection, so the next one offers the latest session.
        if (resume_) session_.reset(SSL_get1_session(ssl.get()));
    }
    ERR_clear_error();
    const size_t blank = reply.find("\n\n");
    // Returns what follows the first "\n\n"; "" when the reply has none.
    return blank == std::string::npos ? "" : reply.substr(blank + 2);
}

}  // namespace vekbench
