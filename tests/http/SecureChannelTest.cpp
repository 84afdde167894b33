// libVEKSSL64 through its exports, against loopback TLS servers: which certificates
// and names a handshake accepts (and that a refused server sees no request byte), the
// codes of refused, silent and old-protocol peers, reading to the peer's close, the
// object table by raw slot, SIGPIPE and unloading.
#include "HttpTestServer.h"
#include "PrivateNetwork.h"
#include "SmartBuffer.h"
#include "TlsFixture.h"
#include "VekErrorCodes.h"

#include <dlfcn.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <fstream>

namespace {

using httptest::ChannelPtr;
using httptest::loopbackAddress;
using httptest::tlsCertificates;
using vektest::HttpTestServer;
using vektest::ResponseEnd;
using vektest::ResponseScript;
using vektest::TestIdentity;

// The request as sent; its length is always taken as sizeof minus one, so the terminating NUL
// never goes on the wire.
const char kRequest[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
// 43 bytes: a 17-byte status line, a 19-byte header line, the blank line and the five-byte body.
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// One segment holding kResponse; `end` picks how the server finishes: a close by default, or
// another ending for the tests that need one.
ResponseScript helloScript(ResponseEnd end = ResponseEnd::Close) {
    ResponseScript script;
    script.segments = {{kResponse}};
    script.end = end;
    return script;
}

// Reads with `chunk`-sized buffers until the peer's close; the code of the last call.
DWORD readAll(IVEKSSL* ssl, std::string* out, int chunk = 4096) {
    std::vector<char> buf(static_cast<size_t>(chunk));
    // The call cap keeps a peer that never closes from holding the test forever; in that case 1 is
    // returned.
    for (int calls = 0; calls < 100000; ++calls) {
        // len is in-out: it is set to the buffer size before each call and comes back as the count
        // read.
        int len = chunk;
        const DWORD rc = ssl->Recv(buf.data(), len, 0);
        // A non-zero code or an empty read ends the loop, so a failing read yields its own code
        // and a clean close yields 0.
        if (rc != 0 || len == 0) return rc;
        out->append(buf.data(), static_cast<size_t>(len));
    }
    return 1;
}

class SecureChannel : public ::testing::Test {
protected:
    // Each test stops here when dlopen or either export lookup failed, so none calls through a
    // null factory.
    void SetUp() override { ASSERT_TRUE(library_.loaded()); }
    // trust_ is declared before library_, so the CA setting exists before the library is loaded
    // and outlives it, because members are destroyed in reverse order.
    httptest::TrustedCaFile trust_;
    httptest::VekSslLibrary library_;
};

struct HandshakeCase {
    const char* name;
    // A function rather than a reference, so the table below can be built at static initialisation
    // without generating keys; tlsCertificates() runs only when a case does.
    const TestIdentity& (*identity)();
    const char* serverName;  // nullptr: the connected address is checked
    DWORD expected;
};

const TestIdentity& leaf() { return tlsCertificates().leaf; }
const TestIdentity& expired() { return tlsCertificates().expired; }
const TestIdentity& wrongName() { return tlsCertificates().wrongName; }
const TestIdentity& dnsOnly() { return tlsCertificates().dnsOnly; }
const TestIdentity& selfSigned() { return tlsCertificates().selfSigned; }

const HandshakeCase kHandshakeCases[] = {
    {"AddressInCertificate", leaf, nullptr, 0},
    {"NameInCertificate", leaf, "localhost", 0},
    {"IpLiteralName", leaf, "127.0.0.1", 0},
    {"OtherNameRequested", leaf, "other.example", VekError::kSecureChannelFailed},
    {"Untrusted", selfSigned, "localhost", VekError::kSecureChannelFailed},
    {"Expired", expired, "localhost", VekError::kServerCertExpired},
    {"WrongName", wrongName, "localhost", VekError::kSecureChannelFailed},
    {"DnsOnlyByAddress", dnsOnly, nullptr, VekError::kSecureChannelFailed},
    {"DnsOnlyByIpLiteral", dnsOnly, "127.0.0.1", VekError::kSecureChannelFailed},
    {"DnsOnlyByName", dnsOnly, "localhost", 0},
};

class Handshake : public SecureChannel, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, AcceptsOnlyAVerifiedServer) {
    const HandshakeCase& c = GetParam();
    HttpTestServer server(helloScript(), &c.identity(), {tlsCertificates().ca});
    ChannelPtr ssl = library_.create(c.serverName);
    ASSERT_EQ(ssl->Connect(loopbackAddress(), server.port()), c.expected);
    // A refused channel must act as unconnected, and the empty received() shows that no request
    // byte left before verification.
    if (c.expected != 0) {
        EXPECT_EQ(ssl->Send(kRequest, sizeof(kRequest) - 1, 0), VekError::kSocketNotConnected);
        EXPECT_EQ(server.received(), "");
        return;
    }
    ASSERT_EQ(ssl->Send(kRequest, sizeof(kRequest) - 1, 0), 0UL);
    std::string response;
    // Code 0 here means the peer's close came after the whole response.
    EXPECT_EQ(readAll(ssl.get(), &response), 0UL);
    EXPECT_EQ(response, kResponse);
    EXPECT_EQ(server.received(), kRequest);
}

// The lambda names each instance after its case, so a failure shows a name such as Expired instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Cases, Handshake, ::testing::ValuesIn(kHandshakeCases),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

TEST_F(SecureChannel, WithoutTheTrustFileTheSystemStoreDecides) {
    // Overwrites the fixture's value, so the CA file cannot be opened at Connect; the expected
    // refusal shows the test CA is not trusted from anywhere else.
    setenv("VEK_SSL_CA_FILE", "/nonexistent/update-ca.pem", 1);
    HttpTestServer server(helloScript(), &tlsCertificates().leaf);
    EXPECT_EQ(library_.create("localhost")->Connect(loopbackAddress(), server.port()), VekError::kSecureChannelFailed);
    EXPECT_EQ(server.received(), "");
}

TEST_F(SecureChannel, PeerCloseEndsTheDataWithOrWithoutCloseNotify) {
    // Both endings must give the full body and code 0, so a missing close_notify counts as the end
    // of data.
    for (ResponseEnd end : {ResponseEnd::Close, ResponseEnd::CloseWithoutNotify}) {
        HttpTestServer server(helloScript(end), &tlsCertificates().leaf);
        ChannelPtr ssl = library_.create();
        ASSERT_EQ(ssl->Connect(loopbackAddress(), server.port()), 0UL);
        ASSERT_EQ(ssl->Send(kRequest, sizeof(kRequest) - 1, 0), 0UL);
        std::string response;
        EXPECT_EQ(readAll(ssl.get(), &response), 0UL);
        EXPECT_EQ(response, kResponse);
        // Disconnect after the peer has gone, and again after that, both return 0.
        EXPECT_EQ(ssl->Disconnect(), 0UL);
        EXPECT_EQ(ssl->Disconnect(), 0UL) << "a second Disconnect";
    }
}

TEST_F(SecureChannel, RecvOfOneByteAtATime) {
    HttpTestServer server(helloScript(), &tlsCertificates().leaf);
    ChannelPtr ssl = library_.create();
    ASSERT_EQ(ssl->Connect(loopbackAddress(), server.port()), 0UL);
    ASSERT_EQ(ssl->Send(kRequest, sizeof(kRequest) - 1, 0), 0UL);
    std::string response;
    // With one-byte reads, 43 calls each return a byte and the 44th returns len 0, so the rest of
    // each TLS record must be kept between calls.
    EXPECT_EQ(readAll(ssl.get(), &response, 1), 0UL);
    EXPECT_EQ(response, kResponse);
}

TEST_F(SecureChannel, RefusedPortGivesTheErrorNumber) {
    int port = 0;
    {
        // The server lives only in this scope, so `port` names a loopback port that was just free
        // and now has no listener.
        HttpTestServer closed(helloScript());
        port = closed.port();
    }
    ChannelPtr ssl = library_.create();
    // The refused connect returns the system error number itself rather than a library code.
    EXPECT_EQ(ssl->Connect(loopbackAddress(), static_cast<USHORT>(port)), 111UL);
    EXPECT_EQ(ssl->Connect(0, 443), VekError::kSocketBadAddress);
    EXPECT_EQ(ssl->Connect(loopbackAddress(), 0), VekError::kSocketBadAddress);
    int len = 4;
    char buf[4];
    // Recv after connects that all failed reports not connected.
    EXPECT_EQ(ssl->Recv(buf, len, 0), VekError::kSocketNotConnected);
}

TEST_F(SecureChannel, SilentPeerTimesOutTheHandshakeInTenSeconds) {
    ResponseScript silent;
    silent.silent = true;
    HttpTestServer server(silent, &tlsCertificates().leaf);
    ChannelPtr ssl = library_.create();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ssl->Connect(loopbackAddress(), server.port()), VekError::kTimedOut);
    const auto took = std::chrono::steady_clock::now() - start;
    // Bounds of 9.5 s and 13 s around the ten-second limit leave room for timer rounding and a
    // loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LE(took, std::chrono::seconds(13));
}

