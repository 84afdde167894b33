// The process model under load and failure: reports that arrive together, children
// reaped, descriptors kept flat, stalled and silent clients, the query-child limit, a
// host restarted while its services live, a host run by an ordinary user, and an
// identity that is not kept private.
#include "ChildAsUser.h"
#include "HostFixture.h"
#include "LoopbackSockets.h"
#include "VekTcpTable.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using vektest::UniqueFd;

const char kGetVersion[] = "getversion:{}";

bool noZombie(pid_t host) {
    for (const auto& [pid, state] : childrenOf(host)) {
        if (state == 'Z') return false;
    }
    return true;
}

// How many of the host's progress lines are exactly `line`.
size_t linesOf(const std::string& output, const std::string& line) {
    std::istringstream lines(output);
    size_t count = 0;
    for (std::string each; std::getline(lines, each);) count += each == line;
    return count;
}

class Hygiene : public HostFixture {};

TEST_F(Hygiene, PlainAndTlsFirstQueriesAtOneInstantAreBothRemembered) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("host " + std::to_string(round));
        const auto host = startHost();
        Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
        Exchange tls = exchangeTo(kNobody, kTlsPort, true, {postRequest("QueryService")});
        plain.untilFramed = tls.untilFramed = true;
        RunningExchange firstPlain(plain, kExchangeTime);
        RunningExchange firstTls(tls, kExchangeTime);
        const std::string plainUrl = firstPlain.result();
        const std::string tlsUrl = firstTls.result();
        ASSERT_NE(0, servicePort(plainUrl)) << plainUrl;
        ASSERT_NE(0, servicePort(tlsUrl)) << tlsUrl;
        RunningExchange againPlain(plain, kExchangeTime);
        RunningExchange againTls(tls, kExchangeTime);
        EXPECT_EQ(plainUrl, againPlain.result());
        EXPECT_EQ(tlsUrl, againTls.result());
    }
}

TEST_F(Hygiene, HundredQueriesLeaveNoZombieAndNoDescriptor) {
    const auto host = startHost();
    const std::string url = query(kNobody, false);
    ASSERT_NE(0, servicePort(url));
    ASSERT_TRUE(vektest::waitFor([&] { return queryChildren(host->pid(), 1) == 0; }, 5s));
    const size_t descriptors = openDescriptors(host->pid());

    Exchange again = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
    again.untilFramed = true;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(url, exchange(again)) << "query " << i;
    EXPECT_TRUE(vektest::waitFor([&] { return queryChildren(host->pid(), 1) == 0 && noZombie(host->pid()); }, 10s));
    EXPECT_EQ(descriptors, openDescriptors(host->pid()));
}

// The loop hands each connection to a child of its own and waits on none: a query is
// answered while the children of stalled connections are held stopped by the test, so
// the assertions hold however fast the machine runs.
TEST_F(Hygiene, AStalledHandshakeDelaysOtherQueriesByItsDeadlineAtMost) {
    const auto host = startHost();
    UniqueFd stalled(silentConnection(kTlsPort));
    ASSERT_TRUE(stalled.Valid());
    StoppedChildren held(host->pid());
    ASSERT_TRUE(vektest::waitFor([&] { return held.stopNew() == 1; }, 20s))
        << "the loop handed the connection to a child, stopped in its handshake";
    Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
    plain.untilFramed = true;
    EXPECT_NE(0, servicePort(exchange(plain)));
    std::string received;
    EXPECT_FALSE(readSoFar(stalled.Get(), received)) << "the handshake still waits";

    held.resume();
    EXPECT_TRUE(vektest::waitFor([&] { return readSoFar(stalled.Get(), received); }, 20s));
    EXPECT_EQ("", received);
    EXPECT_TRUE(vektest::waitFor([&] { return host->output().find("SSL_accept error\n") != std::string::npos; }, 5s));
}

TEST_F(Hygiene, SilentConnectionsHoldNeitherTheLoopNorTheirChildren) {
    const auto host = startHost();
    std::vector<int> fds;
    ASSERT_TRUE(silentConnections(kPlainPort, 20, fds));
    const std::vector<UniqueFd> silent(fds.begin(), fds.end());
    StoppedChildren held(host->pid());
    ASSERT_TRUE(vektest::waitFor([&] { return held.stopNew() == 20; }, 60s))
        << "every silent connection has a child of its own";
    Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
    plain.untilFramed = true;
    EXPECT_NE(0, servicePort(exchange(plain)));
    std::vector<std::string> received(silent.size());
    for (size_t i = 0; i < silent.size(); ++i)
        EXPECT_FALSE(readSoFar(silent[i].Get(), received[i])) << "connection " << i << " still waits";

    // Each child then waits out its 3 s for a request, answers and ends a second later.
    held.resume();
    for (size_t i = 0; i < silent.size(); ++i) {
        EXPECT_TRUE(vektest::waitFor([&] { return readSoFar(silent[i].Get(), received[i]); }, 20s));
        EXPECT_EQ(framed("cmd error !!!"), received[i]) << "connection " << i;
    }
    EXPECT_TRUE(vektest::waitFor([&] { return queryChildren(host->pid(), 1) == 0; }, 20s))
        << childrenOf(host->pid()).size() << " children";
}

// Silent connections of one user, held by a process of that user.
class HeldConnections {
public:
    HeldConnections(uid_t uid, size_t count)
        : holder_(uid, [count] {
              std::vector<int> fds;
              return silentConnections(kPlainPort, count, fds);
          }) {}
    bool ready() const { return holder_.ready(); }

private:
    vektest::ChildAsUser holder_;
};

