// The host program on a page's main road, against two floors measured in the same run.
// Through the built host's per-user service, a new connection per request and the whole
// reply read: "getversion", and "p1signstring" (1 KiB text, RSA-2048, SHA256, the dialog
// answered at once). The floors: XQSA_P1Sign in process (size query and fetch) with the
// same key and text, and a minimal loopback responder (MinimalResponder.h) answering the
// host's getversion body, plain and over TLS with the host's identity and context
// settings. HTTPS runs with a full handshake per request, and again with each request
// resuming the session of the one before (a returning browser). The host runs in a
// private network and /tmp the benchmark makes (root); "--time_wait=N" runs everything
// beside N TIME_WAIT sockets there, none otherwise. The last lines print the ratios, the
// host's share of a signature also against the direct call made after the thread slept,
// and against a minimal responder that signs: what any server that signs pays for the
// signature amid its connection, and what the host adds to that.
#include "BenchReport.h"
#include "HostUnderTest.h"
#include "LocalTls.h"
#include "MinimalResponder.h"
#include "PrivateNetwork.h"
#include "PrivateTmp.h"
#include "RoundTripClient.h"
#include "RoundTrips.h"
#include "SigningBaseline.h"
#include "TimeWaitRows.h"
#include "TimeWaitSockets.h"
#include "TlsIdentity.h"

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kText(1024, 't');
const char kTlsDir[] = "/tmp/bench-host-tls";
const char kGetVersion[] = "getversion:{}";
const std::string kSignRequest = "p1signstring:{\"strValue\": \"" + kText + "\"}";

// A server context with the host's settings and identity, as the host builds its own.
SSL_CTX* HostTlsContext() {
    TlsIdentity identity;
    std::string error;
    if (!identity.Load(kTlsDir, &error)) return nullptr;
    CString cert(identity.P12Base64().c_str());
    CString password(identity.Password().CStr());
    SSL_CTX* ctx = nullptr;
    return https_new_ctx(&ctx, cert, password) == 0 ? ctx : nullptr;
}

// The device, the host with its two services of this process's user (the device opened
// and SHA256 set), and the minimal responders answering the host's getversion body.
class HostSetup {
public:
    HostSetup() : signer_("bench-host") {
        mkdir(kTlsDir, 0755);
        host_ =
            std::make_unique<vektest::HostUnderTest>(std::vector<std::string>{std::string("VEK_TLS_DIR=") + kTlsDir});
        if (!host_->waitListening()) return;
        caFile_ = std::string(kTlsDir) + "/localhost.crt";
        plainPort_ = openService(10086, "");
        tlsPort_ = openService(10087, caFile_);
        const std::string version = vekbench::RoundTripClient().post(plainPort_, kGetVersion);
        SSL_CTX* tls = HostTlsContext();
        if (version.empty() || tls == nullptr) return;
        minimalPlain_ = std::make_unique<vekbench::MinimalResponder>(version);
        minimalTls_ = std::make_unique<vekbench::MinimalResponder>(version, tls);
        SSL_CTX_free(tls);
        minimalSigning_ = std::make_unique<vekbench::MinimalResponder>([this] {
            const char* failed = nullptr;
            return responderSigner_.sign(kText, &failed);
        });
    }

    uint16_t plainPort() const { return plainPort_; }
    uint16_t tlsPort() const { return tlsPort_; }
    uint16_t minimalPlainPort() const { return minimalPlain_ ? minimalPlain_->port() : 0; }
    uint16_t minimalTlsPort() const { return minimalTls_ ? minimalTls_->port() : 0; }
    uint16_t minimalSigningPort() const { return minimalSigning_ ? minimalSigning_->port() : 0; }
    const std::string& caFile() const { return caFile_; }

private:
    // Queries the service's address, then opens the device there.
    uint16_t openService(uint16_t publicPort, const std::string& caFile) {
        vekbench::RoundTripClient client(caFile);
        const std::string url = client.post(publicPort, "QueryService");
        const size_t colon = url.rfind(':');
        if (colon == std::string::npos) return 0;
        const uint16_t port = static_cast<uint16_t>(std::stoul(url.substr(colon + 1)));
        std::string xml;
        for (const char c : vektest::softKeyXml()) {
            if (c == '"') xml += '\\';
            xml += c;
        }
        client.post(port, "initialize:{\"strAlgType\": \"\", \"strAuxParam\": \"" + xml + "\"}");
        client.post(port, "setdigestalg:{\"strDigestAlg\": \"SHA256\"}");
        return port;
    }

