// "QueryService" on the public listeners: the answers byte for byte, the per-user
// services they start and name, and what other users and bad bodies get.
#include "HostFixture.h"
#include "OwnerLookup.h"
#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace hosttest {
namespace {

using namespace std::chrono_literals;

// Body posted to a per-user service; its framed reply is 156 bytes in every test here, which
// serves as a check that the service answered in full.
const char kGetVersion[] = "getversion:{}";

// One listening socket: its local address as text and the pid holding it, 0 when no process could
// be matched to the socket's inode.
struct Listener {
    std::string address;
    pid_t pid = 0;
};

// The listeners on `port` in the private network, with the process holding each.
std::vector<Listener> listenersOn(uint16_t port) {
    // A failed table read is reported but not fatal; the result is then empty, so callers' size
    // checks fail instead.
    std::vector<VekTcpTable::TcpRow> rows;
    EXPECT_TRUE(VekTcpTable::ReadRows(rows));
    reread_mapping(0, 0);
    std::vector<Listener> found;
    for (const auto& row : rows) {
        // Only sockets in the listening state on exactly this port count; established connections
        // to the same port are skipped.
        if (row.state != VekTcpTable::kStateListen || row.local.port != port) continue;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(row.local.family, &row.local.address, text, sizeof text);
        // Each row's socket inode is looked up in inodeproc; a missing or null entry gives pid 0
        // rather than dropping the listener.
        const auto node = inodeproc.find(row.inode);
        found.push_back({text, node != inodeproc.end() && node->second ? node->second->pid : 0});
    }
    return found;
}

// Sorts both lists, so the order childrenOf reports does not matter; duplicates and extras do. For
// example, children {812, 815} against expected {812} is false until 815 is gone, which is why
// callers poll it with waitFor.
bool onlyChildren(pid_t host, const std::vector<pid_t>& expected) {
    std::vector<pid_t> children;
    for (const auto& [pid, state] : childrenOf(host)) children.push_back(pid);
    std::sort(children.begin(), children.end());
    std::vector<pid_t> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    return children == sorted;
}

class Query : public HostFixture {};

TEST_F(Query, FirstQueryStartsAServiceOnLoopbackAndLaterQueriesNameIt) {
    const auto host = startHost();
    // Both public ports must have exactly one listener, bound to loopback only and held by the
    // host's main process itself rather than by a child.
    for (const uint16_t publicPort : {kPlainPort, kTlsPort}) {
        const auto listeners = listenersOn(publicPort);
        ASSERT_EQ(1u, listeners.size());
        EXPECT_EQ("127.0.0.1", listeners[0].address);
        EXPECT_EQ(host->pid(), listeners[0].pid);
    }

    const std::string first = query(kNobody, false);
    const uint16_t plainPort = servicePort(first);
    ASSERT_NE(0, plainPort) << first;
    // Answers are compared as exact byte counts and as framed text; the TLS answer below is one
    // byte longer than this plain one.
    EXPECT_EQ(150u, first.size());
    EXPECT_EQ(framed(queryUrl(plainPort, false)), first);

    const auto listeners = listenersOn(plainPort);
    ASSERT_EQ(1u, listeners.size());
    EXPECT_EQ("127.0.0.1", listeners[0].address);
    const pid_t service = listeners[0].pid;
    // Polled because the query child that started the service may still be waiting to be reaped
    // right after the answer arrives.
    ASSERT_TRUE(vektest::waitFor([&] { return onlyChildren(host->pid(), {service}); }, 5s))
        << "the service is a child of the host, the query child that became it is no other";

    const std::string version = post(kNobody, plainPort, false, kGetVersion);
    EXPECT_EQ(156u, version.size()) << version;
    EXPECT_EQ(framed(bodyOf(version)), version);

    // A repeated query returns the identical bytes, so the running service is reused rather than a
    // second one started.
    EXPECT_EQ(first, query(kNobody, false));
    EXPECT_TRUE(vektest::waitFor([&] { return onlyChildren(host->pid(), {service}); }, 5s))
        << "no new process; the query child was reaped";

    const std::string tls = query(kNobody, true);
    const uint16_t tlsPort = servicePort(tls);
    EXPECT_EQ(151u, tls.size());
    EXPECT_EQ(framed(queryUrl(tlsPort, true)), tls);
    EXPECT_NE(plainPort, tlsPort);
    const std::string tlsVersion = post(kNobody, tlsPort, true, kGetVersion);
    EXPECT_EQ(version, tlsVersion);
}

TEST_F(Query, AnythingButExactlyQueryServiceGetsTheErrorAnswerAndASecondLater) {
    const auto host = startHost();
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:10086\r\n";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"trailing CR LF", postRequest("QueryService\r\n")}, {"other case", postRequest("queryservice")},
        {"a character more", postRequest("QueryServiceX")},  {"GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1:10086\r\n\r\n"},
        {"empty body", head + "Content-Length: 0\r\n\r\n"},
    };
    const std::string expected = framed("cmd error !!!");
    ASSERT_EQ(141u, expected.size());
    for (const bool tls : {false, true}) {
        // All five exchanges run at once before any result is read, so the elapsed-time check
        // covers the whole batch in about one second instead of five sequential pauses.
        std::vector<std::unique_ptr<RunningExchange>> running;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& c : cases)
            running.push_back(std::make_unique<RunningExchange>(
                exchangeTo(kNobody, tls ? kTlsPort : kPlainPort, tls, {c.request}), kExchangeTime));
        for (size_t i = 0; i < running.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + (tls ? " over TLS" : ""));
            EXPECT_EQ(expected, running[i]->result());
        }
        // The answer is followed by the child's one-second pause before the close.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
    EXPECT_EQ(std::string::npos, host->output().find("listen 0 success")) << "no service was started";
}

