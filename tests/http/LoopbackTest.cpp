// HttpRequest against a plain loopback server: the bytes that go out, bodies whatever
// the status, the codes of refused ports, refused URLs and limits, and how long stalled
// and slow peers are waited for.
#include "HttpFixture.h"
#include "HttpTestServer.h"
#include "PrivateNetwork.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

namespace {

using httptest::fetch;
using httptest::url;
using vektest::HttpTestServer;
using vektest::ResponseEnd;
using vektest::ResponseScript;
using vektest::simpleResponse;
using namespace std::chrono_literals;

// The agent line every request carries by default, right after Host.
const std::string kAgentLine = "User-Agent: Tavo University Http Client/Windows PC\r\n";

// sized("0123456789abcdef") gives "Content-Length: 16" followed by those 16 bytes.
std::string sized(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpLoopback, SendsExactlyTheRequest) {
    HttpTestServer server(simpleResponse("Content-Length: 5\r\n", "hello"));
    const auto got = fetch(url("http", "127.0.0.1", server.port(), "/a/b?q=1&r=%41"));
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "hello");
    // Byte for byte: request line, Accept, Host with its port, agent, Connection: close and the
    // empty line; the query and the %41 go out unchanged.
    EXPECT_EQ(server.received(), "GET /a/b?q=1&r=%41 HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                                     std::to_string(server.port()) + "\r\n" + kAgentLine + "Connection: close\r\n\r\n");
}

TEST(HttpLoopback, BodyGoesOutUpToItsFirstZeroByte) {
    HttpTestServer server(simpleResponse("Content-Length: 2\r\n", "ok"));
    // Five bytes with a zero at index 2: only "ab" goes out and Content-Length says 2; the
    // caller's header comes after Content-Length and before Accept.
    const auto got =
        fetch(url("http", "127.0.0.1", server.port()), nullptr, L"POST", std::string("ab\0cd", 5), L"X-Probe: 1");
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(server.received(),
              "POST / HTTP/1.1\r\nContent-Length: 2\r\nX-Probe: 1\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                  std::to_string(server.port()) + "\r\n" + kAgentLine + "Connection: close\r\n\r\nab");
}

TEST(HttpLoopback, ErrorStatusBodyReturnsLikeAnyOther) {
    // A 404 still gives result 0; the status is not turned into an error.
    HttpTestServer server(simpleResponse("Content-Length: 9\r\n", "not there", "404 Not Found"));
    const auto got = fetch(url("http", "127.0.0.1", server.port()));
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "not there");
}

TEST(HttpLoopback, BodyWithoutLengthRunsToTheClose) {
    ResponseScript script;
    // No length and no chunking on HTTP/1.1, so the body is everything until the server closes.
    script.segments = {{"HTTP/1.1 200 OK\r\n\r\nab"}, {"cd", 50ms}, {"ef", 50ms}};
    HttpTestServer server(script);
    const auto got = fetch(url("http", "127.0.0.1", server.port()));
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "abcdef");
}

TEST(HttpLoopback, ChunkedAcrossSegments) {
    ResponseScript script;
    // The first chunk is split across segments, the second has an extension, and the encoding name
    // is in mixed case.
    script.segments = {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nab"},
                       {"cd\r\n", 20ms},
                       {"3;x=y\r\nefg\r\n0\r\n\r\n", 20ms}};
    HttpTestServer server(script);
    const auto got = fetch(url("http", "127.0.0.1", server.port()));
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "abcdefg");
}

TEST(HttpLoopback, RefusedPortGivesTheErrorNumber) {
    // The server is destroyed at the end of this block, leaving a port nothing listens on.
    unsigned port = 0;
    {
        HttpTestServer closed(simpleResponse("", ""));
        port = closed.port();
    }
    // The socket's error number comes back as the result, not a kHttp code.
    EXPECT_EQ(fetch(url("http", "127.0.0.1", port)).result, 111UL);
}

