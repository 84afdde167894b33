// The host under test in a private network and /tmp, as root unless a case says
// otherwise, with its TLS identity in a directory of the private /tmp.
#pragma once

#include "HostClient.h"
#include "HostUnderTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace hosttest {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts a host with the fixture's settings and waits until it listens.
    std::unique_ptr<vektest::HostUnderTest> startHost(uid_t asUser = vektest::HostUnderTest::kSameUser);

    // "QueryService" from `uid` on the plain or the TLS listener; the bytes received.
    std::string query(uid_t uid, bool tls) const;
    // One POST of `body` from `uid` to the service on `port` (TLS when `tls`).
    std::string post(uid_t uid, uint16_t port, bool tls, const std::string& body) const;
    // An exchange with the fixture's certificate as the TLS anchor when `tls`, connecting
    // again after handshakes the host dropped at its deadline, three connections at most.
    Exchange exchangeTo(uid_t uid, uint16_t port, bool tls, std::vector<std::string> segments) const;

    const std::string& tlsDir() const { return tlsDir_; }
    std::string certificateFile() const { return tlsDir_ + "/localhost.crt"; }

private:
    std::string tlsDir_;
};

// The body of a 200 framing (what follows its blank line); "" when there is none.
std::string bodyOf(const std::string& reply);

// The "value" of a framed JSON reply; null when the reply is not one.
Json::Value replyValue(const std::string& reply);

}  // namespace hosttest
