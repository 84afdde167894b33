// Round trips (connect, handshake, POST getversion:{}, the framed reply, close) to the
// host's HTTP server code with a stub command layer, served as a per-user service serves:
// on connection threads that each accept a connection and run its handshake and request
// (ConnectionThreads.h). HTTPS with the one process-wide TLS context, a full
// handshake or a resumed one, and with a context built per connection (https_new_ctx, so
// a PKCS#12 parse every time); plain HTTP beside them. The floor, in the same run: the
// minimal responder (MinimalResponder.h), plain and over TLS with the same identity and
// context settings. Runs in a private network it makes (root); "--time_wait=N" runs
// everything beside N TIME_WAIT sockets there, none otherwise. The last lines print the
// ratios.
#include "BenchReport.h"
#include "ConnectionThreads.h"
#include "HttpService.h"
#include "LocalTls.h"
#include "MinimalResponder.h"
#include "PortalContent.h"
#include "PrivateNetwork.h"
#include "RoundTrips.h"
#include "TestSupport.h"
#include "TimeWaitRows.h"
#include "TimeWaitSockets.h"
#include "TlsIdentity.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// What the command layer's stand-in answers: a reply of the size getversion's has.
const std::string kReply(156 - 128, 'v');
const char kGetVersion[] = "getversion:{}";

}  // namespace

int getPortalContent(const char* body, char** out, const char*) {
    *out = nullptr;
    if (std::strchr(body, ':') == nullptr) return 0;
    *out = static_cast<char*>(std::malloc(kReply.size()));
    if (*out == nullptr) return 0;
    std::memcpy(*out, kReply.data(), kReply.size());
    return static_cast<int>(kReply.size());
}

