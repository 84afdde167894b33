/*
 * Serves loopback HTTP, over TLS when given a context, one connection at a time on its own thread.
 * A constructor either frames a fixed reply once or keeps a body maker to call per request, then
 * listen binds an ephemeral port and starts serve. serve accepts a connection, bounds its blocking
 * with timeouts and hands it to answer, which reads until WholeRequest holds, writes and returns
 * for the close. The destructor raises stop_ and shuts the listener down so a blocked accept
 * returns before the join.
 */
#include "MinimalResponder.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace vekbench {
namespace {

// The byte stream of one connection, plain or through its TLS session.
struct Stream {
    int fd;
    SSL* ssl;
    int read(char* buffer, int size) const {
        return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(recv(fd, buffer, static_cast<size_t>(size), 0));
    }
    bool writeAll(const std::string& bytes) const {
        if (ssl) return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        // MSG_NOSIGNAL turns a vanished peer into a failed send instead of SIGPIPE.
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
};

// True once `request` holds its header block and the body its Content-Length announces.
bool WholeRequest(const std::string& request) {
    const size_t blank = request.find("\r\n\r\n");
    if (blank == std::string::npos) return false;
    const size_t field = request.find("Content-Length:");
    // Example: with "Content-Length: 5" before the blank line, strtoul reads past the 15-character
    // field name, skips the space and gets 5. A field found only after the blank line, or written
    // in another case, counts as 0.
    const size_t announced = field < blank ? std::strtoul(request.c_str() + field + 15, nullptr, 10) : 0;
    return request.size() >= blank + 4 + announced;
}

std::string Framed(const std::string& body) {
    return "HTTP/1.1 200 OK\nConnection: close\nContent-Length:" + std::to_string(body.size()) + "\n\n" + body;
}

}  // namespace

MinimalResponder::MinimalResponder(const std::string& body, SSL_CTX* tls) : reply_(Framed(body)) {
    // If up_ref fails, tls_ stays empty and the responder serves plain HTTP.
    if (tls != nullptr && SSL_CTX_up_ref(tls) == 1) tls_.reset(tls);
    listen();
}

MinimalResponder::MinimalResponder(std::function<std::string()> makeBody) : makeBody_(std::move(makeBody)) { listen(); }

void MinimalResponder::listen() {
    listener_.Reset(vektest::listenOn("127.0.0.1", 0));
    // Without a listener no thread starts and port_ stays 0.
    if (!listener_.Valid()) return;
    port_ = vektest::localPort(listener_.Get());
    thread_ = std::thread([this] { serve(); });
}

MinimalResponder::~MinimalResponder() {
    stop_ = true;
    if (listener_.Valid()) shutdown(listener_.Get(), SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
}

void MinimalResponder::serve() {
    while (!stop_) {
        const int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stops half-way holds the responder for 3 s at most.
        const timeval limit{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        answer(fd);
        close(fd);
    }
}

void MinimalResponder::answer(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
    if (tls_) {
        ssl.reset(SSL_new(tls_.get()));
        // A failed handshake leaves the connection unanswered.
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
    }
    const Stream stream{fd, ssl.get()};
    std::string request;
    char chunk[2048];
    while (!WholeRequest(request)) {
        const int n = stream.read(chunk, sizeof chunk);
        // A peer close, timeout or error stops the reading; the check below then refuses to answer
        // a partial request.
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
    }
    if (WholeRequest(request) && stream.writeAll(makeBody_ ? Framed(makeBody_()) : reply_) && ssl)
        SSL_shutdown(ssl.get());
    // Clears the error queue so a failure on this connection does not linger in the thread's queue
    // for the next one.
    ERR_clear_error();
}

}  // namespace vekbench
