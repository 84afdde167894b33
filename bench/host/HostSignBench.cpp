// The host program on a page's main road: "p1signstring" (1 KiB text, RSA-2048,
// SHA256, the dialog answered at once) through the built host's per-user service, a
// new connection per request and the whole reply read, against XQSA_P1Sign in process
// (size query and fetch) with the same key and text. The HTTPS variant, a handshake
// per request, is reported beside it. The host runs in a private network and /tmp the
// benchmark makes (root). The last lines print the host's rates relative to the direct
// one (target for HTTP: at least 0.90).
#include "BenchReport.h"
#include "HostExchange.h"
#include "HostUnderTest.h"
#include "PrivateNetwork.h"
#include "PrivateTmp.h"
#include "SigningBaseline.h"
#include "SoftKeyStore.h"
#include "ToolkitCalls.h"
#include "XQSA.h"

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kText(1024, 't');
const char kTlsDir[] = "/tmp/bench-host-tls";

std::string postRequest(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body of a framed reply; "" when the exchange failed.
std::string post(uint16_t port, const std::string& body, const std::string& caFile) {
    vektest::HostExchange exchange;
    exchange.port = port;
    exchange.segments = {postRequest(body)};
    exchange.caFile = caFile;
    std::string reply;
    if (!vektest::runHostExchange(exchange, reply)) return "";
    const size_t blank = reply.find("\n\n");
    return blank == std::string::npos ? "" : reply.substr(blank + 2);
}

// The device, the host and its two services of this process's user, opened and set
// to SHA256 once.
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
    }

    uint16_t plainPort() const { return plainPort_; }
    uint16_t tlsPort() const { return tlsPort_; }
    const std::string& caFile() const { return caFile_; }

private:
    // Queries the service's address, then opens the device there.
    uint16_t openService(uint16_t publicPort, const std::string& caFile) {
        const std::string url = post(publicPort, "QueryService", caFile);
        const size_t colon = url.rfind(':');
        if (colon == std::string::npos) return 0;
        const uint16_t port = static_cast<uint16_t>(std::stoul(url.substr(colon + 1)));
        std::string xml;
        for (const char c : vektest::softKeyXml()) {
            if (c == '"') xml += '\\';
            xml += c;
        }
        post(port, "initialize:{\"strAlgType\": \"\", \"strAuxParam\": \"" + xml + "\"}", caFile);
        post(port, "setdigestalg:{\"strDigestAlg\": \"SHA256\"}", caFile);
        return port;
    }

    vekbench::SigningDevice signer_;
    std::unique_ptr<vektest::HostUnderTest> host_;
    std::string caFile_;
    uint16_t plainPort_ = 0;
    uint16_t tlsPort_ = 0;
};

HostSetup& setup() {
    static HostSetup instance;
    return instance;
}

const std::string kSignRequest = "p1signstring:{\"strValue\": \"" + kText + "\"}";

void signThroughHost(benchmark::State& state, uint16_t port, const std::string& caFile) {
    if (port == 0) {
        state.SkipWithError("host not ready");
        return;
    }
    for (auto _ : state) {
        // A signature is a long base64 value; an empty one means the signing failed.
        if (post(port, kSignRequest, caFile).size() < 300) {
            state.SkipWithError("p1signstring failed");
            break;
        }
    }
}

void BM_HostP1SignHttp(benchmark::State& state) { signThroughHost(state, setup().plainPort(), ""); }
BENCHMARK(BM_HostP1SignHttp)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

void BM_HostP1SignHttps(benchmark::State& state) { signThroughHost(state, setup().tlsPort(), setup().caFile()); }
BENCHMARK(BM_HostP1SignHttps)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

// The baseline: the toolkit in this process, the same device and text.
void BM_DirectP1Sign(benchmark::State& state) {
    setup();
    vekbench::RunDirectP1Sign(state, kText);
}
BENCHMARK(BM_DirectP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!vektest::enterPrivateNetwork(&why) || !vektest::enterPrivateTmp(&why)) {
        std::fprintf(stderr, "needs a private network and /tmp (root): %s\n", why.c_str());
        return 1;
    }
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            // Times per request: direct/host is the host's rate relative to the direct one.
            const double direct = report.of("BM_DirectP1Sign").realTime;
            vekbench::PrintRatio("host rate/direct rate over HTTP, real (target at least 0.90)", direct,
                                 report.of("BM_HostP1SignHttp").realTime, "us");
            vekbench::PrintRatio("host rate/direct rate over HTTPS, real", direct,
                                 report.of("BM_HostP1SignHttps").realTime, "us");
        },
        true);
}
