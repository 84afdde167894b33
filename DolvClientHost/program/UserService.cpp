// A per-user service: accepts its user's connections and serves each on a detached
// thread of its own, TLS handshake included, so a slow client holds only its thread.
#include "ConnectionThreads.h"
#include "HostProgram.h"
#include "HttpService.h"
#include "Listeners.h"
#include "LocalTls.h"
#include "VekTcpTable.h"

#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

// Connection threads serving at once; accepting waits for a free one. A thread that has
// served its connection waits this long for the next before it ends.
constexpr int kMaxConnectionThreads = 64;
constexpr std::chrono::seconds kIdleThreadLimit(60);

ConnectionThreads connectionThreads(kMaxConnectionThreads, kIdleThreadLimit);

// A connection of the service's own user, ready to be read; -1 when the accept failed
// or the peer was refused (closed without a byte, before any handshake).
int AcceptOwnUser(int st, uid_t servedUid) {
    const int fd = AcceptConnection(st);
    if (fd < 0) return -1;
    uid_t peer = 0;
    if (!VekTcpTable::PeerUid(fd, peer) || peer != servedUid) {
        close(fd);
        return -1;
    }
    SetConnectionTimeouts(fd);
    return fd;
}

}  // namespace

void* deal(void* args) {
    const std::unique_ptr<Socket_args> connection(static_cast<Socket_args*>(args));
    SSL_CTX* ctx = nullptr;
    // https_new closes the socket when the handshake fails.
    if (connection->SSL_flag != 1 || (connection->ssl = https_new(connection->fd, &ctx)) != nullptr)
        child_socket_recv(connection->ssl, connection->fd, connection->SSL_flag);
    return nullptr;
}

void child_socket_accept(int st, int SSL_FLAG, uid_t servedUid) {
    for (;;) {
        connectionThreads.Reserve();
        const int fd = AcceptOwnUser(st, servedUid);
        if (fd < 0) {
            connectionThreads.Cancel();
            continue;
        }
        // The handshake waits for the thread: nothing of TLS is read here.
        auto args = std::make_unique<Socket_args>(Socket_args{nullptr, SSL_FLAG, fd});
        if (connectionThreads.Run(deal, args.get()))
            args.release();
        else
            close(fd);
    }
}
