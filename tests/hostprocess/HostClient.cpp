#include "HostClient.h"

#include "ChildAsUser.h"
#include "LoopbackSockets.h"
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace hosttest {

namespace {

// The connection of one exchange, plain or TLS.
class ClientConnection {
public:
    ClientConnection(int fd, const std::string& caFile) : fd_(fd) {
        if (caFile.empty()) return;
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1) return;
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        ssl_.reset(SSL_new(ctx_.get()));
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
        SSL_set_fd(ssl_.get(), fd);
        if (SSL_connect(ssl_.get()) != 1) ssl_.reset();
        tlsFailed_ = !ssl_;
    }
    bool usable() const { return fd_ >= 0 && !tlsFailed_; }
    bool send(const std::string& bytes) {
        if (ssl_) return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    int receive(char* buf, int size) {
        if (ssl_) return SSL_read(ssl_.get(), buf, size);
        return static_cast<int>(recv(fd_, buf, static_cast<size_t>(size), 0));
    }

private:
    struct CtxFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    int fd_;
    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool tlsFailed_ = false;
};

// In the child: runs the exchange and writes what came back to `out`. Exit 0, or 3
// when no connection (or no handshake) could be made.
int runExchange(const Exchange& exchange, int out) {
    // A process the user started is dumpable, so the host (root or that user) can read
    // its descriptors; the switch from root has just cleared that.
    if (!vektest::switchToUser(exchange.uid) || prctl(PR_SET_DUMPABLE, 1) != 0) return 2;
    const int fd = vektest::connectTo("127.0.0.1", exchange.port);
    ClientConnection connection(fd, exchange.caFile);
    if (!connection.usable()) return 3;
    for (size_t i = 0; i < exchange.segments.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(exchange.gap);
        if (!connection.send(exchange.segments[i])) break;
    }
    char buf[4096];
    int n;
    std::string received;
    while ((!exchange.untilFramed || !wholeFraming(received)) && (n = connection.receive(buf, sizeof buf)) > 0) {
        if (write(out, buf, static_cast<size_t>(n)) != n) return 4;
        received.append(buf, static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

RunningExchange::RunningExchange(const Exchange& exchange, std::chrono::milliseconds timeout)
    : deadline_(std::chrono::steady_clock::now() + timeout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        _exit(runExchange(exchange, fds[1]));
    }
    close(fds[1]);
    out_ = fds[0];
}

RunningExchange::~RunningExchange() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string RunningExchange::result() {
    std::string received;
    while (out_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
    }
    if (pid_ > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        const auto end = vektest::waitForExit(pid_, std::max(left, std::chrono::milliseconds(100)));
        pid_ = -1;
        failed_ = !end.exited || end.exitCode != 0;
    }
    return received;
}

std::string exchange(const Exchange& exchange, std::chrono::milliseconds timeout) {
    RunningExchange running(exchange, timeout);
    return running.result();
}

std::string postRequest(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string framed(const std::string& body) {
    return "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
           "Accept-Ranges:bytes\nContent-Length:" +
           std::to_string(body.size()) + "\n\n" + body;
}

std::string queryUrl(uint16_t port, bool tls) {
    return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
}

bool wholeFraming(const std::string& reply) {
    const size_t blank = reply.find("\n\n");
    const size_t field = reply.find("\nContent-Length:");
    if (blank == std::string::npos || field == std::string::npos || field > blank) return false;
    return reply.size() >= blank + 2 + strtoul(reply.c_str() + field + 16, nullptr, 10);
}

uint16_t servicePort(const std::string& reply) {
    const size_t colon = reply.rfind(':');
    if (colon == std::string::npos) return 0;
    const unsigned long port = strtoul(reply.c_str() + colon + 1, nullptr, 10);
    if (port == 0 || port > 65535) return 0;
    // The whole reply must be the framing of exactly one of the two URLs.
    for (const bool tls : {false, true}) {
        if (framed(queryUrl(static_cast<uint16_t>(port), tls)) == reply) return static_cast<uint16_t>(port);
    }
    return 0;
}

std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, char>> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) S ppid ...": the name may hold blanks, so read behind its last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.emplace_back(pid, state);
    }
    closedir(proc);
    return children;
}

size_t openDescriptors(pid_t pid) {
    size_t count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace hosttest
