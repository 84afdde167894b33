/*
 * Serves a loopback TCP port. start binds, then spawns the acceptor thread, which waits in
 * waitReadable and starts one serve thread per connection. stop raises the shared StopSignal,
 * which ends every waitReadable. It joins the acceptor before it takes the connection list, so no
 * thread can be added after the swap. The listening socket closes last.
 */
#include "TokenService.h"

#include "PosixKit/WholeFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace vekservices {
namespace {

// Only the first recv of each connection forms the request, up to 64 KiB; anything sent after it
// is not part of the request.
constexpr size_t kReadSize = 64 * 1024;

}  // namespace

TokenService::TokenService(TokenServiceOptions options, RequestObserver observer)
    : options_(std::move(options)), observer_(std::move(observer)) {}

// stop also works when start failed or never ran: no thread is joinable and listenFd_ is -1.
TokenService::~TokenService() { stop(); }

bool TokenService::start(std::string& error) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again while an earlier socket on it is still in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    socklen_t size = sizeof addr;
    // A failed socket() is caught here, after setsockopt has run on -1. getsockname learns the
    // real port when port 0 was asked for.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 128) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        // The message names the requested port, so a failure with port 0 reports 0.
        error = "127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only after listenFd_ and port_ are set.
    acceptor_ = std::thread(&TokenService::acceptLoop, this);
    return true;
}

void TokenService::stop() {
    stop_.raise();
    // Joined first so acceptLoop can no longer push to connections_.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(lock_);
        connections.swap(connections_);
    }
    // Joined outside lock_; each thread ends once its waitReadable sees the stop.
    for (std::thread& t : connections) t.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

void TokenService::acceptLoop() {
    while (waitReadable(listenFd_, stop_)) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(lock_);
        connections_.emplace_back(&TokenService::serve, this, fd);
    }
}

void TokenService::serve(int fd) {
    std::string request(kReadSize, '\0');
    ssize_t n = -1;
    // If stop is raised before any data arrives, n stays -1 and the socket is just closed.
    if (waitReadable(fd, stop_)) n = recv(fd, &request[0], request.size(), 0);
    if (n > 0) {
        request.resize(static_cast<size_t>(n));
        observer_(request);
        if (options_.answer == TokenServiceOptions::Answer::reply)
            PosixKit::SendAll(fd, options_.reply.data(), options_.reply.size());
        // Held until the client closes; what it sends later is not a request.
        if (options_.answer != TokenServiceOptions::Answer::close) {
            char drain[256];
            // Reads until the peer closes (recv returns 0), recv fails, or stop is raised.
            while (waitReadable(fd, stop_) && recv(fd, drain, sizeof drain, 0) > 0) {
            }
        }
    }
    close(fd);
}

}  // namespace vekservices
