// Another account stalls as many connections as it likes: every other user's query is
// still answered at once, and the owner lookup of a query reads only the processes of
// the user who sent it, however many processes and sockets others hold.
#include "BackgroundProgram.h"
#include "ChildAsUser.h"
#include "HostFixture.h"
#include "LoopbackSockets.h"
#include "PrivateProcesses.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using vektest::UniqueFd;

// Stalled connections of `uid`, held by a process of that user until the object is
// destroyed: `silentTls` connections to 10087 that never begin a handshake and
// `tricklers` connections to 10086 that get one byte a second and never finish a
// request. A connection the host closes is opened again at once, so the load holds.
class StalledConnections {
public:
    StalledConnections(uid_t uid, size_t silentTls, size_t tricklers)
        : holder_(uid, [silentTls, tricklers] {
              std::vector<int> tls, plain;
              if (!silentConnections(kTlsPort, silentTls, tls) || !silentConnections(kPlainPort, tricklers, plain))
                  return false;
              std::vector<std::pair<uint16_t, int>> connections;
              for (const int fd : tls) connections.emplace_back(kTlsPort, fd);
              for (const int fd : plain) connections.emplace_back(kPlainPort, fd);
              std::thread(keepStalling, std::move(connections)).detach();
              return true;
          }) {}
    bool ready() const { return holder_.ready(); }

private:
    // Paced by the trickle itself: a byte a second; at most ten minutes.
    static void keepStalling(std::vector<std::pair<uint16_t, int>> connections) {
        for (int second = 0; second < 600; ++second) {
            std::this_thread::sleep_for(1s);
            for (auto& [port, fd] : connections) {
                std::string ignored;
                bool closed = readSoFar(fd, ignored);
                if (!closed && port == kPlainPort && send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                    closed = errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
                if (!closed) continue;
                close(fd);
                fd = silentConnection(port);
            }
        }
    }

    vektest::ChildAsUser holder_;
};

// Processes of `uid` that each hold `connectionsEach` idle loopback connections (both
// ends) to a listener of their own, until the object is destroyed.
class IdleProcesses {
public:
    IdleProcesses(uid_t uid, size_t processes, size_t connectionsEach) {
        for (size_t i = 0; i < processes; ++i) {
            holders_.push_back(std::make_unique<vektest::ChildAsUser>(uid, [connectionsEach] {
                static std::vector<UniqueFd> held;
                held.emplace_back(vektest::listenOn("127.0.0.1", 0));
                const uint16_t port = vektest::localPort(held.front().Get());
                for (size_t c = 0; c < connectionsEach; ++c) {
                    held.emplace_back(vektest::connectTo("127.0.0.1", port));
                    held.emplace_back(vektest::acceptWithin(held.front().Get()));
                    if (!held.back().Valid()) return false;
                }
                return true;
            }));
        }
    }
    bool ready() const {
        for (const auto& holder : holders_) {
            if (!holder->ready()) return false;
        }
        return true;
    }
    std::set<pid_t> pids() const {
        std::set<pid_t> pids;
        for (const auto& holder : holders_) pids.insert(holder->pid());
        return pids;
    }

private:
    std::vector<std::unique_ptr<vektest::ChildAsUser>> holders_;
};

// The calls strace counts in the host (its main process and the children it forks)
// while one query runs.
struct TracedCalls {
    size_t openat = 0;
    size_t readlink = 0;
    size_t getdents64 = 0;
    std::set<pid_t> descriptorDirs;  // N of each "/proc/N/fd" opened
    size_t total() const { return openat + readlink + getdents64; }
};

bool tracedBy(pid_t traced, pid_t tracer) {
    std::ifstream status("/proc/" + std::to_string(traced) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) == tracer;
    }
    return false;
}

TracedCalls traceCalls(pid_t host, const std::function<void()>& during) {
    vektest::TempDir dir;
    const std::string file = dir.file("trace");
    vektest::BackgroundProgram strace(
        {"strace", "-f", "-qq", "-e", "trace=openat,readlink,getdents64", "-o", file, "-p", std::to_string(host)});
    TracedCalls calls;
    if (!strace.started() || !vektest::waitFor([&] { return tracedBy(host, strace.pid()); }, 10s)) {
        ADD_FAILURE() << "strace could not attach to the host";
        return calls;
    }
    during();
    strace.terminate();
    std::ifstream trace(file);
    for (std::string line; std::getline(trace, line);) {
        // "<pid> <call>(<arguments>": a call's first line (a resumed call is not counted again).
        const size_t call = line.find(' ');
        if (call == std::string::npos) continue;
        const std::string rest = line.substr(line.find_first_not_of(' ', call));
        if (rest.rfind("openat(", 0) == 0) {
            ++calls.openat;
            int pid = 0;
            char tail = 0;
            const size_t path = rest.find("\"/proc/");
            if (path != std::string::npos && sscanf(rest.c_str() + path, "\"/proc/%d/fd%c", &pid, &tail) == 2 &&
                tail == '"')
                calls.descriptorDirs.insert(pid);
        }
        calls.readlink += rest.rfind("readlink(", 0) == 0;
        calls.getdents64 += rest.rfind("getdents64(", 0) == 0;
    }
    return calls;
}

