// Another account stalls as many connections as it likes: every other user's query is
// still answered at once, and the owner lookup of a query reads only the processes of
// the user who sent it, however many processes and sockets others hold.
#include "BackgroundProgram.h"
#include "ChildAsUser.h"
#include "HostFixture.h"
#include "LoopbackSockets.h"
#include "PrivateAccounts.h"
#include "PrivateProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using vektest::UniqueFd;

// How a holder opens its connections: paced, each batch taken off the host's backlog
// before the next, so that a silent connection never meets a full backlog; or all at
// once, for accounts flooding together, whose reconnections keep the backlog busy (the
// kernel retries what meets a full one, and what it gives up on is opened again).
enum class Opening { kPaced, kAtOnce };

// Stalled connections of `uid`, held by a process of that user until the object is
// destroyed: `silentTls` connections to 10087 that never begin a handshake and
// `tricklers` connections to 10086 that get one byte a second and never finish a
// request. A connection the host closes is opened again within a second, so the load
// holds.
class StalledConnections {
public:
    StalledConnections(uid_t uid, size_t silentTls, size_t tricklers, Opening opening = Opening::kPaced)
        : holder_(
              uid,
              [silentTls, tricklers, opening] {
                  std::vector<int> tls, plain;
                  if (!open(opening, kTlsPort, silentTls, tls) || !open(opening, kPlainPort, tricklers, plain))
                      return false;
                  std::vector<std::pair<uint16_t, int>> connections;
                  for (const int fd : tls) connections.emplace_back(kTlsPort, fd);
                  for (const int fd : plain) connections.emplace_back(kPlainPort, fd);
                  std::thread(keepStalling, std::move(connections)).detach();
                  return true;
              },
              60s) {}
    bool ready() const { return holder_.ready(); }

private:
    static bool open(Opening opening, uint16_t port, size_t count, std::vector<int>& fds) {
        if (opening == Opening::kPaced) return silentConnections(port, count, fds);
        for (size_t i = 0; i < count; ++i) {
            fds.push_back(silentConnection(port));
            if (fds.back() < 0) return false;
        }
        return true;
    }