// Root may have every query child; another user three quarters of them, so the last
// quarter stays free for everyone else. The test stops each child as it appears, so
// the limit is reached however slowly the loop forks; the loop's own account (one
// "accept" line per child started, one "SIGCHLD" line per child reaped) never exceeds it.
TEST_F(Hygiene, NoMoreThanSixtyFourQueryChildrenLiveAtOnce) {
    const struct {
        const char* name;
        uid_t uid;
        size_t connections;
        size_t limit;
    } cases[] = {
        {"root", 0, 150, 64},
        {"another user", kNobody, 100, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = startHost();
        HeldConnections connections(c.uid, c.connections);
        ASSERT_TRUE(connections.ready());
        {
            StoppedChildren held(host->pid());
            ASSERT_TRUE(vektest::waitFor([&] { return held.stopNew() == c.limit; }, 120s));
            size_t live = 0;
            for (const auto& [pid, state] : childrenOf(host->pid())) live += state != 'Z';
            EXPECT_EQ(c.limit, live) << "no child beyond the limit while the limit are stopped";
        }
        // Rounds of children that each wait 3 s for a request and end a second later.
        EXPECT_TRUE(
            vektest::waitFor([&] { return linesOf(host->output(), "Content-Length:13") == c.connections; }, 120s))
            << "every connection got its \"cmd error !!!\"";
        std::istringstream lines(host->output());
        size_t live = 0;
        size_t mostLive = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line == "no SSL accept ...") mostLive = std::max(mostLive, ++live);
            if (line.rfind("SIGCHLD pid ", 0) == 0) --live;
        }
        EXPECT_EQ(c.limit, mostLive);
    }
}

// With its share of children stopped, a user's further connections wait in the main
// process, 256 at most; the next ones are closed at once, each with a line.
TEST_F(Hygiene, AUsersWaitingConnectionsAreBounded) {
    const auto host = startHost();
    StoppedChildren held(host->pid());
    HeldConnections served(kNobody, 48);
    ASSERT_TRUE(served.ready());
    ASSERT_TRUE(vektest::waitFor([&] { return held.stopNew() == 48; }, 60s));
    HeldConnections waiting(kNobody, 256 + 10);
    ASSERT_TRUE(waiting.ready());
    const std::string refused = "user 65534 has 256 queries waiting: connection closed";
    EXPECT_TRUE(vektest::waitFor([&] { return linesOf(host->output(), refused) == 10; }, 60s))
        << linesOf(host->output(), refused) << " refused"
        << host->output().substr(host->output().size() > 3000 ? host->output().size() - 3000 : 0);
    EXPECT_EQ(48u, linesOf(host->output(), "no SSL accept ..."));
}

TEST_F(Hygiene, ARestartedHostBindsItsPortsWhileTheOldServicesAnswer) {
    auto old = startHost();
    const uint16_t plainPort = servicePort(query(kNobody, false));
    const uint16_t tlsPort = servicePort(query(kNobody, true));
    ASSERT_NE(0, plainPort);
    ASSERT_NE(0, tlsPort);
    old->killMainProcess();

    const auto restarted = startHost();
    const std::string output = restarted->output();
    EXPECT_NE(std::string::npos, output.find("listen 10087 success\n")) << output;
    std::vector<uid_t> routerOwners;
    EXPECT_TRUE(vektest::waitFor(
        [&] { return VekTcpTable::ListenerOwners(14780, routerOwners) && routerOwners.size() == 1; }, 5s))
        << "the new host's router listens on 14780";
    EXPECT_EQ(156u, post(kNobody, plainPort, false, kGetVersion).size());
    EXPECT_EQ(156u, post(kNobody, tlsPort, true, kGetVersion).size());
}

TEST_F(Hygiene, AHostRunByAUserServesOnlyThatUser) {
    ASSERT_EQ(0, chown(tlsDir().c_str(), kNobody, kNobody));
    const auto host = startHost(kNobody);
    const std::string reply = query(kNobody, false);
    const uint16_t port = servicePort(reply);
    ASSERT_NE(0, port) << reply << host->output();
    EXPECT_EQ(156u, post(kNobody, port, false, kGetVersion).size());
    EXPECT_EQ("", query(kDaemon, false)) << "another user's connection is closed without a byte";
    EXPECT_EQ("", query(kDaemon, true));
}

TEST_F(Hygiene, StartUpStopsWithStatusOneWhenItCannotServe) {
    const std::string p12 = tlsDir() + "/localhost.p12.b64";
    const struct {
        const char* name;
        std::function<std::unique_ptr<vektest::HostUnderTest>()> arrange;  // what keeps running meanwhile
        const char* message;
    } cases[] = {
        {"an identity others may read",
         [&] {
             startHost().reset();  // makes the identity
             EXPECT_EQ(0, chmod(p12.c_str(), 0644));
             return nullptr;
         },
         "localhost.p12.b64"},
        {"ports taken by a running host",
         [&] {
             EXPECT_EQ(0, chmod(p12.c_str(), 0600));
             return startHost();
         },
         "bind failed Address already in use\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto running = c.arrange();
        vektest::HostUnderTest host({"VEK_TLS_DIR=" + tlsDir()});
        const auto end = host.waitForEnd();
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(1, end.exitCode);
        EXPECT_NE(std::string::npos, end.output.find(c.message)) << end.output;
        EXPECT_EQ(std::string::npos, end.output.find("listen 10086")) << end.output;
    }
}

}  // namespace
}  // namespace hosttest
