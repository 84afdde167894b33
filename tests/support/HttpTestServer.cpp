/*
 * Runs a scripted HTTP server on one thread: the constructor builds the optional TLS context,
 * binds a loopback listener and starts serve, which accepts connections one at a time and passes
 * each to serveOne. serveOne reads a whole request, picks the script by path under mutex_, writes
 * its segments and ends the connection as the script says. A pipe is the stop signal: the
 * destructor closes its write end, which makes the read end readable for the poll in serve and in
 * pause alike, so every wait ends and the thread can be joined.
 */
#include "HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vektest {

// Absent for a plain server; every Peer's SSL object is made from this context.
struct HttpTestServer::Tls {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, SSL_CTX_free};
};

namespace {

// One accepted connection, plain or TLS, closed on destruction.
class Peer {
public:
    // The Peer owns fd from here on and closes it on destruction.
    Peer(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd_);
        }
    }
    ~Peer() {
        if (ssl_) SSL_free(ssl_);
        close(fd_);
    }
    // A plain peer has no handshake, so it counts as done.
    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
    int read(char* buf, int len) { return ssl_ ? SSL_read(ssl_, buf, len) : static_cast<int>(recv(fd_, buf, len, 0)); }
    bool write(const std::string& bytes) {
        if (bytes.empty()) return true;
        if (ssl_) return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // SHUT_WR ends only this side's stream; the descriptor itself closes in the destructor.
    void closeStream(bool notify) {
        if (ssl_ && notify) SSL_shutdown(ssl_);
        shutdown(fd_, SHUT_WR);
    }
    // A zero linger time makes the close in the destructor abort the connection with a reset
    // instead of a normal end.
    void reset() {
        const linger abortive{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// The request target's path: between the first blank and a "?" or blank.
std::string pathOf(const std::string& request) {
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? start : request.find_first_of("? \r\n", start + 1);
    // Example: "GET /a/b?x=1 HTTP/1.1" gives start 3 and end 8 (the "?"), so substr(4, 4) is
    // "/a/b"; a request with no blank gives an empty path.
    return end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
}

// The length of the whole request (head and a "Content-Length" body) once its head is
// complete; until then more than is held.
size_t requestLength(const std::string& request) {
    const size_t headEnd = request.find("\r\n\r\n");
    // One more than held keeps the read loop in serveOne going until the head is complete.
    if (headEnd == std::string::npos) return request.size() + 1;
    // Matched in any case, and taken only when it lies inside the head, so body text is never read
    // as a header; the 17 skips "\r\nContent-Length:".
    const char* length = strcasestr(request.c_str(), "\r\nContent-Length:");
    const size_t body =
        length && static_cast<size_t>(length - request.c_str()) < headEnd ? std::strtoul(length + 17, nullptr, 10) : 0;
    // Example: a head whose "\r\n\r\n" starts at index 40 with "Content-Length: 5" gives 40 + 4 +
    // 5 = 49 bytes.
    return headEnd + 4 + body;
}

}  // namespace

ResponseScript simpleResponse(const std::string& headers, const std::string& body, const std::string& status) {
    ResponseScript script;
    // Each header line in `headers` must carry its own CRLF; the added "\r\n" is the empty line
    // ending the head.
    script.segments.push_back({"HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body});
    return script;
}

HttpTestServer::HttpTestServer(ResponseScript script, const TestIdentity* tls, const std::vector<TestIdentity>& chain,
                               uint16_t port)
    : script_(std::move(script)) {
    if (tls) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
        // Throwing here happens before any socket or thread exists.
        if (!tls_->ctx || SSL_CTX_use_certificate(tls_->ctx.get(), tls->cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_->ctx.get(), tls->key.get()) != 1)
            throw std::runtime_error("test server: TLS identity refused");
        for (const TestIdentity& issuer : chain) SSL_CTX_add1_chain_cert(tls_->ctx.get(), issuer.cert.get());
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a fixed port be bound again while earlier connections to it wait out TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof(address);
    // getsockname reads back the port the kernel chose when `port` is 0.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("test server: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&HttpTestServer::serve, this);
}

HttpTestServer::~HttpTestServer() {
    // Closing the write end wakes serve or a pause in progress; the thread is joined before the
    // descriptors it polls are closed.
    close(stopPipe_[1]);
    thread_.join();
    close(stopPipe_[0]);
    close(listenFd_);
}

void HttpTestServer::route(const std::string& path, ResponseScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A path already routed has its script replaced, so each path is listed once.
    for (auto& entry : routes_)
        if (entry.first == path) {
            entry.second = std::move(script);
            return;
        }
    routes_.emplace_back(path, std::move(script));
}

ResponseScript HttpTestServer::scriptFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : routes_)
        if (entry.first == path) return entry.second;
    // Returned as a copy so the caller uses it without the lock while route may change the table.
    return script_;
}

std::string HttpTestServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t HttpTestServer::sent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sent_.find(path);
    return found == sent_.end() ? 0 : found->second;
}

bool HttpTestServer::pause(std::chrono::milliseconds span) const {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    // poll returns 0 on time-out (true) and 1 once the stop pipe is readable (false); an error
    // also gives false.
    return poll(&stop, 1, static_cast<int>(span.count())) == 0;
}

void HttpTestServer::serve() {
    // A write to a client that left raises SIGPIPE at this thread only; blocked here, it
    // never reaches the process, while the client side keeps the default.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A stop or a failed poll ends the thread, even when a connection is waiting too.
        if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // Served on this thread, so the next client waits in the listen backlog of 16 until this
        // connection is done.
        serveOne(fd);
    }
}

void HttpTestServer::serveOne(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Reads of a dead client and writes to one that stopped reading end within a bounded time.
    const timeval limit{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // Made before the silent check so a silent connection is still closed on return.
    Peer peer(fd, tls_ ? tls_->ctx.get() : nullptr);
    if (script_.silent) {
        pause(script_.silence);
        return;
    }
    if (!peer.handshake()) return;
    std::string request;
    char buf[4096];
    while (request.size() < requestLength(request)) {
        const int n = peer.read(buf, sizeof(buf));
        // A client close, an error or the 15 s read time-out ends the connection without a reply.
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
    }
    const std::string path = pathOf(request);
    // A copy, so a route call while the response plays does not change it.
    const ResponseScript script = scriptFor(path);
    for (const ResponseSegment& segment : script.segments) {
        // The server stopped: return, and the Peer's destructor closes the connection.
        if (!pause(segment.pauseBefore)) return;
        for (size_t i = 0; i < segment.repeat; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted before the write, so sent() never falls below what the client got.
                sent_[path] += segment.bytes.size();
            }
            if (!peer.write(segment.bytes)) return;
        }
    }
    switch (script.end) {
        case ResponseEnd::Close:
        case ResponseEnd::CloseWithoutNotify:
            peer.closeStream(script.end == ResponseEnd::Close);
            break;
        case ResponseEnd::Stall:
            // Holds the connection until the server stops, or for an hour.
            pause(std::chrono::hours(1));
            break;
        case ResponseEnd::Reset:
            // The reset itself happens when the Peer closes the socket on return.
            peer.reset();
            break;
    }
}

}  // namespace vektest