// A URL the splitter refuses, or one of another scheme, is not sent at all.
TEST(HttpLoopback, RefusedUrlsSendNothing) {
    HttpTestServer server(simpleResponse("Content-Length: 2\r\n", "ok"));
    const std::string port = std::to_string(server.port());
    // Wrong or missing scheme, CR LF or a blank in the path, and the empty string.
    for (const std::string& bad :
         {"httpx://127.0.0.1:" + port + "/", "ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/",
          "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1", "http://127.0.0.1:" + port + "/a b", std::string()}) {
        const auto got = fetch(bad);
        EXPECT_EQ(got.result, VekError::kHttpBadRequest) << bad;
        EXPECT_EQ(got.body, "stale") << "ack untouched";
    }
    // A NULL method is refused the same way.
    EXPECT_EQ(fetch(url("http", "127.0.0.1", server.port()), nullptr, nullptr).result, VekError::kHttpBadRequest);
    // None of the refused requests opened a connection.
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpLoopback, LimitLeavesTheAckEmpty) {
    HttpTestServer server(ResponseScript{{{sized("0123456789abcdef")}}});
    CHttpTransfer transfer(FALSE);
    // A 10-byte limit against a 16-byte body fails, and the ack is emptied rather than left
    // "stale".
    transfer.SetResponseLimits(10, 60000);
    const auto got = fetch(url("http", "127.0.0.1", server.port()), &transfer);
    EXPECT_EQ(got.result, VekError::kHttpResponseLimit);
    EXPECT_EQ(got.body, "");
    // A limit equal to the body size, 16, lets it through, so the limit counts as reached only
    // when exceeded.
    transfer.SetResponseLimits(16, 60000);
    EXPECT_EQ(fetch(url("http", "127.0.0.1", server.port()), &transfer).body, "0123456789abcdef")
        << "the same transfer object serves again";
}

TEST(HttpLoopback, StalledPeerEndsWithTheReceiveTimeOut) {
    ResponseScript script;
    // Announces 6 bytes, sends 3 and then keeps the connection open.
    script.segments = {{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"}};
    script.end = ResponseEnd::Stall;
    HttpTestServer server(script);
    CHttpTransfer transfer(FALSE);
    transfer.SetTimeOut(3000, 3000);
    const auto got = fetch(url("http", "127.0.0.1", server.port()), &transfer);
    EXPECT_EQ(got.result, 0UL);
    // Still result 0, with the missing 3 bytes zero-filled to the announced size.
    EXPECT_EQ(got.body, std::string("abc\0\0\0", 6));
    // Roughly the 3000 ms receive time-out, with room for a slow machine.
    EXPECT_GE(got.took, 2900ms);
    EXPECT_LE(got.took, 6000ms);
}

TEST(HttpLoopback, TricklingPeerEndsAtTheTotalDeadline) {
    ResponseScript script;
    // One byte a second keeps every wait under the 3000 ms receive time-out, so only the 3000 ms
    // total deadline given to SetResponseLimits ends the read.
    script.segments = {{"HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n"}};
    for (int i = 0; i < 60; ++i) script.segments.push_back({"x", 1000ms});
    HttpTestServer server(script);
    CHttpTransfer transfer(FALSE);
    transfer.SetTimeOut(3000, 3000);
    transfer.SetResponseLimits(1 << 20, 3000);
    const auto got = fetch(url("http", "127.0.0.1", server.port()), &transfer);
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body.size(), 60u) << "the announced size, zero-filled";
    // About three bytes arrive in 3 s, so the first zero is at index 4 or earlier.
    EXPECT_LE(got.body.find('\0'), 4u);
    EXPECT_GE(got.took, 2900ms);
    EXPECT_LE(got.took, 5500ms);
}

TEST(HttpPrivateNetwork, DefaultPortAndUnknownHost) {
    VEK_REQUIRE_PRIVATE_NETWORK();
    // Bound to port 80, so the URL without a port reaches it and Host still names :80.
    HttpTestServer server(simpleResponse("Content-Length: 2\r\n", "ok"), nullptr, {}, 80);
    const auto got = fetch("http://127.0.0.1/p");
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "ok");
    EXPECT_NE(server.received().find("\r\nHost: 127.0.0.1:80\r\n"), std::string::npos) << server.received();

    DWORD address = 0;
    // The resolver's own code for a name under .invalid; fetch must pass that same code through.
    const DWORD resolverCode = CCommonSocket::DnsToIP("no-such-host.invalid", address);
    ASSERT_NE(resolverCode, 0UL);
    EXPECT_EQ(fetch("http://no-such-host.invalid/").result, resolverCode);
}

}  // namespace
