// A per-user service: accepts its user's connections and serves each on a detached
// thread of its own, TLS handshake included, so a slow client holds only its thread.
#include "HostProgram.h"
#include "HttpService.h"
#include "Listeners.h"
#include "LocalTls.h"
#include "VekTcpTable.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Connection threads alive at once; accepting waits for a free slot.
constexpr int kMaxConnectionThreads = 64;

class ThreadSlots {
public:
    void Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return busy_ < kMaxConnectionThreads; });
        ++busy_;
    }
    void Give() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;  // guards busy_
    std::condition_variable freed_;
    int busy_ = 0;
};

ThreadSlots connectionSlots;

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
    connectionSlots.Give();
    return nullptr;
}

void child_socket_accept(int st, int SSL_FLAG, uid_t servedUid) {
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    for (;;) {
        connectionSlots.Take();
        const int fd = AcceptOwnUser(st, servedUid);
        if (fd < 0) {
            connectionSlots.Give();
            continue;
        }
        // The handshake waits for the thread: nothing of TLS is read here.
        auto args = std::make_unique<Socket_args>(Socket_args{nullptr, SSL_FLAG, fd});
        pthread_t thread;
        if (pthread_create(&thread, &detached, deal, args.get()) == 0) {
            args.release();
        } else {
            close(fd);
            connectionSlots.Give();
        }
    }
}