TEST_F(Query, AQuerySplitAcrossSegmentsIsOneQuery) {
    const auto host = startHost();
    const std::string request = postRequest("QueryService");
    // The request is cut after its 30th byte and sent as two writes 100 ms apart; the host must
    // join them and answer once.
    Exchange split = exchangeTo(kNobody, kPlainPort, false, {request.substr(0, 30), request.substr(30)});
    split.gap = 100ms;
    const std::string reply = exchange(split);
    const uint16_t port = servicePort(reply);
    ASSERT_NE(0, port) << reply;
    EXPECT_EQ(framed(queryUrl(port, false)), reply);
}

TEST_F(Query, EachUserHasServicesOfItsOwnThatRefuseOtherUsers) {
    const auto host = startHost();
    const uint16_t nobodyPort = servicePort(query(kNobody, false));
    ASSERT_NE(0, nobodyPort);
    EXPECT_EQ("", post(kDaemon, nobodyPort, false, kGetVersion)) << "closed without a byte";

    // A second account gets its own port, and each service still answers its own user with a full
    // version reply.
    const uint16_t daemonPort = servicePort(query(kDaemon, false));
    ASSERT_NE(0, daemonPort);
    EXPECT_NE(nobodyPort, daemonPort);
    EXPECT_EQ(156u, post(kDaemon, daemonPort, false, kGetVersion).size());
    EXPECT_EQ(156u, post(kNobody, nobodyPort, false, kGetVersion).size());

    const uint16_t nobodyTlsPort = servicePort(query(kNobody, true));
    ASSERT_NE(0, nobodyTlsPort);
    EXPECT_EQ("", post(kDaemon, nobodyTlsPort, true, kGetVersion)) << "refused before the handshake";
}

TEST_F(Query, AKilledServiceIsReplacedByANewOne) {
    const auto host = startHost();
    const uint16_t first = servicePort(query(kNobody, false));
    ASSERT_NE(0, first);
    const auto listeners = listenersOn(first);
    ASSERT_EQ(1u, listeners.size());
    const pid_t service = listeners[0].pid;
    ASSERT_GT(service, 0);
    ASSERT_EQ(0, kill(service, SIGKILL));
    // Waits for the host to log the SIGCHLD for that exact pid, so the next query runs only after
    // the host has seen the service die.
    ASSERT_TRUE(vektest::waitFor(
        [&] { return host->output().find("SIGCHLD pid " + std::to_string(service) + "\n") != std::string::npos; }, 5s))
        << host->output();

    const uint16_t second = servicePort(query(kNobody, false));
    ASSERT_NE(0, second);
    const auto replaced = listenersOn(second);
    ASSERT_EQ(1u, replaced.size());
    // Only the process is required to differ; the new service's port may or may not equal the old
    // one.
    EXPECT_NE(service, replaced[0].pid);
    EXPECT_EQ(156u, post(kNobody, second, false, kGetVersion).size());
}

}  // namespace
}  // namespace hosttest
