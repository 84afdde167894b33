// HTTPS round trips per second to the host's HTTP server (connect, full handshake, POST
// getversion:{}, the framed reply, close) with the one process-wide TLS context, against
// the per-connection build (https_new_ctx, so a PKCS#12 parse, for every connection).
// Plain HTTP round trips run beside them. The last lines print the ratios (target for
// process-wide/per-connection: at least 3).
#include "BenchReport.h"
#include "HttpService.h"
#include "LocalTls.h"
#include "LoopbackSockets.h"
#include "TestSupport.h"
#include "TlsIdentity.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

// The command layer's stand-in: a fixed reply of the size getversion answers.
int getPortalContent(const char* body, char** out) {
    static const std::string kReply(156 - 128, 'v');
    *out = nullptr;
    if (std::strchr(body, ':') == nullptr) return 0;
    *out = static_cast<char*>(std::malloc(kReply.size()));
    if (*out == nullptr) return 0;
    std::memcpy(*out, kReply.data(), kReply.size());
    return static_cast<int>(kReply.size());
}

namespace {

const std::string kRequest =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\ngetversion:{}";

enum class ServerMode { kProcessContext, kPerConnection, kPlain };

// One accepting thread serving every connection to its end before the next, as a
// per-user service's accepting thread does its handshakes.
class BenchServer {
public:
    explicit BenchServer(ServerMode mode) : mode_(mode) {
        std::string error;
        if (!InitLocalTlsServer(dir_.path(), &error)) std::fprintf(stderr, "%s\n", error.c_str());
        if (!identity_.Load(dir_.path(), &error)) std::fprintf(stderr, "%s\n", error.c_str());
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        port_ = vektest::localPort(listener_.Get());
        thread_ = std::thread([this] { serve(); });
    }
    ~BenchServer() {
        stop_ = true;
        shutdown(listener_.Get(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            const int fd = accept(listener_.Get(), nullptr, nullptr);
            if (fd < 0) continue;
            timeval wait{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (mode_ == ServerMode::kPlain) {
                child_socket_recv(nullptr, fd, 0);
                continue;
            }
            SSL* ssl = mode_ == ServerMode::kProcessContext ? processContextSession(fd) : perConnectionSession(fd);
            if (ssl != nullptr) child_socket_recv(ssl, fd, 1);
        }
    }
    SSL* processContextSession(int fd) {
        SSL_CTX* ctx = nullptr;
        return https_new(fd, &ctx);
    }
    SSL* perConnectionSession(int fd) {
        CString cert(identity_.P12Base64().c_str());
        CString password(identity_.Password().CStr());
        SSL_CTX* ctx = nullptr;
        if (https_new_ctx(&ctx, cert, password) != 0) {
            close(fd);
            return nullptr;
        }
        return AcceptLocalTls(fd, ctx);
    }

    ServerMode mode_;
    vektest::TempDir dir_;
    TlsIdentity identity_;
    vektest::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One round trip; the bytes of the reply, 0 on failure.
size_t tlsRoundTrip(SSL_CTX* client, uint16_t port) {
    vektest::UniqueFd fd(vektest::connectTo("127.0.0.1", port));
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(client), SSL_free);
    if (!fd.Valid() || !ssl || SSL_set_fd(ssl.get(), fd.Get()) != 1 || SSL_connect(ssl.get()) != 1) return 0;
    if (SSL_write(ssl.get(), kRequest.data(), static_cast<int>(kRequest.size())) != static_cast<int>(kRequest.size())) {
        return 0;
    }
    size_t total = 0;
    char chunk[2048];
    for (int n; (n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0;) total += static_cast<size_t>(n);
    return total;
}

size_t plainRoundTrip(uint16_t port) {
    vektest::UniqueFd fd(vektest::connectTo("127.0.0.1", port));
    if (!fd.Valid() || send(fd.Get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != ssize_t(kRequest.size())) {
        return 0;
    }
    size_t total = 0;
    char chunk[2048];
    for (ssize_t n; (n = recv(fd.Get(), chunk, sizeof chunk, 0)) > 0;) total += static_cast<size_t>(n);
    return total;
}

void runTls(benchmark::State& state, ServerMode mode) {
    BenchServer server(mode);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_session_cache_mode(client.get(),
                                   SSL_SESS_CACHE_OFF);  // a full handshake every time, as browsers' first
    for (auto _ : state) {
        if (tlsRoundTrip(client.get(), server.port()) != 156) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HttpsProcessContext(benchmark::State& state) { runTls(state, ServerMode::kProcessContext); }
void BM_HttpsPerConnectionContext(benchmark::State& state) { runTls(state, ServerMode::kPerConnection); }
void BM_HttpPlain(benchmark::State& state) {
    BenchServer server(ServerMode::kPlain);
    for (auto _ : state) {
        if (plainRoundTrip(server.port()) != 156) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HttpsProcessContext)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_HttpsPerConnectionContext)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_HttpPlain)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            const double shared = report.of("BM_HttpsProcessContext").realTime;
            const double perConnection = report.of("BM_HttpsPerConnectionContext").realTime;
            const double plain = report.of("BM_HttpPlain").realTime;
            if (shared > 0 && perConnection > 0)
                std::printf("HTTPS round trips/s: process-wide context %.0f, per-connection context %.0f\n",
                            1e6 / shared, 1e6 / perConnection);
            vekbench::PrintRatio("per-connection/process-wide context time (target at least 3)", perConnection, shared,
                                 "us");
            if (plain > 0) std::printf("plain HTTP round trips/s: %.0f (%.1f us each)\n", 1e6 / plain, plain);
        },
        true);
}