    vekbench::SigningDevice signer_;
    std::unique_ptr<vektest::HostUnderTest> host_;
    std::string caFile_;
    uint16_t plainPort_ = 0;
    uint16_t tlsPort_ = 0;
    std::unique_ptr<vekbench::MinimalResponder> minimalPlain_;
    std::unique_ptr<vekbench::MinimalResponder> minimalTls_;
    vekbench::DirectSigner responderSigner_;  // used on minimalSigning_'s thread only
    std::unique_ptr<vekbench::MinimalResponder> minimalSigning_;
};

HostSetup& setup() {
    static HostSetup instance;
    return instance;
}

using vekbench::Road;

// Requests of `body` to `port`, each on a new connection; a reply body shorter than
// `atLeast` bytes is a failure (an empty signature, say).
void roundTrips(benchmark::State& state, uint16_t port, Road road, const std::string& body, size_t atLeast) {
    vekbench::TimeRoundTrips(state, port, road, setup().caFile(), body,
                             [atLeast](const std::string& reply) { return reply.size() >= atLeast; });
}

void BM_HostGetVersionHttp(benchmark::State& state) {
    roundTrips(state, setup().plainPort(), Road::kHttp, kGetVersion, 1);
}
void BM_MinimalHttp(benchmark::State& state) {
    roundTrips(state, setup().minimalPlainPort(), Road::kHttp, kGetVersion, 1);
}
void BM_HostGetVersionHttps(benchmark::State& state) {
    roundTrips(state, setup().tlsPort(), Road::kHttps, kGetVersion, 1);
}
void BM_MinimalHttps(benchmark::State& state) {
    roundTrips(state, setup().minimalTlsPort(), Road::kHttps, kGetVersion, 1);
}
void BM_HostGetVersionHttpsResumed(benchmark::State& state) {
    roundTrips(state, setup().tlsPort(), Road::kHttpsResumed, kGetVersion, 1);
}
void BM_MinimalHttpsResumed(benchmark::State& state) {
    roundTrips(state, setup().minimalTlsPort(), Road::kHttpsResumed, kGetVersion, 1);
}
// A signature is a long base64 value.
void BM_HostP1SignHttp(benchmark::State& state) {
    roundTrips(state, setup().plainPort(), Road::kHttp, kSignRequest, 300);
}
// A server that only signs: the minimal responder answering each request with
// XQSA_P1Sign's signature of the same text, made for it.
void BM_MinimalSigningHttp(benchmark::State& state) {
    roundTrips(state, setup().minimalSigningPort(), Road::kHttp, kSignRequest, 300);
}
void BM_HostP1SignHttps(benchmark::State& state) {
    roundTrips(state, setup().tlsPort(), Road::kHttps, kSignRequest, 300);
}
// The toolkit in this process, the same device and text.
void BM_DirectP1Sign(benchmark::State& state) {
    setup();
    vekbench::RunDirectP1Sign(state, kText);
}
// The same, each call after the thread slept 50 us, about as long as the service's
// thread waits in accept between one-after-another requests. The difference to the
// direct call is what a signature pays for starting on a CPU that was idle.
void BM_DirectP1SignAfterIdle(benchmark::State& state) {
    setup();
    vekbench::RunDirectP1Sign(state, kText, std::chrono::microseconds(50));
}

// What the host adds to a signature, over the floor's round trip. Printed when it comes
// out at or below zero as well: the host's share is then within the noise of the
// signature itself.
void PrintHostCost(const char* what, double host, double direct, double floor) {
    if (host > 0 && direct > 0 && floor > 0)
        std::printf("%s: (%.1f - %.1f) / %.1f us = %.3f\n", what, host, direct, floor, (host - direct) / floor);
}

