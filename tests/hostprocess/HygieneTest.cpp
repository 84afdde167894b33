// The process model under load and failure: reports that arrive together, children
// reaped, descriptors kept flat, stalled and silent clients, the query-child limit, a
// host restarted while its services live, a host run by an ordinary user, and an
// identity that is not kept private.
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
#include <thread>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using vektest::UniqueFd;

const char kGetVersion[] = "getversion:{}";

size_t queryChildren(pid_t host, size_t services) {
    const size_t children = childrenOf(host).size();
    return children > services ? children - services : 0;
}

bool noZombie(pid_t host) {
    for (const auto& [pid, state] : childrenOf(host)) {
        if (state == 'Z') return false;
    }
    return true;
}

// The connections whose owner the main loop has found, so their children are forked
// or about to be, by its progress lines.
size_t ownersFound(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("\n:) Found pid"); at != std::string::npos; at = output.find("\n:) Found pid", at + 1))
        ++count;
    return count;
}

// A connection from this (root) process that sends nothing.
int silentConnection(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// What has arrived on a non-blocking socket so far, and whether the peer closed.
bool readSoFar(int fd, std::string& received) {
    char buf[1024];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n == 0;
    }
}

class Hygiene : public HostFixture {};

TEST_F(Hygiene, PlainAndTlsFirstQueriesAtOneInstantAreBothRemembered) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("host " + std::to_string(round));
        const auto host = startHost();
        Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
        Exchange tls = exchangeTo(kNobody, kTlsPort, true, {postRequest("QueryService")});
        plain.untilFramed = tls.untilFramed = true;
        RunningExchange firstPlain(plain, 10s);
        RunningExchange firstTls(tls, 10s);
        const std::string plainUrl = firstPlain.result();
        const std::string tlsUrl = firstTls.result();
        ASSERT_NE(0, servicePort(plainUrl)) << plainUrl;
        ASSERT_NE(0, servicePort(tlsUrl)) << tlsUrl;
        RunningExchange againPlain(plain, 10s);
        RunningExchange againTls(tls, 10s);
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

TEST_F(Hygiene, AStalledHandshakeDelaysOtherQueriesByItsDeadlineAtMost) {
    const auto host = startHost();
    UniqueFd idle(vektest::connectTo("127.0.0.1", kTlsPort));
    ASSERT_TRUE(idle.Valid());
    std::this_thread::sleep_for(100ms);  // the main loop is in its handshake now
    const auto start = std::chrono::steady_clock::now();
    Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
    plain.untilFramed = true;
    EXPECT_NE(0, servicePort(exchange(plain)));
    EXPECT_LE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(std::string::npos, host->output().find("SSL_accept error\n"));
}

TEST_F(Hygiene, SilentConnectionsHoldNeitherTheLoopNorTheirChildren) {
    const auto host = startHost();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 20; ++i) silent.emplace_back(silentConnection(kPlainPort));
    // Each child waits 3 s for a request, answers, and ends a second later; the last one
    // starts once the main loop has found the twentieth connection's owner.
    ASSERT_TRUE(vektest::waitFor([&] { return ownersFound(host->output()) == 20; }, 60s));
    const auto allForked = std::chrono::steady_clock::now();
    const auto start = std::chrono::steady_clock::now();
    Exchange plain = exchangeTo(kNobody, kPlainPort, false, {postRequest("QueryService")});
    plain.untilFramed = true;
    EXPECT_NE(0, servicePort(exchange(plain)));
    // Well below the 3 s a silent request could hold a loop that read it; a sanitizer
    // build on a busy machine needs more than the second an ordinary build takes.
    EXPECT_LE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(vektest::waitFor(
        [&] { return queryChildren(host->pid(), 1) == 0; },
        std::chrono::duration_cast<std::chrono::milliseconds>(allForked + 5s - std::chrono::steady_clock::now())))
        << childrenOf(host->pid()).size() << " children";
    for (const auto& fd : silent) {
        std::string received;
        EXPECT_TRUE(readSoFar(fd.Get(), received));
        EXPECT_EQ(framed("cmd error !!!"), received);
    }
}

TEST_F(Hygiene, NoMoreThanSixtyFourQueryChildrenLiveAtOnce) {
    const auto host = startHost();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 150; ++i) silent.emplace_back(silentConnection(kPlainPort));
    std::vector<std::string> received(silent.size());
    std::vector<bool> closed(silent.size(), false);
    size_t most = 0;
    // Slow owner lookups on a busy machine (and forks of a sanitizer build) stretch the
    // rounds of 64.
    const auto deadline = std::chrono::steady_clock::now() + 450s;
    while (std::count(closed.begin(), closed.end(), true) < static_cast<long>(silent.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        most = std::max(most, queryChildren(host->pid(), 0));
        for (size_t i = 0; i < silent.size(); ++i) {
            if (!closed[i]) closed[i] = readSoFar(silent[i].Get(), received[i]);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LE(most, 64u);
    // The main loop's own account: every accept forked a child, every SIGCHLD reaped one.
    std::istringstream lines(host->output());
    long live = 0;
    long mostLive = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "no SSL accept ...") mostLive = std::max(mostLive, ++live);
        if (line.rfind("SIGCHLD pid ", 0) == 0) --live;
    }
    EXPECT_LE(mostLive, 64);
    RecordProperty("most_live_query_children", static_cast<int>(mostLive));
    for (size_t i = 0; i < silent.size(); ++i) {
        EXPECT_TRUE(closed[i]) << "connection " << i;
        EXPECT_EQ(framed("cmd error !!!"), received[i]) << "connection " << i;
    }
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
