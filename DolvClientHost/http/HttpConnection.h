// The byte stream of one accepted connection, as the request handling reads and writes
// it: a plain socket or a TLS session over it. The loop runs unchanged over a scripted
// stand-in (fuzz target, tests). A connection object owns nothing: the caller releases
// the TLS session and closes the socket. One thread per object.
#pragma once

#include <sys/socket.h>

#include <cstddef>

struct ssl_st;

class HttpConnection {
public:
    virtual ~HttpConnection() = default;
    // At most `size` bytes into `buffer`: the count, 0 when the peer has closed, below 0
    // on an error or the socket's receive time-out. Interrupted calls are retried.
    virtual int Read(char* buffer, int size) = 0;
    // Sends some of `size` bytes: the count taken, 0 or below when the write failed.
    // Interrupted calls are retried. A plain socket sends with MSG_NOSIGNAL; a TLS
    // session writes as OpenSSL does, so SIGPIPE must be ignored (InitLocalTlsServer does).
    virtual int Write(const char* data, int size) = 0;
};

// The accepted socket `socketfd`, through the TLS session `ssl` when it is not NULL.
// With `heldUntilShutdown`, a plain socket holds back the tail of its writes (MSG_MORE)
// until the caller shuts it down, so a reply and the FIN after it leave in one segment.
class AcceptedConnection : public HttpConnection {
public:
    AcceptedConnection(ssl_st* ssl, int socketfd, bool heldUntilShutdown = false)
        : ssl_(ssl), socketfd_(socketfd), sendFlags_(MSG_NOSIGNAL | (heldUntilShutdown ? MSG_MORE : 0)) {}
    int Read(char* buffer, int size) override;
    int Write(const char* data, int size) override;

private:
    ssl_st* ssl_;
    int socketfd_;
    int sendFlags_;
};

// Writes until all `size` bytes are out; false when a write takes nothing.
bool WriteAllTo(HttpConnection& connection, const char* data, size_t size);