#define ROUND_TRIP_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(9)
ROUND_TRIP_BENCHMARK(BM_HostGetVersionHttp);
ROUND_TRIP_BENCHMARK(BM_MinimalHttp);
ROUND_TRIP_BENCHMARK(BM_HostGetVersionHttps);
ROUND_TRIP_BENCHMARK(BM_MinimalHttps);
ROUND_TRIP_BENCHMARK(BM_HostGetVersionHttpsResumed);
ROUND_TRIP_BENCHMARK(BM_MinimalHttpsResumed);
ROUND_TRIP_BENCHMARK(BM_HostP1SignHttp);
ROUND_TRIP_BENCHMARK(BM_HostP1SignHttps);
ROUND_TRIP_BENCHMARK(BM_MinimalSigningHttp);
ROUND_TRIP_BENCHMARK(BM_DirectP1Sign);
BENCHMARK(BM_DirectP1SignAfterIdle)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    const int timeWait = vekbench::TakeTimeWaitArgument(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a close_notify may meet a server that has gone
    std::string why;
    if (!vektest::enterPrivateNetwork(&why) || !vektest::enterPrivateTmp(&why) ||
        !vekbench::HoldTimeWaitSockets(timeWait, &why)) {
        std::fprintf(stderr, "needs a private network and /tmp (root): %s\n", why.c_str());
        return 1;
    }
    const int timeWaitAtStart = vektest::timeWaitRows();
    return vekbench::RunAndReport(
        argc, argv,
        [timeWaitAtStart](const vekbench::RecordingReporter& report) {
            std::printf("TIME_WAIT sockets in the benchmark's network: %d at the start, %d at the end\n",
                        timeWaitAtStart, vektest::timeWaitRows());
            const auto real = [&](const char* name) { return report.of(name).realTime; };
            vekbench::PrintRatio("host getversion/minimal responder over HTTP, real (target at most 3)",
                                 real("BM_HostGetVersionHttp"), real("BM_MinimalHttp"), "us");
            vekbench::PrintRatio("host getversion/minimal responder over HTTPS, real (target at most 2)",
                                 real("BM_HostGetVersionHttps"), real("BM_MinimalHttps"), "us");
            vekbench::PrintRatio("host getversion/minimal responder over HTTPS resumed, real",
                                 real("BM_HostGetVersionHttpsResumed"), real("BM_MinimalHttpsResumed"), "us");
            const double direct = real("BM_DirectP1Sign");
            PrintHostCost(
                "(host p1signstring - direct XQSA_P1Sign)/minimal responder over HTTP, real (target at most 3)",
                real("BM_HostP1SignHttp"), direct, real("BM_MinimalHttp"));
            PrintHostCost("(minimal signing responder - direct XQSA_P1Sign)/minimal responder over HTTP, real",
                          real("BM_MinimalSigningHttp"), direct, real("BM_MinimalHttp"));
            PrintHostCost("(host p1signstring - minimal signing responder)/minimal responder over HTTP, real",
                          real("BM_HostP1SignHttp"), real("BM_MinimalSigningHttp"), real("BM_MinimalHttp"));
            PrintHostCost("(host p1signstring - direct XQSA_P1Sign)/minimal responder over HTTPS, real",
                          real("BM_HostP1SignHttps"), direct, real("BM_MinimalHttps"));
            PrintHostCost("(host p1signstring - direct XQSA_P1Sign after 50 us idle)/minimal responder over HTTP",
                          real("BM_HostP1SignHttp"), real("BM_DirectP1SignAfterIdle"), real("BM_MinimalHttp"));
            // Times per request: direct/host is the host's rate relative to the direct one.
            vekbench::PrintRatio("host rate/direct rate over HTTP, real (target at least 0.90)", direct,
                                 real("BM_HostP1SignHttp"), "us");
            vekbench::PrintRatio("host rate/direct rate over HTTPS, real", direct, real("BM_HostP1SignHttps"), "us");
        },
        true);
}
