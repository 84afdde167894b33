// Real handshakes on loopback against the process-wide context: verified TLS 1.3 and 1.2
// with the identity's certificate as the only anchor, TLS 1.1 refused, no certificate
// request, returning clients resumed, clients that speak no TLS or stall, many sessions
// in a row and at once with the context's references balanced, and the parent's silent
// release after fork.
#include "HostTlsFixture.h"

#include "PosixKit/WholeFile.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using hosttlstest::captureStdout;
using hosttlstest::ClientOptions;
using hosttlstest::ClientOutcome;
using hosttlstest::runTlsClient;
using Clock = std::chrono::steady_clock;

class LocalTlsHandshakeTest : public hosttlstest::LocalTlsServerTest {};

struct VersionCase {
    const char* name;
    int version;
};

TEST_F(LocalTlsHandshakeTest, ModernVersionsVerifyWithTheCertificateFileAsOnlyAnchor) {
    for (const VersionCase& c : {VersionCase{"TLS 1.3", TLS1_3_VERSION}, VersionCase{"TLS 1.2", TLS1_2_VERSION}}) {
        SCOPED_TRACE(c.name);
        ClientOptions options;
        options.minVersion = options.maxVersion = c.version;
        options.caFile = certificateFile();
        auto client = std::async(std::launch::async, [&] { return runTlsClient(port(), options); });
        SSL_CTX* ctx = nullptr;
        SSL* ssl = acceptSession(&ctx);
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(ctx, SSL_get_SSL_CTX(ssl));
        const int fd = SSL_get_fd(ssl);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking mode restored after the handshake";
        EXPECT_EQ(SSL_write(ssl, "hello", 5), 5);
        ReleaseTlsSession(ssl, TlsSessionEnd::kCloseNotify);
        close(fd);

        const ClientOutcome outcome = client.get();
        EXPECT_TRUE(outcome.handshake);
        EXPECT_EQ(outcome.verifyResult, X509_V_OK);
        EXPECT_EQ(outcome.version, c.version);
        EXPECT_FALSE(outcome.certificateRequested);
        EXPECT_EQ(outcome.reply, "hello");
        EXPECT_TRUE(outcome.closeNotify);
    }
}

TEST_F(LocalTlsHandshakeTest, Tls11IsRefusedWithAProtocolVersionAlert) {
    ClientOptions options;
    options.minVersion = options.maxVersion = TLS1_1_VERSION;
    options.cipherList = "DEFAULT:@SECLEVEL=0";
    auto client = std::async(std::launch::async, [&] { return runTlsClient(port(), options); });
    SSL* ssl = nullptr;
    const std::string printed = captureStdout([&] { ssl = acceptSession(); });
    EXPECT_EQ(ssl, nullptr);
    EXPECT_EQ(printed, "SSL_accept error\n");
    const ClientOutcome outcome = client.get();
    EXPECT_FALSE(outcome.handshake);
    EXPECT_EQ(outcome.alertReceived, SSL_AD_PROTOCOL_VERSION);
}

// A returning client offers the session of its last connection: resumed, without the
// certificate, for as long as the process-wide context lives; a context built afresh
// has ticket keys of its own, so the old session gets a full handshake instead.
TEST_F(LocalTlsHandshakeTest, AReturningClientResumesWhileTheContextLives) {
    const auto served = [this](const ClientOptions& options) {
        auto client = std::async(std::launch::async, [&] { return runTlsClient(port(), options); });
        EXPECT_TRUE(serveOnce("ok"));
        return client.get();
    };
    for (const VersionCase& c : {VersionCase{"TLS 1.3", TLS1_3_VERSION}, VersionCase{"TLS 1.2", TLS1_2_VERSION}}) {
        SCOPED_TRACE(c.name);
        ClientOptions options;
        options.minVersion = options.maxVersion = c.version;
        options.caFile = certificateFile();
        const ClientOutcome first = served(options);
        ASSERT_TRUE(first.handshake);
        EXPECT_FALSE(first.reused);
        ASSERT_TRUE(first.session && SSL_SESSION_is_resumable(first.session.get()));

        options.resume = first.session;
        for (int visit = 0; visit < 3; ++visit) {
            const ClientOutcome returning = served(options);
            EXPECT_TRUE(returning.reused) << "visit " << visit;
            EXPECT_EQ(returning.version, c.version);
            EXPECT_EQ(returning.reply, "ok");
            EXPECT_TRUE(returning.closeNotify);
            options.resume = returning.session;
        }

        std::string error;
        ASSERT_TRUE(InitLocalTlsServer(identityDir(), &error)) << error;
        const ClientOutcome afterRebuild = served(options);
        EXPECT_TRUE(afterRebuild.handshake);
        EXPECT_FALSE(afterRebuild.reused);
        EXPECT_EQ(afterRebuild.verifyResult, X509_V_OK);
        EXPECT_EQ(afterRebuild.reply, "ok");
    }
}

// A client that speaks no TLS or stalls ends the handshake by the 3 s deadline with the
// socket closed.
struct StalledClientCase {
    const char* name;
    std::string firstBytes;  // sent at once
    bool trickle;            // then one byte every 200 ms
    std::chrono::milliseconds atLeast;
};