TEST_F(SecureChannel, OldProtocolServerIsRefused) {
    VEK_REQUIRE_PRIVATE_NETWORK();
    // s_server is limited to TLS 1.1, with security level 0 so its old ciphers are allowed; the
    // library must refuse that handshake.
    httptest::ReferenceServer server(4433, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(library_.create("localhost")->Connect(loopbackAddress(), 4433), VekError::kSecureChannelFailed);
}

// Calls vtable entry `slot` of `object` with the given signature.
template <typename R, typename... Args>
R callSlot(void* object, int slot, Args... args) {
    // Under the Itanium C++ ABI the first word of a polymorphic object points to its vtable; the
    // entry is called with the object first, as a member function receives this.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<R (*)(void*, Args...)>(table[slot])(object, args...);
}

TEST_F(SecureChannel, ObjectTableByRawSlots) {
    HttpTestServer server(helloScript(), &tlsCertificates().rsaLeaf);
    ChannelPtr held = library_.create();
    void* ssl = held.get();
    // create() already holds one reference, so AddRef returns 2 and the following Release brings
    // the count back to 1 without deleting.
    EXPECT_EQ(callSlot<ULONG>(ssl, 1), 2UL);                                                              // AddRef
    EXPECT_EQ(callSlot<ULONG>(ssl, 2), 1UL);                                                              // Release
    // The extra parentheses keep the template argument commas from splitting the macro arguments.
    ASSERT_EQ((callSlot<DWORD, ULONG, USHORT>(ssl, 5, loopbackAddress(), server.port())), 0UL);           // Connect
    EXPECT_EQ((callSlot<DWORD, const char*, int, int>(ssl, 7, kRequest, sizeof(kRequest) - 1, 0)), 0UL);  // Send
    char buf[256] = {};
    int len = sizeof(buf);
    EXPECT_EQ((callSlot<DWORD, char*, int*, int>(ssl, 8, buf, &len, 0)), 0UL);  // Recv (reference = pointer)
    EXPECT_GT(len, 0);
    // Set to the other value first, so a call that writes nothing fails the check.
    SSL_TYPE type = Bidirectional;
    EXPECT_EQ((callSlot<DWORD, SSL_TYPE*>(ssl, 9, &type)), 0UL);  // GetSSLType
    EXPECT_EQ(type, Unidirectional);
    CSmartBuffer der;
    EXPECT_EQ((callSlot<DWORD, IBuffer*>(ssl, 10, &der)), 0UL);  // GetCert
    unsigned char* expected = nullptr;
    // i2d_X509 with a null output pointer allocates the DER encoding, which is freed below; the
    // channel must hand out exactly those bytes.
    const int expectedSize = i2d_X509(tlsCertificates().rsaLeaf.cert.get(), &expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der.GetBytes()), der.GetSize()),
              std::string(reinterpret_cast<char*>(expected), static_cast<size_t>(expectedSize)));
    OPENSSL_free(expected);
    EXPECT_STREQ(callSlot<LPCSTR>(ssl, 11), "RSA");                    // GetCertALG
    EXPECT_EQ((callSlot<DWORD, const char*>(ssl, 12, "1234")), ~0UL);  // SetPin
    EXPECT_EQ(callSlot<DWORD>(ssl, 6), 0UL);                           // Disconnect
    // After Disconnect the certificate is gone: GetCert reports not connected and GetCertALG
    // returns null.
    EXPECT_EQ((callSlot<DWORD, IBuffer*>(ssl, 10, &der)), VekError::kSocketNotConnected);
    EXPECT_EQ(callSlot<LPCSTR>(ssl, 11), nullptr);
    // release() stops ChannelPtr from calling Release, so only the slot 0 call can free this
    // object.
    callSlot<void>(library_.create().release(), 0);  // Destroy deletes (a leak shows under ASan)
}

