// Stand-in for the local token service on 127.0.0.1 (port 9801 by default): per
// connection it reads once, reports the bytes to its observer, answers as configured
// (a reply, an immediate close, or silence) and keeps the connection until the client
// closes it. Connections are served at the same time, one thread each. stop() (or the
// destructor) ends every thread.
#pragma once

#include "RequestLog.h"
#include "Service.h"
#include "StopSignal.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vekservices {

constexpr uint16_t kTokenServicePort = 9801;

struct TokenServiceOptions {
    enum class Answer {
        reply,   // send `reply` once
        close,   // close the connection after the read, answering nothing
        silent,  // answer nothing and keep the connection
    };
    uint16_t port = kTokenServicePort;  // 0: a port the system picks
    Answer answer = Answer::reply;
    std::string reply;
};

class TokenService : public Service {
public:
    TokenService(TokenServiceOptions options, RequestObserver observer);
    ~TokenService() override;
    TokenService(const TokenService&) = delete;
    TokenService& operator=(const TokenService&) = delete;

    // Binds and starts accepting; false (with `error`) when the port cannot be had.
    bool start(std::string& error);
    void stop();
    uint16_t port() const override { return port_; }

private:
    void acceptLoop();
    void serve(int fd);

    const TokenServiceOptions options_;
    const RequestObserver observer_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    StopSignal stop_;
    std::thread acceptor_;
    std::mutex lock_;  // guards connections_
    std::vector<std::thread> connections_;
};

}  // namespace vekservices
