// Listening and accepting for the public listeners and the per-user services.
#include "Listeners.h"
#include "HostProgram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBacklog = 100;
constexpr time_t kConnectionTimeoutSeconds = 3;

}  // namespace

int socket_create(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        printf("socket failed %s\n", strerror(errno));
        return 0;
    }
    const int on = 1;
    // SO_REUSEADDR lets a restarted host bind its port again while connections of the previous one
    // still linger in TIME_WAIT.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        printf("setsockopt failed %s\n", strerror(errno));
        close(s);
        return 0;
    }
    // Loopback only: every answer names 127.0.0.1, and no other machine has a user here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 asks the kernel for a free port; ListenerPort reads back which one was given, so a
    // per-user service can report it.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        printf("bind failed %s\n", strerror(errno));
        close(s);
        return 0;
    }
    if (listen(s, kBacklog) != 0) {
        printf("listen failed %s\n", strerror(errno));
        close(s);
        return 0;
    }
    printf("listen %d success\n", port);
    return s;
}

int ListenerPort(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    // getsockname gives the port in network byte order: the bytes 0x27 0x67 read back as 10087.
    return ntohs(address.sin_port);
}

void SetConnectionTimeouts(int fd) {
    const timeval timeout{kConnectionTimeoutSeconds, 0};
    // A read or write that waits longer than the limit then fails with EAGAIN or EWOULDBLOCK
    // instead of blocking.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void ReleaseAndClose(SSL* ssl, int fd, TlsSessionEnd end) {
    // The session is ended before the socket closes, because ending it with kCloseNotify sends its
    // alert over that socket.
    ReleaseTlsSession(ssl, end);
    close(fd);
}