TEST_F(SecureChannel, EcCertificateAlgorithm) {
    HttpTestServer server(helloScript(), &tlsCertificates().leaf);
    ChannelPtr ssl = library_.create();
    ASSERT_EQ(ssl->Connect(loopbackAddress(), server.port()), 0UL);
    // The default leaf, unlike rsaLeaf, must be reported as EC.
    EXPECT_STREQ(ssl->GetCertALG(), "EC");
}

// A peer that resets the connection: the writes fail, the process lives on, although
// SIGPIPE has its default action.
TEST_F(SecureChannel, ResettingPeerRaisesNoSigpipe) {
    const TestIdentity& leaf = tlsCertificates().leaf;
    // The server starts in the child: a fork must not inherit another thread's locks.
    const auto result = vektest::runInChild([&] {
        // With the default action, a write to the reset socket would kill the child unless the
        // library keeps the signal from being raised.
        signal(SIGPIPE, SIG_DFL);
        HttpTestServer server(helloScript(ResponseEnd::Reset), &leaf);
        ChannelPtr ssl = library_.create();
        if (ssl->Connect(loopbackAddress(), server.port()) != 0) return 2;
        if (ssl->Send(kRequest, sizeof(kRequest) - 1, 0) != 0) return 3;
        std::string response;
        // The reset must show as a non-zero read code rather than a clean close.
        const DWORD readCode = readAll(ssl.get(), &response);
        std::string block(16384, 'x');
        DWORD sendCode = 0;
        // Up to 50 blocks of 16384 bytes, 800 KiB in all, fill the socket buffers so that a write
        // meets the reset; the loop stops at the first failing Send.
        for (int i = 0; i < 50 && sendCode == 0; ++i) sendCode = ssl->Send(block.data(), (int)block.size(), 0);
        ssl->Disconnect();
        return readCode != 0 && sendCode != 0 ? 0 : 4;
    });
    // exited is false when a signal ended the child; the signal number is then printed.
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitCode, 0);
}

TEST(SecureChannelLibrary, UnloadsCompletely) {
    const std::string path = vektest::builtFile("libVEKSSL64.so");
    {
        httptest::TrustedCaFile trust;
        httptest::VekSslLibrary library;
        ASSERT_TRUE(library.loaded());
        HttpTestServer server(helloScript(), &tlsCertificates().leaf);
        // ChannelPtr is declared last in the scope, so it is released first, the server stops
        // next, and the library is closed only after both.
        ChannelPtr ssl = library.create("localhost");
        ASSERT_EQ(ssl->Connect(loopbackAddress(), server.port()), 0UL);
        ASSERT_EQ(ssl->Send(kRequest, sizeof(kRequest) - 1, 0), 0UL);
    }
    // With RTLD_NOLOAD, dlopen maps nothing and returns null only when the library is no longer
    // resident.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped after dlclose";
}

}  // namespace