    // Paced by the trickle itself: a byte a second on each connection, a tenth of them
    // every 100 ms, so what is reconnected comes spread over the second rather than in
    // one burst that the listener's backlog would drop; at most ten minutes. A connect
    // still pending at its next look met a full backlog: it is made again then, not at
    // the kernel's ever longer retries, so the backlog stays as full as the host lets it.
    static void keepStalling(std::vector<std::pair<uint16_t, int>> connections) {
        constexpr size_t kSlices = 10;
        for (size_t tick = 0; tick < 600 * kSlices; ++tick) {
            std::this_thread::sleep_for(1s / kSlices);
            for (size_t i = tick % kSlices; i < connections.size(); i += kSlices) {
                auto& [port, fd] = connections[i];
                pollfd connected{fd, POLLOUT, 0};
                std::string ignored;
                bool closed = poll(&connected, 1, 0) == 0 || readSoFar(fd, ignored);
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

// A process of `uid` that sends that user's QueryService when asked and times it there,
// from its connect to the whole answer: a client already running, so neither a fork nor
// a start-up is part of the time. `plain` and `tls` are its two exchanges.
class Asker {
public:
    Asker(uid_t uid, const Exchange& plain, const Exchange& tls) : uid_(uid) {
        int requests[2], results[2];
        if (pipe2(requests, O_CLOEXEC) != 0) return;
        if (pipe2(results, O_CLOEXEC) != 0) {
            close(requests[0]);
            close(requests[1]);
            return;
        }
        worker_ = std::make_unique<vektest::ChildAsUser>(uid, [&] {
            close(requests[1]);
            close(results[0]);
            // As a process the user started: the host may read its descriptors.
            if (prctl(PR_SET_DUMPABLE, 1) != 0) return false;
            std::thread(serve, requests[0], results[1], plain, tls).detach();
            return true;
        });
        close(requests[0]);
        close(results[1]);
        requests_ = UniqueFd(requests[1]);
        results_ = UniqueFd(results[0]);
    }
    bool ready() const { return worker_ && worker_->ready(); }
    uid_t uid() const { return uid_; }

    // One query on the TLS or the plain listener: how long it took and what came back;
    // false when no result came within `timeout`.
    bool ask(bool tls, std::chrono::milliseconds timeout, std::chrono::milliseconds& took, std::string& reply) {
        const char which = tls ? 1 : 0;
        if (!ready() || write(requests_.Get(), &which, 1) != 1) return false;
        pollfd result{results_.Get(), POLLIN, 0};
        if (poll(&result, 1, static_cast<int>(timeout.count())) != 1) return false;
        char message[kMaxMessage];
        const ssize_t n = read(results_.Get(), message, sizeof message);
        int64_t ms = 0;
        if (n < static_cast<ssize_t>(sizeof ms)) return false;
        memcpy(&ms, message, sizeof ms);
        took = std::chrono::milliseconds(ms);
        reply.assign(message + sizeof ms, static_cast<size_t>(n) - sizeof ms);
        return true;
    }

private:
    // Below PIPE_BUF, so each result is one write and one read.
    static constexpr size_t kMaxMessage = 4000;

    static void serve(int requests, int results, Exchange plain, Exchange tls) {
        char which = 0;
        while (read(requests, &which, 1) == 1) {
            const auto start = std::chrono::steady_clock::now();
            std::string reply;
            vektest::runHostExchange(which ? tls : plain, reply);
            const int64_t ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            std::string message(reinterpret_cast<const char*>(&ms), sizeof ms);
            message += reply.substr(0, kMaxMessage - sizeof ms);
            if (write(results, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return;
        }
    }

    uid_t uid_;
    UniqueFd requests_;
    UniqueFd results_;
    std::unique_ptr<vektest::ChildAsUser> worker_;
};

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

    // A process of `uid` that sends its queries, each read and write bounded by 10 s.
    std::unique_ptr<Asker> askerFor(uid_t uid) const {
        Exchange plain = queryFrom(uid, false), tls = queryFrom(uid, true);
        plain.timeout = tls.timeout = 10s;
        return std::make_unique<Asker>(uid, plain, tls);
    }

    // The service port each asker's queries named so far, per listener.
    using ServicePorts = std::map<std::pair<uid_t, bool>, uint16_t>;

    // One query of `asker` on the plain or TLS listener; how long it took. Once a service
    // is known, the answer must name it.
    std::chrono::milliseconds timedQuery(Asker& asker, bool tls, ServicePorts& ports) {
        std::chrono::milliseconds took{0};
        std::string reply;
        EXPECT_TRUE(asker.ask(tls, 30s, took, reply)) << "user " << asker.uid() << " got no result";
        const uint16_t named = servicePort(reply);
        EXPECT_NE(0, named) << "user " << asker.uid() << (tls ? " on 10087: " : " on 10086: ") << reply;
        uint16_t& port = ports[{asker.uid(), tls}];
        if (port != 0) {
            EXPECT_EQ(port, named);
        }
        port = named;
        return took;
    }

    // The slowest of three rounds on the host as it is now; a round is one query of each
    // asker on each listener.
    std::chrono::milliseconds quietRounds(const std::string& label, const std::vector<Asker*>& askers,
                                          ServicePorts& ports) {
        std::chrono::milliseconds slowest{0};
        for (int round = 0; round < 3; ++round) {
            for (Asker* asker : askers) {
                for (const bool tls : {false, true}) slowest = std::max(slowest, timedQuery(*asker, tls, ports));
            }
        }
        RecordProperty(label + "_quiet_query_ms", static_cast<int>(slowest.count()));
        return slowest;
    }

    // While the host is flooded, three rounds in a row each answered within the larger of
    // `floor` and three times the quiet host's slowest query, measured just before: on a
    // machine so busy that quiet queries are slow, the host is measured against itself.
    // A busy machine may also stretch a round now and then, so up to ten rounds are sent
    // to see three in a row; a host that waits on the flood never gets one.
    void expectThreeFastRounds(const std::string& label, const std::vector<Asker*>& askers,
                               std::chrono::milliseconds floor, std::chrono::milliseconds quiet, ServicePorts& ports) {
        const std::chrono::milliseconds bound = std::max(floor, 3 * quiet);
        int inARow = 0;
        std::string latencies;
        for (int round = 0; round < 10 && inARow < 3; ++round) {
            bool fast = true;
            for (Asker* asker : askers) {
                for (const bool tls : {false, true}) {
                    const std::chrono::milliseconds took = timedQuery(*asker, tls, ports);
                    fast = fast && took <= bound;
                    latencies += std::to_string(took.count()) + " ms, ";
                }
            }
            latencies += "; ";
            inARow = fast ? inARow + 1 : 0;
        }
        EXPECT_EQ(3, inARow) << "three rounds in a row within " << bound.count() << " ms: " << latencies;
        RecordProperty(label + "_flooded_query_ms", latencies);
    }

    // While nobody holds 20 silent TLS connections and 200 trickling ones, root's queries
    // are answered within a second, and nobody's own query is answered in its turn.
    void expectServedWhileNobodyStalls() {
        const auto root = askerFor(0);
        ASSERT_TRUE(root->ready());
        ServicePorts ports;
        const std::chrono::milliseconds quiet = quietRounds("root", {root.get()}, ports);
        StalledConnections stalled(kNobody, 20, 200);
        ASSERT_TRUE(stalled.ready());
        ASSERT_TRUE(vektest::waitFor(hostBacklogEmpty, 20s));
        // Behind its own stalled connections, which wait 3 to 4 s each.
        RunningExchange nobodysOwn(queryFrom(kNobody, false), 120s);
        expectThreeFastRounds("root", {root.get()}, 1s, quiet, ports);
        const std::string reply = nobodysOwn.result();
        EXPECT_NE(0, servicePort(reply)) << reply;
    }
};

TEST_F(Flood, AnotherAccountsStalledConnectionsDelayNoOtherUsersQuery) {
    const auto host = startHost();
    expectServedWhileNobodyStalls();
}

// Eight accounts each stall 150 TLS and 150 trickling connections, together more than
// the host parks, and reconnect whatever it closes: root's and a ninth account's queries
// on both listeners are answered all the same, within 2 s (or three times the quiet
// host's slowest).
TEST_F(Flood, SeveralAccountsTogetherDelayNoOtherUsersQuery) {
    const uid_t kAsker = 3000;
    const uid_t kFirstFlooder = 3001;
    const uid_t kFlooders = 8;
    std::vector<std::string> accounts;
    for (uid_t uid = kAsker; uid < kFirstFlooder + kFlooders; ++uid) {
        const std::string id = std::to_string(uid);
        accounts.push_back((uid == kAsker ? "asker" : "flooder" + id) + ":x:" + id + ":" + id + "::/:/bin/false");
    }
    std::string why;
    ASSERT_TRUE(vektest::addPrivateAccounts(accounts, &why)) << why;
    const auto host = startHost();
    const auto root = askerFor(0);
    const auto another = askerFor(kAsker);
    ASSERT_TRUE(root->ready());
    ASSERT_TRUE(another->ready());
    const std::vector<Asker*> askers = {root.get(), another.get()};
    ServicePorts ports;
    const std::chrono::milliseconds quiet = quietRounds("accounts", askers, ports);  // starts their services

    const size_t ownDescriptors = openDescriptors(host->pid());
    std::vector<std::unique_ptr<StalledConnections>> flood;
    for (uid_t uid = kFirstFlooder; uid < kFirstFlooder + kFlooders; ++uid) {
        flood.push_back(std::make_unique<StalledConnections>(uid, 150, 150, Opening::kAtOnce));
        ASSERT_TRUE(flood.back()->ready()) << "flooder " << uid;
    }
    // Near the total of 1,024, which the children keep taking from: every query child the
    // host can run then serves the flood.
    ASSERT_TRUE(vektest::waitFor([&] { return openDescriptors(host->pid()) >= ownDescriptors + 1000; }, 60s))
        << openDescriptors(host->pid()) - ownDescriptors << " parked";
    // At the total the loop still takes every connection off its backlog; this also lets
    // the storm of the flood's first connects pass before queries are timed.
    ASSERT_TRUE(vektest::waitFor(hostBacklogEmpty, 30s)) << "the backlog is taken at the parked total";
    expectThreeFastRounds("accounts", askers, 2s, quiet, ports);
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
