// A 64 MiB body fetched with HttpRequest from a loopback server (sized; chunked in
// 16 KiB chunks; sized over TLS), each beside a baseline that reads the same response
// with recv (SSL_read over TLS) in 8 KiB reads into a buffer sized beforehand, in the
// same run. Like HttpRequest, the baseline takes a fresh buffer per response (first
// touches of new memory cost the same on both sides). The summary prints HttpRequest's
// time over the baseline's.
#include "BenchReport.h"

#include "HttpTestServer.h"
#include "HttpTransfer.h"
#include "TestPki.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each benchmark gets its loopback server from server(), which builds one per kind ("sized",
// "chunked", "tls") with its response on first use and reuses it in every later run, so the
// HttpRequest runs and the baselines read the same bytes from the same listener. The first TLS
// request also creates Pki, which issues the server's certificate and sets VEK_SSL_CA_FILE. Every
// run reports kBodySize bytes per iteration whatever framing crossed the wire. main looks the
// results up by name and prints each pair's real-time ratio.
constexpr size_t kBodySize = 64 << 20;
constexpr size_t kChunkSize = 16 << 10;
constexpr int kBaselineRead = 8192;
const char kRequest[] = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

std::string sizedResponse() {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" + std::string(kBodySize, 'b');
}

std::string chunkedResponse() {
    std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Reserves the body plus about 10 bytes of framing per chunk: 64 MiB / 16 KiB = 4096 chunks,
    // each needing 8 bytes ("4000\r\n" plus the trailing "\r\n"), so 40960 bytes are reserved for
    // 32768 used, plus 64 for the headers and terminator.
    response.reserve(kBodySize + kBodySize / kChunkSize * 10 + 64);
    char line[16];
    // Chunk sizes are hexadecimal, so 16384 becomes "4000".
    snprintf(line, sizeof(line), "%zx\r\n", kChunkSize);
    const std::string chunk = std::string(line) + std::string(kChunkSize, 'c') + "\r\n";
    // kBodySize is an exact multiple of kChunkSize, so the loop emits 4096 full chunks and no
    // short last chunk.
    for (size_t sent = 0; sent < kBodySize; sent += kChunkSize) response += chunk;
    return response + "0\r\n\r\n";
}

struct Pki {
    vektest::TestIdentity ca, leaf;
    vektest::TempDir dir;
    // The CA is self-signed and the leaf is issued by it for "localhost". ca.pem stays on disk as
    // long as dir lives, and the static instance keeps dir alive for the whole process.
    Pki() {
        vektest::CertProfile caProfile;
        caProfile.subject = "CN=Bench CA";
        caProfile.isCa = true;
        ca = vektest::makeSelfSigned(caProfile);
        vektest::CertProfile leafProfile;
        leafProfile.dnsNames = {"localhost"};
        leaf = vektest::makeIssued(leafProfile, ca);
        vektest::writeFile(dir.file("ca.pem"), vektest::certPem(ca.cert.get()));
        setenv("VEK_SSL_CA_FILE", dir.file("ca.pem").c_str(), 1);
    }
};

Pki& pki() {
    static Pki instance;
    return instance;
}

vektest::HttpTestServer& server(const std::string& kind) {
    static std::map<std::string, std::unique_ptr<vektest::HttpTestServer>> servers;
    // operator[] inserts an empty slot for an unseen kind, so the check below builds each server
    // once.
    auto& slot = servers[kind];
    if (!slot) {
        // Every kind except "chunked" serves the sized response, including "tls". Only "tls" also
        // gets the leaf identity.
        const std::string response = kind == "chunked" ? chunkedResponse() : sizedResponse();
        slot = std::make_unique<vektest::HttpTestServer>(vektest::ResponseScript{{{response}}},
                                                         kind == "tls" ? &pki().leaf : nullptr);
    }
    return *slot;
}

void fetchWithHttpRequest(benchmark::State& state, const std::string& kind) {
    const std::string scheme = kind == "tls" ? "https" : "http";
    const std::string url = scheme + "://localhost:" + std::to_string(server(kind).port()) + "/";
    // Copying each char into a wchar_t is enough here because the URL is plain ASCII.
    const std::wstring wideUrl(url.begin(), url.end());
    for (auto _ : state) {
        CHttpTransfer transfer(FALSE);
        CSmartBuffer ack;
        // A run succeeds only with a zero return and a body of exactly kBodySize bytes, so any
        // framing left in ack fails the check.
        if (transfer.HttpRequest(wideUrl.c_str(), L"GET", nullptr, nullptr, 0, ack) != 0 || ack.GetSize() != kBodySize)
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

int connectTo(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

void readWithRecv(benchmark::State& state, const std::string& kind) {
    // The baseline sees raw bytes, so it expects the whole response: status line, headers and any
    // chunk framing.
    const size_t expected = (kind == "chunked" ? chunkedResponse() : sizedResponse()).size();
    for (auto _ : state) {
        // Each recv asks for up to 8192 bytes at buffer+have. While have stays at most expected,
        // no read can pass the extra kBaselineRead bytes of room.
        std::unique_ptr<char[]> buffer(new char[expected + kBaselineRead]);
        const int fd = connectTo(server(kind).port());
        send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL);
        size_t have = 0;
        // The server closes after the response (the request says Connection: close), so a zero
        // return ends the loop.
        for (ssize_t n; (n = recv(fd, buffer.get() + have, kBaselineRead, 0)) > 0;) have += static_cast<size_t>(n);
        close(fd);
        if (have != expected) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

void readWithSslRead(benchmark::State& state) {
    const size_t expected = sizedResponse().size();
    // The context is built once, outside the timed loop, but every iteration still pays a full
    // handshake.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer(new char[expected + kBaselineRead]);
        const int fd = connectTo(server("tls").port());
        SSL* ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        size_t have = 0;
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, kRequest, sizeof(kRequest) - 1) > 0)
            for (int n; (n = SSL_read(ssl, buffer.get() + have, kBaselineRead)) > 0;) have += static_cast<size_t>(n);
        SSL_free(ssl);
        close(fd);
        if (have != expected) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

BENCHMARK_CAPTURE(fetchWithHttpRequest, sized, std::string("sized"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readWithRecv, sized, std::string("sized"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fetchWithHttpRequest, chunked, std::string("chunked"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readWithRecv, chunked, std::string("chunked"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fetchWithHttpRequest, tls, std::string("tls"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readWithSslRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(argc, argv, [](const vekbench::RecordingReporter& report) {
        const auto ratio = [&](const char* what, const char* ours, const char* baseline) {
            // report.of finds a result by the name google-benchmark gives it, function name then
            // "/" and capture label. The printed ratio is the first time over the second.
            vekbench::PrintRatio(what, report.of(ours).realTime, report.of(baseline).realTime, "ms");
        };
        ratio("sized 64 MiB, HttpRequest / recv", "fetchWithHttpRequest/sized", "readWithRecv/sized");
        ratio("chunked 64 MiB, HttpRequest / recv", "fetchWithHttpRequest/chunked", "readWithRecv/chunked");
        ratio("tls 64 MiB, HttpRequest / SSL_read", "fetchWithHttpRequest/tls", "readWithSslRead");
    });
}
