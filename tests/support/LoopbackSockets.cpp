/*
 * Creates TCP sockets from numeric IPv4 or IPv6 address text. parseAddress fills a
 * sockaddr_storage for whichever family the text parses as, and boundSocket and connectTo build on
 * it. Each of those two holds its descriptor in a UniqueFd, so an early return closes it and only
 * success hands it out through Release. listenOn calls boundSocket and then listen, and
 * acceptWithin polls before accepting so a test never blocks past its timeout.
 */
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vektest {
namespace {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

bool parseAddress(const char* text, uint16_t port, SocketAddress& out) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof *v6;
        return true;
    }
    return false;
}

}  // namespace

int boundSocket(const char* address, uint16_t port) {
    SocketAddress addr;
    if (!parseAddress(address, port, addr)) return -1;
    UniqueFd fd(socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return -1;
    const int one = 1;
    // SO_REUSEADDR lets a test bind a fixed port again while earlier connections on it are still
    // in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.Get(), addr.get(), addr.length) != 0) return -1;
    return fd.Release();
}

int listenOn(const char* address, uint16_t port, int backlog) {
    UniqueFd fd(boundSocket(address, port));
    if (!fd.Valid() || listen(fd.Get(), backlog) != 0) return -1;
    return fd.Release();
}

int connectTo(const char* address, uint16_t port, int fd) {
    SocketAddress addr;
    if (!parseAddress(address, port, addr)) return -1;
    UniqueFd owned(fd >= 0 ? fd : socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!owned.Valid()) return -1;
    int r;
    // A connect interrupted by a signal is retried. Any other error closes the socket through
    // UniqueFd and yields -1.
    do {
        r = connect(owned.Get(), addr.get(), addr.length);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? owned.Release() : -1;
}

int acceptWithin(int listener, std::chrono::milliseconds timeout) {
    pollfd p{listener, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    // A timeout (0) and a poll error both return -1 without accepting.
    if (r != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

uint16_t localPort(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
    // Any family other than AF_INET is read as IPv6.
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
}

}  // namespace vektest
