/*
 * Loopback test peers for the pipe-IPC endpoint. Listener wraps a listening socket a test drives
 * by hand, and the free functions read and write registrations and messages within deadlines.
 * TestRouter accepts on its own thread: each connection must send a registration and receive ack_,
 * then joins clients_ with a serve thread whose messages route forwards to every client matching
 * the header's Destination. lock_ guards clients_ and threads_ across these threads.
 */
#include "PipePeers.h"

#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace pipetest {
namespace {

// Tests trace only where a test asks for it, never into the machine's trace file.
const bool kTracingOffByDefault = [] {
    // The final 0 keeps any value already in the environment, so a test or its runner can still
    // point tracing somewhere real.
    setenv("VEK_PIPE_TRACE_FLAG", "/nonexistent/vek-test-trace-flag", 0);
    setenv("VEK_PIPE_LOG", "/nonexistent/vek-test-pipe.log", 0);
    return true;
}();

sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // Restarts poll with the full timeout after a signal. Any ready event counts, including
        // the hang-up or error that poll also reports.
        r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// A socket listening on 127.0.0.1:port, or -1.
int listenOn(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Listener::Listener(uint16_t port) : fd_(listenOn(port)) {}

Listener::~Listener() {
    if (fd_ >= 0) close(fd_);
}

int Listener::accept(std::chrono::milliseconds timeout) {
    // Waiting in poll first keeps accept4 from blocking past the timeout.
    if (fd_ < 0 || !readable(fd_, timeout)) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int Listener::acceptRegistration(RegClient* reg, int ack) {
    int fd = accept();
    if (fd < 0) return -1;
    // The registration is read before any answer is sent. A negative ack sends nothing, leaving
    // the client waiting for its answer.
    std::vector<BYTE> wire = recvExact(fd, PipeWire::kRegClientSize);
    const BYTE answer = static_cast<BYTE>(ack);
    if (wire.empty() || (ack >= 0 && !PipeWire::SendAll(fd, &answer, 1))) {
        close(fd);
        return -1;
    }
    // reg is filled only once the connection is kept.
    if (reg) *reg = PipeWire::DecodeRegClient(wire.data());
    return fd;
}

std::vector<BYTE> recvExact(int fd, size_t n, std::chrono::milliseconds timeout) {
    std::vector<BYTE> out(n);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got < n) {
        // Each poll gets only the time left to one overall deadline, so many short reads cannot
        // stretch the total past timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd, left)) return {};
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        // A 0 result means the peer closed before n bytes arrived. Like an error or timeout, it
        // yields an empty vector.
        if (r <= 0) return {};
        got += static_cast<size_t>(r);
    }
    return out;
}

bool waitForClose(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd, left)) return false;
        ssize_t r = recv(fd, sink, sizeof sink, 0);
        // An orderly close (0) and an error both count as closed. Data that still arrives is
        // dropped and the wait goes on.
        if (r <= 0) return true;
    }
}

bool recvMessage(int fd, Message& out) {
    std::vector<BYTE> wire = recvExact(fd, PipeWire::kHeaderSize);
    if (wire.empty()) return false;
    out.header = PipeWire::DecodeHeader(wire.data());
    out.payload.clear();
    // A zero-length payload is not read, because recvExact would return an empty vector that reads
    // as failure.
    if (out.header.MessageLen == 0) return true;
    out.payload = recvExact(fd, out.header.MessageLen);
    return !out.payload.empty();
}

bool sendMessage(int fd, const RouteMessageHeader& header, const std::vector<BYTE>& payload) {
    return PipeWire::SendMessage(fd, header, payload.data(), payload.size());
}

int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TestRouter::TestRouter(uint16_t port, BYTE ackByte) : listenFd_(listenOn(port)), ack_(ackByte) {
    // The accept thread starts only when listening succeeded; ok() reports which.
    if (listenFd_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

TestRouter::~TestRouter() {
    // Shutting down the listening socket makes the blocked accept4 in acceptLoop return an error,
    // so the join below can finish. The client shutdowns then end each serve loop.
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Client& c : clients_) shutdown(c.fd, SHUT_RDWR);
    }
    // lock_ is not held here because serve takes it before exiting. Holding it while joining would
    // deadlock.
    for (std::thread& t : threads_) t.join();
    if (listenFd_ >= 0) close(listenFd_);
}

void TestRouter::acceptLoop() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::vector<BYTE> reg = recvExact(fd, PipeWire::kRegClientSize);
        // A nonzero ack is still sent, but the connection is then closed instead of registered, so
        // a test sees its registration refused.
        if (reg.empty() || !PipeWire::SendAll(fd, &ack_, 1) || ack_ != 0) {
            close(fd);
            continue;
        }
        // Holding lock_ makes the new client and its thread appear together to route and to the
        // destructor.
        std::lock_guard<std::mutex> guard(lock_);
        clients_.push_back({PipeWire::DecodeRegClient(reg.data()), fd});
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestRouter::serve(int fd) {
    for (;;) {
        CSmartBuffer message;
        // A result below 1 ends this client. It is then removed from clients_ so that route stops
        // writing to its descriptor before it is closed.
        if (RecvDataFunc(fd, message) < 1) break;
        route(message, PipeWire::DecodeHeader(message.GetBytes()));
    }
    std::lock_guard<std::mutex> guard(lock_);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; }),
                   clients_.end());
    close(fd);
}

void TestRouter::route(CSmartBuffer& message, const RouteMessageHeader& header) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Client& c : clients_) {
        // Each matching client receives the whole buffer as received, header included, while lock_
        // is held.
        if (c.address == header.Destination) PipeWire::SendAll(c.fd, message.GetBytes(), message.GetSize());
    }
}

bool TestRouter::waitForClient(const RegClient& address, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (const Client& c : clients_) {
                if (c.address == address) return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Checks every 2 ms, releasing lock_ between checks so acceptLoop can register the client.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<BYTE> patternBytes(size_t size, uint32_t seed) {
    std::vector<BYTE> out(size);
    // The multiplier is odd, so distinct seeds give distinct start values. Each shift-and-xor step
    // then contributes its low byte.
    uint32_t x = seed * 2654435761u + 1;
    for (BYTE& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<BYTE>(x);
    }
    return out;
}

int connectionsOn(uint16_t port) {
    std::vector<VekTcpTable::TcpRow> rows;
    // -1 when the tables cannot be read, so a failure is not mistaken for a count of 0.
    if (!VekTcpTable::ReadRows(rows)) return -1;
    int count = 0;
    for (const auto& row : rows)
        if (row.state != VekTcpTable::kStateListen && (row.local.port == port || row.remote.port == port)) ++count;
    return count;
}

}  // namespace pipetest