namespace {

// The identity of the run, made once, and the process-wide context built from it.
class Identity {
public:
    Identity() {
        std::string error;
        if (!InitLocalTlsServer(dir_.path(), &error) || !identity_.Load(dir_.path(), &error))
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    const std::string& caFile() const { return identity_.CertificatePath(); }
    // A new context with the host's settings: one reference for the caller.
    SSL_CTX* newContext() const {
        CString cert(identity_.P12Base64().c_str());
        CString password(identity_.Password().CStr());
        SSL_CTX* ctx = nullptr;
        return https_new_ctx(&ctx, cert, password) == 0 ? ctx : nullptr;
    }

private:
    vektest::TempDir dir_;
    TlsIdentity identity_;
};

const Identity& identity() {
    static const Identity instance;
    return instance;
}

enum class ServerMode { kProcessContext, kPerConnection, kPlain };

class BenchServer {
public:
    explicit BenchServer(ServerMode mode) : mode_(mode) {
        identity();
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        port_ = vektest::localPort(listener_.Get());
        threads_ = std::make_unique<ConnectionThreads>(
            listener_.Get(), [this](int fd) { serveConnection(fd); }, 64, std::chrono::seconds(60));
        thread_ = std::thread([this] { threads_->Run(); });
    }
    ~BenchServer() {
        threads_->Stop();
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void serveConnection(int fd) const {
        timeval wait{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (mode_ == ServerMode::kPlain) {
            child_socket_recv(nullptr, fd, 0);
            return;
        }
        SSL_CTX* ctx = nullptr;
        SSL* ssl = mode_ == ServerMode::kProcessContext ? https_new(fd, &ctx) : perConnectionSession(fd);
        if (ssl != nullptr) child_socket_recv(ssl, fd, 1);
    }
    static SSL* perConnectionSession(int fd) {
        SSL_CTX* ctx = identity().newContext();
        if (ctx == nullptr) {
            close(fd);
            return nullptr;
        }
        return AcceptLocalTls(fd, ctx);
    }

    const ServerMode mode_;
    vektest::UniqueFd listener_;  // outlives the threads, which Stop ends
    uint16_t port_ = 0;
    std::unique_ptr<ConnectionThreads> threads_;
    std::thread thread_;
};

using vekbench::Road;

void roundTrips(benchmark::State& state, uint16_t port, Road road) {
    vekbench::TimeRoundTrips(state, port, road, identity().caFile(), kGetVersion,
                             [](const std::string& reply) { return reply == kReply; });
    state.SetItemsProcessed(state.iterations());
}

void served(benchmark::State& state, ServerMode mode, Road road) {
    BenchServer server(mode);
    roundTrips(state, server.port(), road);
}

void minimal(benchmark::State& state, Road road) {
    SSL_CTX* ctx = road == Road::kHttp ? nullptr : identity().newContext();
    vekbench::MinimalResponder responder(kReply, ctx);
    SSL_CTX_free(ctx);
    roundTrips(state, responder.port(), road);
}

void BM_HttpsProcessContext(benchmark::State& state) { served(state, ServerMode::kProcessContext, Road::kHttps); }
void BM_HttpsProcessContextResumed(benchmark::State& state) {
    served(state, ServerMode::kProcessContext, Road::kHttpsResumed);
}
void BM_HttpsPerConnectionContext(benchmark::State& state) { served(state, ServerMode::kPerConnection, Road::kHttps); }
void BM_HttpPlain(benchmark::State& state) { served(state, ServerMode::kPlain, Road::kHttp); }
void BM_MinimalHttps(benchmark::State& state) { minimal(state, Road::kHttps); }
void BM_MinimalHttpsResumed(benchmark::State& state) { minimal(state, Road::kHttpsResumed); }
void BM_MinimalHttp(benchmark::State& state) { minimal(state, Road::kHttp); }

#define ROUND_TRIP_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)
ROUND_TRIP_BENCHMARK(BM_HttpsProcessContext);
ROUND_TRIP_BENCHMARK(BM_HttpsProcessContextResumed);
ROUND_TRIP_BENCHMARK(BM_HttpsPerConnectionContext);
ROUND_TRIP_BENCHMARK(BM_HttpPlain);
ROUND_TRIP_BENCHMARK(BM_MinimalHttps);
ROUND_TRIP_BENCHMARK(BM_MinimalHttpsResumed);
ROUND_TRIP_BENCHMARK(BM_MinimalHttp);

}  // namespace

int main(int argc, char** argv) {
    const int timeWait = vekbench::TakeTimeWaitArgument(&argc, argv);
    std::string why;
    if (!vektest::enterPrivateNetwork(&why) || !vekbench::HoldTimeWaitSockets(timeWait, &why)) {
        std::fprintf(stderr, "needs a private network (root): %s\n", why.c_str());
        return 1;
    }
    const int timeWaitAtStart = vektest::timeWaitRows();
    return vekbench::RunAndReport(
        argc, argv,
        [timeWaitAtStart](const vekbench::RecordingReporter& report) {
            std::printf("TIME_WAIT sockets in the benchmark's network: %d at the start, %d at the end\n",
                        timeWaitAtStart, vektest::timeWaitRows());
            const auto real = [&](const char* name) { return report.of(name).realTime; };
            const double shared = real("BM_HttpsProcessContext");
            const double perConnection = real("BM_HttpsPerConnectionContext");
            if (shared > 0 && perConnection > 0)
                std::printf("HTTPS round trips/s: process-wide context %.0f, per-connection context %.0f\n",
                            1e6 / shared, 1e6 / perConnection);
            vekbench::PrintRatio("per-connection/process-wide context time (target at least 3)", perConnection, shared,
                                 "us");
            vekbench::PrintRatio("host server/minimal responder over HTTP, real (target at most 3)",
                                 real("BM_HttpPlain"), real("BM_MinimalHttp"), "us");
            vekbench::PrintRatio("host server/minimal responder over HTTPS, real (target at most 2)", shared,
                                 real("BM_MinimalHttps"), "us");
            vekbench::PrintRatio("host server/minimal responder over HTTPS resumed, real",
                                 real("BM_HttpsProcessContextResumed"), real("BM_MinimalHttpsResumed"), "us");
            vekbench::PrintRatio("full/resumed handshake round trip with the process-wide context, real", shared,
                                 real("BM_HttpsProcessContextResumed"), "us");
        },
        true);
}
