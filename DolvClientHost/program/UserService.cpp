// A per-user service: accepts connections and serves each on a detached thread of its
// own, which checks the connection's user and runs the TLS handshake, so a slow client
// or a slow lookup holds only that thread.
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
// The user the service serves, set before its first connection thread starts.
uid_t servedUser = 0;

// True for a connection of the service's own user; the lookup runs on the connection's
// thread, so a slow one holds no other connection.
bool FromServedUser(int fd) {
    uid_t peer = 0;
    return VekTcpTable::PeerUid(fd, peer) && peer == servedUser;
}

}  // namespace

void* deal(void* args) {
    const std::unique_ptr<Socket_args> connection(static_cast<Socket_args*>(args));
    // Another user's connection is closed without a byte, before any handshake.
    if (!FromServedUser(connection->fd)) {
        close(connection->fd);
        return nullptr;
    }
    SetConnectionTimeouts(connection->fd);
    SSL_CTX* ctx = nullptr;
    // https_new closes the socket when the handshake fails.
    if (connection->SSL_flag != 1 || (connection->ssl = https_new(connection->fd, &ctx)) != nullptr)
        child_socket_recv(connection->ssl, connection->fd, connection->SSL_flag);
    return nullptr;
}

void child_socket_accept(int st, int SSL_FLAG, uid_t servedUid) {
    servedUser = servedUid;
    for (;;) {
        connectionThreads.Reserve();
        const int fd = AcceptConnection(st);
        if (fd < 0) {
            connectionThreads.Cancel();
            continue;
        }
        // Everything else of the connection happens on its thread: nothing is read here.
        auto args = std::make_unique<Socket_args>(Socket_args{nullptr, SSL_FLAG, fd});
        if (connectionThreads.Run(deal, args.get()))
            args.release();
        else
            close(fd);
    }
}
