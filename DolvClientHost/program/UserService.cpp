// A per-user service: its connection threads each accept a connection and serve it
// themselves, checking the connection's user and running the TLS handshake there, so a
// slow client or a slow lookup holds only its own thread.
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

// Connection threads at most, so at most this many connections are served at once. A
// spare thread waits this long for a connection before it ends.
constexpr int kMaxConnectionThreads = 64;
constexpr std::chrono::seconds kIdleThreadLimit(60);

// The user the service serves and whether it speaks TLS, set before its first
// connection thread starts.
uid_t servedUser = 0;
int servedTlsFlag = 0;

// True for a connection of the service's own user; the lookup runs on the connection's
// thread, so a slow one holds no other connection.
bool FromServedUser(int fd) {
    uid_t peer = 0;
    return VekTcpTable::PeerUid(fd, peer) && peer == servedUser;
}

void ServeConnection(int fd) { deal(new Socket_args{nullptr, servedTlsFlag, fd}); }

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
    servedTlsFlag = SSL_FLAG;
    // Never destroyed: the service serves until its process ends.
    auto* threads = new ConnectionThreads(st, ServeConnection, kMaxConnectionThreads, kIdleThreadLimit);
    for (;;) threads->Run();
}
