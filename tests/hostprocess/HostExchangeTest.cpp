// The tests' TLS client connects again only after a handshake the host dropped at its
// deadline, never where the host's close is its answer: a scripted peer plays the host.
#include "HostClient.h"
#include "HttpTestServer.h"
#include "TestPki.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hosttest {
namespace {

using namespace std::chrono_literals;

// Past the host's deadline, so the client's wait is past it as well.
constexpr std::chrono::milliseconds kPastTheDeadline = vektest::kHostHandshakeDeadline + 200ms;

vektest::ResponseScript silentFor(std::chrono::milliseconds silence) {
    vektest::ResponseScript script;
    script.silent = true;
    script.silence = silence;
    return script;
}

// Completes the handshake (issuing its tickets), takes the request and closes without a byte.
vektest::ResponseScript nothingAfterTheHandshakeFor(std::chrono::milliseconds pause) {
    vektest::ResponseScript script;
    script.segments.push_back({"", pause});
    script.end = vektest::ResponseEnd::CloseWithoutNotify;
    return script;
}

TEST(HostExchange, OnlyAHandshakeDroppedAtTheHostsDeadlineIsMadeAgain) {
    vektest::CertProfile profile;
    profile.ipAddresses = {"127.0.0.1"};
    const vektest::TestIdentity identity = vektest::makeSelfSigned(profile);
    const vektest::TempDir dir;
    const std::string caFile = dir.file("ca.pem");
    vektest::writeFile(caFile, vektest::certPem(identity.cert.get()));

    const struct {
        const char* name;
        vektest::ResponseScript script;
        std::chrono::milliseconds timeout;  // the client's own, on each read
        bool handshake;
        int connections;
    } cases[] = {
        {"dropped at the deadline", silentFor(kPastTheDeadline), 0ms, false, 2},
        {"closed at once", silentFor(0ms), 0ms, false, 1},
        {"closed after its side of the handshake", nothingAfterTheHandshakeFor(kPastTheDeadline), 0ms, true, 1},
        {"silent past the client's time-out", silentFor(std::chrono::hours(1)), kPastTheDeadline, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vektest::HttpTestServer peer(c.script, &identity);
        Exchange query;
        query.port = peer.port();
        query.caFile = caFile;
        query.segments = {postRequest("QueryService")};
        query.timeout = c.timeout;
        query.connections = 2;
        std::string received;
        EXPECT_EQ(c.handshake, vektest::runHostExchange(query, received));
        EXPECT_EQ("", received);
        EXPECT_EQ(c.connections, peer.connections());
    }
}

}  // namespace
}  // namespace hosttest