TEST_F(LocalTlsHandshakeTest, NonTlsAndStalledClientsFailByTheDeadline) {
    const std::vector<StalledClientCase> cases = {
        {"plain HTTP", "POST / HTTP/1.1\r\nContent-Length: 13\r\n\r\ngetversion:{}", false,
         std::chrono::milliseconds(0)},
        {"silent", "", false, std::chrono::milliseconds(2900)},
        // The first bytes of a TLS record header announcing a ClientHello of 512 bytes.
        {"trickling", std::string("\x16\x03\x01\x02\x00", 5), true, std::chrono::milliseconds(2900)},
    };
    for (const StalledClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        vektest::UniqueFd client(vektest::connectTo("127.0.0.1", port()));
        ASSERT_TRUE(client.Valid());
        if (!c.firstBytes.empty()) {
            ASSERT_TRUE(PosixKit::SendAll(client.Get(), c.firstBytes.data(), c.firstBytes.size()));
        }
        std::thread trickler([&] {
            while (c.trickle && !done) {
                send(client.Get(), "\x01", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        const auto start = Clock::now();
        SSL* ssl = nullptr;
        const std::string printed = captureStdout([&] { ssl = acceptSession(); });
        const auto took = Clock::now() - start;
        done = true;
        trickler.join();
        EXPECT_EQ(ssl, nullptr);
        EXPECT_EQ(printed, "SSL_accept error\n");
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, std::chrono::milliseconds(4500));
        // The server closed its end: the client's read ends instead of waiting.
        timeval wait{5, 0};
        setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[512];
        ssize_t n;
        while ((n = recv(client.Get(), buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "errno " << errno;
    }
}

// The free callback of an ex_data index tells when a context is really freed.
std::atomic<int> gContextsFreed{0};
void countFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    if (ptr != nullptr) ++gContextsFreed;
}

TEST_F(LocalTlsHandshakeTest, ManySessionsInARowAndAtOnceLeaveTheContextReferencesBalanced) {
    const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, countFree);
    ASSERT_GE(index, 0);
    SSL_CTX* processContext = nullptr;

    constexpr int kSequential = 500;
    auto clients = std::async(std::launch::async, [&] {
        int ok = 0;
        for (int i = 0; i < kSequential; ++i) ok += runTlsClient(port(), {}).reply == "ok" ? 1 : 0;
        return ok;
    });
    for (int i = 0; i < kSequential; ++i) {
        SSL_CTX* ctx = nullptr;
        SSL* ssl = acceptSession(&ctx);
        ASSERT_NE(ssl, nullptr) << "session " << i;
        if (processContext == nullptr) {
            processContext = ctx;
            SSL_CTX_set_ex_data(processContext, index, processContext);
        }
        EXPECT_EQ(ctx, processContext);
        const int fd = SSL_get_fd(ssl);
        SSL_write(ssl, "ok", 2);
        ReleaseTlsSession(ssl, TlsSessionEnd::kCloseNotify);
        close(fd);
    }
    EXPECT_EQ(clients.get(), kSequential);

    constexpr int kParallel = 20;
    std::vector<std::future<ClientOutcome>> parallelClients;
    std::vector<std::future<bool>> servers;
    for (int i = 0; i < kParallel; ++i) {
        servers.push_back(std::async(std::launch::async, [this] { return serveOnce("ok"); }));
        parallelClients.push_back(std::async(std::launch::async, [this] { return runTlsClient(port(), {}); }));
    }
    for (int i = 0; i < kParallel; ++i) {
        EXPECT_TRUE(servers[i].get());
        EXPECT_EQ(parallelClients[i].get().reply, "ok");
    }

    // Only the process's own reference is left: replacing the context frees it.
    EXPECT_EQ(gContextsFreed.load(), 0);
    std::string error;
    ASSERT_TRUE(InitLocalTlsServer(identityDir(), &error)) << error;
    EXPECT_EQ(gContextsFreed.load(), 1);
}

TEST_F(LocalTlsHandshakeTest, TheParentsSilentReleaseAfterForkLeavesTheChildsSessionRunning) {
    auto client = std::async(std::launch::async, [&] { return runTlsClient(port(), {}); });
    SSL* ssl = acceptSession();
    ASSERT_NE(ssl, nullptr);
    const int fd = SSL_get_fd(ssl);
    int order[2];
    ASSERT_EQ(pipe(order), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go;
        close(order[1]);
        const bool released = read(order[0], &go, 1) == 0;  // the parent has let go of its copy
        const bool written = SSL_write(ssl, "from the child", 14) == 14;
        ReleaseTlsSession(ssl, TlsSessionEnd::kCloseNotify);
        close(fd);
        _exit(released && written ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    close(order[0]);
    ReleaseTlsSession(ssl, TlsSessionEnd::kSilent);
    close(fd);
    close(order[1]);
    const vektest::ProcessResult exited = vektest::waitForExit(child, std::chrono::seconds(10));
    EXPECT_TRUE(exited.exited && exited.exitCode == 0);
    const ClientOutcome outcome = client.get();
    EXPECT_EQ(outcome.reply, "from the child");
    EXPECT_TRUE(outcome.closeNotify);
}

}  // namespace
