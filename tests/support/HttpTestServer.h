// A scripted HTTP peer on loopback for the HTTP client's tests, plain or TLS. For each
// connection (one at a time, any number in turn) it reads the request head up to its
// empty line and a "Content-Length" body, recording every byte received, then plays the
// response segments of the script routed to the request's path (or the default one), each
// after its pause, with TCP_NODELAY so each segment leaves as one write (a repeated one as
// one write per repeat); then it closes (with or without close_notify), stalls (holds the
// connection until the server stops) or resets. A silent server accepts and never answers
// (no TLS handshake either): it closes each connection after its silence, or when it
// stops. A client that stops reading stalls a write for at most 15 s.
// Stopped and joined on destruction.
#pragma once

#include "TestPki.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vektest {

struct ResponseSegment {
    std::string bytes;
    std::chrono::milliseconds pauseBefore{0};
    // Written this many times in a row: a long body without holding it whole.
    size_t repeat = 1;
};

// Close sends TLS close_notify first; CloseWithoutNotify ends the TCP stream only.
enum class ResponseEnd { Close, CloseWithoutNotify, Stall, Reset };

struct ResponseScript {
    std::vector<ResponseSegment> segments;
    ResponseEnd end = ResponseEnd::Close;
    bool silent = false;
    std::chrono::milliseconds silence = std::chrono::hours(1);  // how long a silent server holds each connection
};

// A plain response: "HTTP/1.1 <status>\r\n<headers>\r\n" + body as one segment, then close.
ResponseScript simpleResponse(const std::string& headers, const std::string& body,
                              const std::string& status = "200 OK");

class HttpTestServer {
public:
    // Listens on 127.0.0.1:`port` (0: a free port); with `tls`, speaks TLS with that
    // identity and chain.
    explicit HttpTestServer(ResponseScript script, const TestIdentity* tls = nullptr,
                            const std::vector<TestIdentity>& chain = {}, uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // Requests whose path (the target up to any "?") is `path` get `script` instead of
    // the default one; a later call for the same path replaces it.
    void route(const std::string& path, ResponseScript script);
    // Every byte received so far over all connections (decrypted for TLS).
    std::string received() const;
    // Bytes of the responses to requests for `path` so far, counted before each write: never
    // less than a client has received of them.
    size_t sent(const std::string& path) const;
    // Connections accepted so far.
    int connections() const { return connections_; }

private:
    struct Tls;
    void serve();
    void serveOne(int fd);
    // The script for a request's path: its route, else the default.
    ResponseScript scriptFor(const std::string& path) const;
    // Sleeps for `span` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds span) const;

    ResponseScript script_;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string received_;                                        // guarded by mutex_
    std::vector<std::pair<std::string, ResponseScript>> routes_;  // guarded by mutex_
    std::map<std::string, size_t> sent_;                          // guarded by mutex_
    std::thread thread_;
};

}  // namespace vektest
