// What the host's TLS tests share: a process-wide server context from a fresh identity
// directory, an OpenSSL client that records what the server did (version, verification,
// certificate request, alerts, close_notify), a one-connection server thread around
// https_new, and small text helpers.
#pragma once

#include "LocalTls.h"
#include "LoopbackSockets.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hosttlstest {

std::string base64Of(const std::vector<unsigned char>& bytes);

// What `body` printed on standard output.
std::string captureStdout(const std::function<void()>& body);

struct ClientOptions {
    int minVersion = 0;  // 0: OpenSSL's default
    int maxVersion = 0;
    std::string caFile;                   // the only trust anchor; verification (with IP 127.0.0.1) when set
    std::string cipherList;               // for TLS 1.2 and below, e.g. "DEFAULT:@SECLEVEL=0"
    std::string request;                  // written after the handshake
    bool readReply = true;                // read until the server ends the connection
    std::shared_ptr<SSL_SESSION> resume;  // offered for resumption when set
};

struct ClientOutcome {
    bool handshake = false;
    long verifyResult = -1;
    int version = 0;
    bool certificateRequested = false;
    int alertReceived = -1;  // the description of an alert the server sent, -1 none
    std::string reply;
    bool closeNotify = false;              // the reply ended with the server's close_notify
    bool reused = false;                   // the server resumed the offered session
    std::shared_ptr<SSL_SESSION> session;  // what a next connection may offer, after the reply
};

// One TLS connection to 127.0.0.1:`port`.
ClientOutcome runTlsClient(uint16_t port, const ClientOptions& options);

// A listener on 127.0.0.1 whose connections the test hands to https_new.
class LocalTlsServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    uint16_t port() const { return port_; }
    const std::string& identityDir() const { return dir_.path(); }
    std::string certificateFile() const { return dir_.file("localhost.crt"); }
    // Accepts one connection and runs https_new on it; NULL when either fails.
    SSL* acceptSession(SSL_CTX** ctx = nullptr);
    // acceptSession, then `reply` written and the session ended with close_notify.
    bool serveOnce(const std::string& reply);

private:
    vektest::TempDir dir_;
    vektest::UniqueFd listener_;
    uint16_t port_ = 0;
};

}  // namespace hosttlstest