class Flood : public HostFixture {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_PROCESSES();
        HostFixture::SetUp();
    }

    Exchange queryFrom(uid_t uid, bool tls) const {
        Exchange query = exchangeTo(uid, tls ? kTlsPort : kPlainPort, tls, {postRequest("QueryService")});
        query.untilFramed = true;
        return query;
    }

    // One query of root on the plain or TLS listener, sent from this (root) process; how
    // long it took. The answer names the service on `port` once one is known.
    std::chrono::milliseconds rootQuery(bool tls, uint16_t& port) {
        Exchange query = queryFrom(0, tls);
        query.timeout = 10s;
        std::string reply;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(vektest::runHostExchange(query, reply));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const uint16_t named = servicePort(reply);
        EXPECT_EQ(framed(queryUrl(named, tls)), reply);
        if (port != 0) {
            EXPECT_EQ(port, named);
        }
        port = named;
        return took;
    }

    // While nobody holds 20 silent TLS connections and 200 trickling ones, root's queries
    // on both listeners are answered within a second three rounds in a row (a round: one
    // query on each listener), and nobody's own query is answered in its turn. On a machine
    // so busy that the same queries take more than a third of a second on the quiet host,
    // measured just before, the bound is three times those instead. A busy machine may also
    // stretch a round now and then, so up to ten rounds are sent to see three in a row; a
    // host that waits on the stalled connections never gets one.
    void expectServedWhileNobodyStalls() {
        uint16_t ports[2] = {0, 0};
        std::chrono::milliseconds quiet{0};
        for (int round = 0; round < 3; ++round) {
            for (const bool tls : {false, true}) quiet = std::max(quiet, rootQuery(tls, ports[tls]));
        }
        const std::chrono::milliseconds bound = std::max<std::chrono::milliseconds>(1s, 3 * quiet);
        RecordProperty("root_quiet_query_ms", static_cast<int>(quiet.count()));

        StalledConnections stalled(kNobody, 20, 200);
        ASSERT_TRUE(stalled.ready());
        ASSERT_TRUE(vektest::waitFor(hostBacklogEmpty, 20s));
        // Behind its own stalled connections, which wait 3 to 4 s each.
        RunningExchange nobodysOwn(queryFrom(kNobody, false), 120s);
        int inARow = 0;
        std::string latencies;
        for (int round = 0; round < 10 && inARow < 3; ++round) {
            bool fast = true;
            for (const bool tls : {false, true}) {
                const std::chrono::milliseconds took = rootQuery(tls, ports[tls]);
                fast = fast && took <= bound;
                latencies += std::to_string(took.count()) + (tls ? " ms; " : " ms, ");
            }
            inARow = fast ? inARow + 1 : 0;
        }
        EXPECT_EQ(3, inARow) << "three rounds in a row within " << bound.count() << " ms: " << latencies;
        RecordProperty("root_flooded_query_ms", latencies);
        const std::string reply = nobodysOwn.result();
        EXPECT_NE(0, servicePort(reply)) << reply;
    }
};

TEST_F(Flood, AnotherAccountsStalledConnectionsDelayNoOtherUsersQuery) {
    const auto host = startHost();
    expectServedWhileNobodyStalls();
}

TEST_F(Flood, TheOwnerLookupReadsOnlyTheProcessesOfTheUserWhoAsks) {
    const auto host = startHost();
    ASSERT_NE(0, servicePort(exchange(queryFrom(0, false))));  // root's service exists
    // An earlier query's child in its one-second close is one more of root's processes.
    const auto noQueryChild = [&] { return queryChildren(host->pid(), 1) == 0; };
    ASSERT_TRUE(vektest::waitFor(noQueryChild, 10s));
    const TracedCalls quiet =
        traceCalls(host->pid(), [&] { ASSERT_NE(0, servicePort(exchange(queryFrom(0, false)))); });
    ASSERT_GT(quiet.descriptorDirs.size(), 0u);

    IdleProcesses others(kDaemon, 300, 5);
    ASSERT_TRUE(others.ready());
    ASSERT_TRUE(vektest::waitFor(noQueryChild, 10s));
    const TracedCalls busy = traceCalls(host->pid(), [&] { ASSERT_NE(0, servicePort(exchange(queryFrom(0, false)))); });
    for (const pid_t pid : others.pids()) EXPECT_EQ(0u, busy.descriptorDirs.count(pid)) << "process " << pid;
    EXPECT_EQ(quiet.descriptorDirs.size(), busy.descriptorDirs.size());
    EXPECT_LE(busy.total() * 2, quiet.total() * 3) << busy.total() << " calls against " << quiet.total();
    RecordProperty(
        "quiet_openat_readlink_getdents64",
        std::to_string(quiet.openat) + "/" + std::to_string(quiet.readlink) + "/" + std::to_string(quiet.getdents64));
    RecordProperty(
        "busy_openat_readlink_getdents64",
        std::to_string(busy.openat) + "/" + std::to_string(busy.readlink) + "/" + std::to_string(busy.getdents64));

    expectServedWhileNobodyStalls();
}

}  // namespace
}  // namespace hosttest
