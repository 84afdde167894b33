// HttpRequest over TLS through the real libVEKSSL64: bodies of every framing, a
// reference server, servers whose certificate must be refused (they see no request
// byte), time-outs a TLS socket ignores, and many requests in a row.
#include "HttpFixture.h"
#include "HttpTestServer.h"
#include "PrivateNetwork.h"
#include "TlsFixture.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

namespace {

using httptest::fetch;
using httptest::tlsCertificates;
using httptest::url;
using vektest::HttpTestServer;
using vektest::ResponseScript;
using vektest::TestIdentity;
using namespace std::chrono_literals;

// Each test holds both members for its whole run, so every suite derived from this fixture has
// them before its first request.
class Https : public ::testing::Test {
protected:
    httptest::TrustedCaFile trust_;
    // Loaded by path first: the socket's load by name then finds it by its soname, also
    // where a sanitizer's dlopen wrapper hides the program's run path.
    httptest::VekSslLibrary library_;
};

// The segments the TLS server sends in order, and the body the client must end with.
struct BodyCase {
    const char* name;
    std::vector<vektest::ResponseSegment> segments;
    std::string body;
};

std::vector<BodyCase> bodyCases() {
    // Sent as a segment of its own after the header block, so the body does not arrive with the
    // headers.
    const std::string big(100000, 'z');
    return {
        {"Sized", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, "hello"},
        {"SizedLarge", {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}, {big}}, big},
        {"Chunked",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}, {"2\r\nde\r\n0\r\n\r\n", 20ms}},
         "abcde"},
        {"CloseDelimited", {{"HTTP/1.0 200 OK\r\n\r\nab"}, {"cd", 20ms}}, "abcd"},
    };
}

class HttpsBody : public Https, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpsBody, ArrivesWhole) {
    HttpTestServer server(ResponseScript{GetParam().segments}, &tlsCertificates().leaf);
    // A path with a query checks that both reach the request line as written.
    const auto got = fetch(url("https", "localhost", server.port(), "/u?v=1"));
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, GetParam().body);
    // rfind at offset 0 returns 0 only when the received bytes start with this prefix; the later
    // headers are not compared here.
    EXPECT_EQ(server.received().rfind(
                  "GET /u?v=1 HTTP/1.1\r\nAccept: */*\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n", 0),
              0u)
        << server.received();
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsBody, ::testing::ValuesIn(bodyCases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// The identity is a function, so tlsCertificates() runs only when a test calls it, not while this
// static table is initialised.
struct RefusedCase {
    const char* name;
    const TestIdentity& (*identity)();
    const char* host;
    DWORD expected;
};

// An expired certificate has its own code; an untrusted issuer, a wrong name and a certificate
// with only DNS names reached by address all give kSecureChannelFailed.
const RefusedCase kRefusedCases[] = {
    {"Untrusted", []() -> const TestIdentity& { return tlsCertificates().selfSigned; }, "localhost",
     VekError::kSecureChannelFailed},
    {"Expired", []() -> const TestIdentity& { return tlsCertificates().expired; }, "localhost",
     VekError::kServerCertExpired},
    {"WrongName", []() -> const TestIdentity& { return tlsCertificates().wrongName; }, "localhost",
     VekError::kSecureChannelFailed},
    {"DnsOnlyCertificateForAnAddress", []() -> const TestIdentity& { return tlsCertificates().dnsOnly; }, "127.0.0.1",
     VekError::kSecureChannelFailed},
};

class HttpsRefused : public Https, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HttpsRefused, GetsNoRequestByte) {
    const RefusedCase& c = GetParam();
    HttpTestServer server(vektest::simpleResponse("Content-Length: 2\r\n", "ok"), &c.identity());
    const auto got = fetch(url("https", c.host, server.port()));
    EXPECT_EQ(got.result, c.expected);
    EXPECT_EQ(got.body, "stale") << "ack untouched";
    // The handshake failed before any request byte was written.
    EXPECT_EQ(server.received(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Unlike the DNS-only case, the leaf certificate is accepted when the host is written as an
// address.
TEST_F(Https, AddressWithAnAddressCertificate) {
    HttpTestServer server(vektest::simpleResponse("Content-Length: 2\r\n", "ok"), &tlsCertificates().leaf);
    EXPECT_EQ(fetch(url("https", "127.0.0.1", server.port())).body, "ok");
}

// The socket is plain until the https URL replaces it; the replacement has the library's
// own time-outs, so a server slower than the ones set still answers.
TEST_F(Https, TimeOutsSetBeforeHaveNoEffect) {
    ResponseScript slow;
    slow.segments = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1500ms}};
    HttpTestServer server(slow, &tlsCertificates().leaf);
    CHttpTransfer transfer(FALSE);
    // 200 ms against a server that answers after 1500 ms.
    transfer.SetTimeOut(200, 200);
    const auto got = fetch(url("https", "localhost", server.port()), &transfer);
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "ok");
    // Set again while the transfer already holds the TLS socket from the first request; the 1500
    // ms answer must still arrive.
    transfer.SetTimeOut(200, 200);
    EXPECT_EQ(fetch(url("https", "localhost", server.port()), &transfer).body, "ok") << "on the TLS socket itself";
}

TEST_F(Https, ReferenceServerWithHttp10) {
    VEK_REQUIRE_PRIVATE_NETWORK();
    // A fixed port, unlike the server.port() of the other tests, so the URL can be written out.
    httptest::ReferenceServer server(4433);
    vektest::writeFile(server.file("index.txt"), "served by the reference server\n");
    ASSERT_TRUE(server.ready());
    const auto got = fetch("https://localhost:4433/index.txt");
    EXPECT_EQ(got.result, 0UL);
    EXPECT_EQ(got.body, "served by the reference server\n");
}

TEST_F(Https, DefaultPort) {
    VEK_REQUIRE_PRIVATE_NETWORK();
    // Listens on 443, so the URL without a port reaches it, and the Host header must still name
    // :443.
    HttpTestServer server(vektest::simpleResponse("Content-Length: 2\r\n", "ok"), &tlsCertificates().leaf, {}, 443);
    const auto got = fetch("https://127.0.0.1/");
    EXPECT_EQ(got.body, "ok");
    EXPECT_NE(server.received().find("\r\nHost: 127.0.0.1:443\r\n"), std::string::npos) << server.received();
}

TEST_F(Https, ManyRequestsInARow) {
    HttpTestServer server(vektest::simpleResponse("Content-Length: 5\r\n", "hello"), &tlsCertificates().leaf);
    CHttpTransfer transfer(FALSE);
    // One transfer object for all 200 requests; ASSERT stops the loop at the first failure and
    // reports its index.
    for (int i = 0; i < 200; ++i) {
        const auto got = fetch(url("https", "localhost", server.port()), &transfer);
        ASSERT_EQ(got.result, 0UL) << "request " << i;
        ASSERT_EQ(got.body, "hello") << "request " << i;
    }
    // One connection per request: none is reused.
    EXPECT_EQ(server.connections(), 200);
}

}  // namespace
