// One request table, over a plain loopback socket and over TLS: the client shapes the
// segments, the service's child_socket_recv answers through the recording command layer.
#include "HttpResponse.h"
#include "HttpService.h"
#include "LocalTls.h"
#include "LoopbackSockets.h"
#include "PosixKit/WholeFile.h"
#include "RecordingPortal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every request built here carries an Origin header, and the announced length is always
// body.size(), so sent and announced bytes agree; only the header name can vary, e.g.
// "content-length: " for the lower-case case.
std::string Post(const std::string& body, const std::string& lengthHeader = "Content-Length: ") {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:8080\r\nContent-Type: text/plain\r\n" +
           lengthHeader + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Takes the length value as free text, so a request can announce more, fewer, negative or
// non-numeric lengths than the body it carries.
std::string RawPost(const std::string& lengthValue, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + lengthValue + "\r\n\r\n" + body;
}

// A POST of exactly `total` bytes whose body starts with `command`.
std::string PostOfSize(size_t total, const std::string& command) {
    // The first guess counts the length digits of the bare command. For 4096 and "bytes:3 ",
    // Post(command) announces "8", but the padded body is around 4000 bytes, so three more digits
    // make `first` 4099 bytes; the next line takes those 3 away. `total` must be at least
    // Post(command).size(), or the subtraction wraps.
    size_t padding = total - Post(command).size();
    const std::string first = Post(command + std::string(padding, 'p'));
    padding -= first.size() - total;  // the length took more digits
    return Post(command + std::string(padding, 'p'));
}

// Callers pass requests from Post or PostOfSize, which always contain the blank line, so the body
// is everything after it.
std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// The 200 answer byte for byte as the service writes it, with bare "\n" line ends and no blank
// after "Content-Length:".
std::string Framed(const std::string& body) {
    return "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
           "Accept-Ranges:bytes\nContent-Length:" +
           std::to_string(body.size()) + "\n\n" + body;
}

// `pauseBefore` lets a case put a gap between TCP segments, so the service has to wait across
// several reads.
struct Segment {
    std::string bytes;
    milliseconds pauseBefore{0};
};

// kAtOnce cases must end well before the service's 3 s receive time-out; kAfterReceiveTimeout
// cases only end when that time-out fires.
enum class Timing { kAtOnce, kAfterReceiveTimeout };

// An empty `reply` means the client gets nothing before the connection ends; an empty `dispatched`
// means the command layer was never called.
struct RequestCase {
    std::string name;
    std::vector<Segment> segments;
    std::string reply;                    // the bytes the client gets before the end
    std::vector<std::string> dispatched;  // the bodies the command layer saw
    Timing timing = Timing::kAtOnce;
};

// Test names say which case; the bytes would only flood the listing.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// The last chunk may be shorter than `size`; empty text gives no segments.
std::vector<Segment> Chunks(const std::string& text, size_t size, milliseconds pause) {
    std::vector<Segment> segments;
    for (size_t at = 0; at < text.size(); at += size) segments.push_back({text.substr(at, size), pause});
    return segments;
}

std::vector<RequestCase> RequestCases() {
    const std::string version = Post("getversion:{}");
    // 13 is the length of "getversion:{}", so `headers` stops right after the blank line and the
    // body can follow as its own segment.
    const std::string headers = version.substr(0, version.size() - 13);
    // The recording command layer answers "bytes:N" with N pattern bytes, e.g. "abc" for 3 and
    // "abcdefg" for 7, which is what the burst and large cases expect.
    const std::string burst = PostOfSize(4096, "bytes:3 ");
    const std::string large = PostOfSize(200000, "bytes:7 ");
    // The largest body a length may announce, and one byte more.
    const std::string largestBody = "bytes:2 " + std::string(1048576 - 8, 'p');
    const std::string bodyTooLarge = largestBody + "p";
    const std::string preflight(kHttpPreflightAnswer, kHttpPreflightAnswerLength);
    // 1400 bytes keep the header block near 1500 bytes, well under the 8191-byte limit, while the
    // 9000-byte case goes past it.
    const std::string padding(1400, 'h');
    // Offset 17 is just after "POST / HTTP/1.1\r\n", so the inserted X lines become the first
    // header. Refused requests expect no reply and no dispatch. The body without a colon reaches
    // the command layer but gets no answer, and the longer body dispatches only its 13 announced
    // bytes.
    return {
        {"GetversionInOneSegment", {{version}}, Framed("ok getversion"), {"getversion:{}"}},
        {"BodyOneSecondAfterTheHeaders",
         {{headers}, {"getversion:{}", milliseconds(1000)}},
         Framed("ok getversion"),
         {"getversion:{}"}},
        {"HeaderSplitAfter100Bytes",
         {{version.substr(0, 100)}, {version.substr(100), milliseconds(200)}},
         Framed("ok getversion"),
         {"getversion:{}"}},
        {"Exactly4096BytesInOneBurst", {{burst}}, Framed("abc"), {BodyOf(burst)}},
        {"Body200KBIn1000ByteChunks", Chunks(large, 1000, milliseconds(1)), Framed("abcdefg"), {BodyOf(large)}},
        {"Announced20Sent10", {{RawPost("20", "0123456789")}}, "", {}, Timing::kAfterReceiveTimeout},
        {"LowerCaseContentLength",
         {{Post("getversion:{}", "content-length: ")}},
         Framed("ok getversion"),
         {"getversion:{}"}},
        {"LengthMinus5", {{RawPost("-5", "getversion:{}")}}, "", {}},
        {"LengthAbc", {{RawPost("abc", "getversion:{}")}}, "", {}},
        {"Length2000000", {{RawPost("2000000", "getversion:{}")}}, "", {}},
        {"BodyOf1MiB", {{Post(largestBody)}}, Framed("ab"), {largestBody}},
        {"BodyOf1MiBAndOneByte", {{Post(bodyTooLarge)}}, "", {}},
        {"HeaderBlockOf9000Bytes",
         {{RawPost("13", "getversion:{}").insert(17, "X: " + std::string(8993, 'h') + "\r\n")}},
         "",
         {}},
        {"HeaderBlockOf1500Bytes",
         {{Post("getversion:{}").insert(17, "X-Padding: " + padding + "\r\n")}},
         Framed("ok getversion"),
         {"getversion:{}"}},
        {"Options",
         {{"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:8080\r\n\r\n"}},
         preflight,
         {}},
        {"Get", {{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}}, "", {}},
        {"Put", {{"PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 13\r\n\r\ngetversion:{}"}}, "", {}},
        {"BodyWithoutColon", {{Post("getversion")}}, "", {"getversion"}},
        {"BodyLongerThanAnnounced", {{RawPost("13", "getversion:{}more")}}, Framed("ok getversion"), {"getversion:{}"}},
    };
}

// The client side: a plain or TLS connection to the service that sends segments and
// reads what comes back until the service ends the connection.
class ServiceClient {
public:
    // TCP_NODELAY makes each send leave at once instead of being merged with the next, so the
    // segment boundaries and pauses reach the service as written. The 10 s receive time-out bounds
    // readToEnd if the service never ends the connection. The TLS context loads no trust anchor,
    // so the handshake does not depend on the server's certificate.
    ServiceClient(uint16_t port, bool tls) : fd_(vektest::connectTo("127.0.0.1", port)) {
        const int one = 1;
        setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval wait{10, 0};
        setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (!tls) return;
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_fd(ssl_.get(), fd_.Get());
        handshake_ = SSL_connect(ssl_.get()) == 1;
    }
    // A plain connection needs only the descriptor; a TLS one also needs the handshake to have
    // succeeded.
    bool connected() const { return fd_.Valid() && (!ssl_ || handshake_); }

    // False once the service has stopped taking bytes (it refused the request).
    bool send(const std::string& bytes) {
        if (ssl_) return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
        return PosixKit::SendAll(fd_.Get(), bytes.data(), bytes.size());
    }

    // Reads until recv or SSL_read returns 0 or less: an orderly end, an error, or the 10 s
    // receive time-out. ERR_clear_error drops what a failed SSL_read queued, e.g. when the service
    // closes without close_notify, so it cannot show up in later OpenSSL calls on this thread.
    std::string readToEnd() {
        std::string reply;
        char chunk[4096];
        for (;;) {
            const int n = ssl_ ? SSL_read(ssl_.get(), chunk, sizeof chunk)
                               : static_cast<int>(recv(fd_.Get(), chunk, sizeof chunk, 0));
            if (n <= 0) break;
            reply.append(chunk, static_cast<size_t>(n));
        }
        ERR_clear_error();
        return reply;
    }

private:
    // Deleters let unique_ptr release the OpenSSL objects; ssl_ is declared after ctx_, so it is
    // freed first.
    struct SslCtxFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    vektest::UniqueFd fd_;
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool handshake_ = false;
};

// The parameter pairs a transport flag, true for TLS, with a table case.
class HttpRequestTableTest : public ::testing::TestWithParam<std::tuple<bool, RequestCase>> {
protected:
    bool tls() const { return std::get<0>(GetParam()); }

    // Draining the recorded bodies first means the comparison sees only this test's dispatches.
    // Port 0 lets the kernel pick a free port, which port() reads back.
    void SetUp() override {
        hosthttp::TakeRecordedBodies();
        if (tls()) {
            std::string error;
            ASSERT_TRUE(InitLocalTlsServer(identity_.path(), &error)) << error;
        }
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        ASSERT_TRUE(listener_.Valid());
    }

    // Serves one connection as the per-user service does: a 3 s receive time-out, the
    // handshake for TLS, then child_socket_recv. `heldFor` keeps a second descriptor of
    // the socket open that long after the service closed its own, as a forked process
    // might.
    std::future<void> serveOne(milliseconds heldFor = milliseconds(0)) {
        // Runs on its own thread while the test drives the client. If no connection is accepted or
        // https_new fails, it returns without serving, and the client sees an empty reply.
        // `second` is closed only when the lambda returns, after the sleep, so with `heldFor` set
        // the socket outlives the service's own descriptor. The third argument to
        // child_socket_recv tells it whether `ssl` is in use.
        return std::async(std::launch::async, [this, heldFor] {
            const int fd = vektest::acceptWithin(listener_.Get());
            if (fd < 0) return;
            const vektest::UniqueFd second(heldFor.count() > 0 ? dup(fd) : -1);
            const timeval receiveTimeout{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
            SSL* ssl = nullptr;
            if (tls()) {
                SSL_CTX* ctx = nullptr;
                if (!(ssl = https_new(fd, &ctx))) return;
            }
            child_socket_recv(ssl, fd, tls() ? 1 : 0);
            std::this_thread::sleep_for(heldFor);
        });
    }

    uint16_t port() const { return vektest::localPort(listener_.Get()); }

private:
    vektest::TempDir identity_;
    vektest::UniqueFd listener_;
};

// The clock starts after the constructor, so the TLS handshake is not part of the timed span. A
// failed send stops the remaining segments, because the service has refused the request. Waiting
// for `served` before TakeRecordedBodies keeps the server thread from still recording while the
// test reads.
TEST_P(HttpRequestTableTest, AnswersAsTheTableSays) {
    const RequestCase& c = std::get<1>(GetParam());
    std::future<void> served = serveOne();
    ServiceClient client(port(), tls());
    ASSERT_TRUE(client.connected());
    const auto start = Clock::now();
    for (const Segment& segment : c.segments) {
        std::this_thread::sleep_for(segment.pauseBefore);
        if (!client.send(segment.bytes)) break;
    }
    const std::string reply = client.readToEnd();
    const auto elapsed = Clock::now() - start;
    ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(hosthttp::TakeRecordedBodies(), c.dispatched);
    // The limits depend on the pauses. BodyOneSecondAfterTheHeaders may take up to 3000 ms, and
    // the 1000 one-millisecond chunks up to 3000 ms. The 2.5 to 8 s window brackets the 3 s
    // receive time-out.
    milliseconds pauses{0};
    for (const Segment& segment : c.segments) pauses += segment.pauseBefore;
    if (c.timing == Timing::kAtOnce) {
        EXPECT_LT(elapsed, pauses + milliseconds(2000));  // well before the 3 s receive time-out
    } else {
        EXPECT_GE(elapsed, milliseconds(2500));
        EXPECT_LT(elapsed, milliseconds(8000));
    }
}

// Gives names such as "Tls_LengthAbc"; each case name is unique and uses only letters and digits,
// as test names need.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<bool, RequestCase>>& info) {
    return (std::get<0>(info.param) ? "Tls_" : "Plain_") + std::get<1>(info.param).name;
}

// Combine with Bool() runs every case twice: false gives the plain socket, true gives TLS.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpRequestTableTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(RequestCases())), CaseName);

// The reply and the end of the connection reach the client at once, even while another
// descriptor of the socket stays open. Once over each road.
class HeldSocketTest : public HttpRequestTableTest {};

// The service's thread keeps a second descriptor open for 5 s, so the end of the connection cannot
// come from the last descriptor closing. A reply that ends in under 2 s shows the service ended
// the connection itself. The final wait covers those 5 s.
TEST_P(HeldSocketTest, TheReplyEndsWhileAnotherDescriptorHoldsTheSocket) {
    std::future<void> served = serveOne(milliseconds(5000));
    ServiceClient client(port(), tls());
    ASSERT_TRUE(client.connected());
    const auto start = Clock::now();
    ASSERT_TRUE(client.send(Post("getversion:{}")));
    const std::string reply = client.readToEnd();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_EQ(reply, Framed("ok getversion"));
    ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Only the first table case, GetversionInOneSegment, over plain and TLS.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HeldSocketTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(RequestCases().front())), CaseName);

}  // namespace
