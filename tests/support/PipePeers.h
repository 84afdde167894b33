// Test peers of the pipe-IPC endpoint on loopback: a listening socket to script a
// router by hand, and a small router that forwards messages by destination address
// the way the host's router does.
#pragma once

#include "PipeIPC.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pipetest {

// A listening socket on 127.0.0.1:port; closes on destruction.
class Listener {
public:
    explicit Listener(uint16_t port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    // An accepted connection, or -1 after `timeout`.
    int accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // An accepted connection whose 5-byte registration was read into `reg` and answered
    // with `ack` (no answer when negative); -1 on failure.
    int acceptRegistration(RegClient* reg = nullptr, int ack = 0);

private:
    int fd_ = -1;
};

// Reads exactly n bytes (bounded by `timeout`); empty on failure or early close.
std::vector<BYTE> recvExact(int fd, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// True when the peer closed the connection within `timeout` (reads and drops data).
bool waitForClose(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A whole message read from fd: header and payload.
struct Message {
    RouteMessageHeader header{};
    std::vector<BYTE> payload;
};
bool recvMessage(int fd, Message& out);
bool sendMessage(int fd, const RouteMessageHeader& header, const std::vector<BYTE>& payload);
// Connects to 127.0.0.1:port; -1 on failure.
int connectTo(uint16_t port);
// Rows of the TCP tables, other than listeners, with an end on `port`: connections made,
// accepted or not.
int connectionsOn(uint16_t port);

// Forwards every message to each registered connection whose address equals the
// message's destination. Registration is acknowledged with `ackByte`.
class TestRouter {
public:
    explicit TestRouter(uint16_t port, BYTE ackByte = 0);
    ~TestRouter();
    TestRouter(const TestRouter&) = delete;
    TestRouter& operator=(const TestRouter&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    bool waitForClient(const RegClient& address, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Client {
        RegClient address;
        int fd;
    };
    void acceptLoop();
    void serve(int fd);
    void route(CSmartBuffer& message, const RouteMessageHeader& header);

    int listenFd_ = -1;
    BYTE ack_;
    std::mutex lock_;
    std::vector<Client> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A payload of `size` bytes, different for every seed.
std::vector<BYTE> patternBytes(size_t size, uint32_t seed);

}  // namespace pipetest
