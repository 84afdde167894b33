// What one account may take from the host: its router connections are bounded while
// everyone else is served, and a listener that runs out of descriptors backs off and
// serves again as soon as one is free.
#include "ChildAsUser.h"
#include "DolvExchange.h"
#include "DolvPayload.h"
#include "HostFixture.h"
#include "LoopbackSockets.h"
#include "PipeIPC.h"
#include "VekTcpTable.h"

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using vektest::UniqueFd;

constexpr uid_t kRoot = 0;
constexpr uint16_t kRouterPort = 14780;
constexpr int kFloodConnections = 1500;
constexpr int kConnectionsPerAccount = 64;
// Far below what the host's 10-second registration read would take to close a connection.
constexpr auto kClosedAtOnce = 5s;
constexpr size_t kHostBound = 300;

constexpr int kAcknowledged = 0;
constexpr int kClosedWithoutAnswer = -1;
constexpr int kNoAnswer = -2;

// Registers `fd` on the router as a requester (its socket number as session, a
// requester object id) and waits for the answer: the acknowledgement byte, or
// kClosedWithoutAnswer when the router closed (or reset) the connection first.
int registerRequester(int fd, USHORT objId) {
    BYTE wire[PipeWire::kRegClientSize];
    PipeWire::EncodeRegClient(RegClient{static_cast<USHORT>(fd), objId, 0}, wire);
    // A connection the router has already closed may refuse the bytes.
    if (!PipeWire::SendAll(fd, wire, sizeof wire)) return kClosedWithoutAnswer;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return kNoAnswer;
    BYTE ack = 0;
    const ssize_t n = recv(fd, &ack, 1, 0);
    if (n == 1) return ack;
    return n == 0 || errno == ECONNRESET ? kClosedWithoutAnswer : kNoAnswer;
}

// In a child of the flooding account: 1,500 connections, each registered; the first 64
// are acknowledged and held, every later one must be closed without an answer (the 65th
// within kClosedAtOnce), and is then let go. False, with the first wrong one on standard
// error, otherwise.
bool flood() {
    std::vector<int> held;
    for (int i = 0; i < kFloodConnections; ++i) {
        const int fd = vektest::connectTo("127.0.0.1", kRouterPort);
        if (fd < 0) {
            std::fprintf(stderr, "connection %d: no connect\n", i + 1);
            return false;
        }
        const auto began = steady_clock::now();
        const int answer = registerRequester(fd, static_cast<USHORT>(30000 + i));
        const bool withinLimit = i < kConnectionsPerAccount;
        const bool right = withinLimit
                               ? answer == kAcknowledged
                               : answer == kClosedWithoutAnswer &&
                                     (i > kConnectionsPerAccount || steady_clock::now() - began < kClosedAtOnce);
        if (!right) {
            std::fprintf(stderr, "connection %d: answer %d\n", i + 1, answer);
            return false;
        }
        if (withinLimit)
            held.push_back(fd);
        else
            close(fd);
    }
    return true;
}

// One requester registration from `uid`, held until the child is killed.
bool registersAs(uid_t uid) {
    vektest::ChildAsUser child(uid, [] {
        const int fd = vektest::connectTo("127.0.0.1", kRouterPort);
        return fd >= 0 && registerRequester(fd, 29999) == kAcknowledged;
    });
    return child.ready();
}

// The lowest descriptor number `pid` does not use.
int lowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') used.insert(atoi(entry->d_name));
    }
    closedir(dir);
    int lowest = 0;
    while (used.count(lowest)) ++lowest;
    return lowest;
}

// True while a connection the router accepted has been closed by its client and not
// yet by the router.
bool routerClosing() {
    constexpr int kCloseWait = 0x08;
    std::vector<VekTcpTable::TcpRow> rows;
    if (!VekTcpTable::ReadRows(rows)) return true;
    for (const VekTcpTable::TcpRow& row : rows) {
        if (row.local.port == kRouterPort && row.state == kCloseWait) return true;
    }
    return false;
}

// CPU time `pid` has used (all its threads), in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // "pid (comm) state ..." : utime and stime are the 12th and 13th fields after comm.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::stol(field);
        if (i == 13) stime = std::stol(field);
    }
    return utime + stime;
}

// Sets `address`'s token in the host's store and reads it back, as a root process.
std::string storeAndRead(const std::string& address, const std::string& token) {
    CCommPacket set, get;
    std::string reply;
    if (!DolvPayload::WriteSetSessionToken(set, address, token) ||
        ExchangeWithService(OBJID_HOST_TOKEN_STORE, set, reply) != 0 ||
        !DolvPayload::WriteGetSessionToken(get, address) ||
        ExchangeWithService(OBJID_HOST_TOKEN_STORE, get, reply) != 0)
        return "<failed>";
    return reply;
}

class Limits : public HostFixture {
protected:
    std::unique_ptr<vektest::HostUnderTest> startHostWithRouter() {
        auto host = startHost();
        std::vector<uid_t> owners;
        EXPECT_TRUE(vektest::waitFor(
            [&] { return VekTcpTable::ListenerOwners(kRouterPort, owners) && owners == std::vector<uid_t>{kRoot}; },
            10s));
        return host;
    }
};

TEST_F(Limits, AnAccountsSixtyFifthRouterConnectionIsClosedAtOnceWhileOthersAreServed) {
    const auto host = startHostWithRouter();
    const std::string url = query(kRoot, false);  // root's service exists before the flood
    ASSERT_NE(0, servicePort(url));

    {
        vektest::ChildAsUser flooding(kNobody, flood, 180s);
        ASSERT_TRUE(flooding.ready());
        const size_t descriptors = openDescriptors(host->pid());
        const size_t threads = threadsOf(host->pid());
        EXPECT_LT(descriptors, kHostBound);
        EXPECT_LT(threads, kHostBound);

        const auto began = steady_clock::now();
        EXPECT_EQ(url, query(kRoot, false));
        EXPECT_EQ("token-during-flood", storeAndRead("gw.flood", "token-during-flood"));
        EXPECT_TRUE(registersAs(kDaemon)) << "another account has connections of its own";
        const auto took = steady_clock::now() - began;
        RecordProperty("host_descriptors_in_flood", static_cast<int>(descriptors));
        RecordProperty("host_threads_in_flood", static_cast<int>(threads));
        RecordProperty("root_query_and_token_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(openDescriptors(host->pid()), kHostBound);
        EXPECT_LT(threadsOf(host->pid()), kHostBound);
    }
    // The account's connections count only while they are open.
    EXPECT_TRUE(vektest::waitFor([&] { return registersAs(kNobody); }, 10s));
}

struct ExhaustedCase {
    const char* name;
    bool throughRouter;   // a root token request to the store, else a root QueryService
    int freeDescriptors;  // left to the host: none, or the one an accept takes
    bool waits;           // serving needs more than is left: answered once the limit is lifted
};

void PrintTo(const ExhaustedCase& c, std::ostream* os) { *os << c.name; }

class OutOfDescriptors : public Limits, public ::testing::WithParamInterface<ExhaustedCase> {};

TEST_P(OutOfDescriptors, AListenerServesOnceTheDescriptorsServingTakesAreFree) {
    const auto host = startHostWithRouter();
    const std::string url = query(kRoot, false);
    ASSERT_NE(0, servicePort(url));
    ASSERT_EQ("warm", storeAndRead("gw.warm", "warm"));
    // The router has closed the warm-up's connections: none frees a descriptor later.
    ASSERT_TRUE(vektest::waitFor([] { return !routerClosing(); }, 10s));

    // From here the host's main process has GetParam().freeDescriptors new descriptors;
    // every one more fails with EMFILE.
    rlimit original{};
    ASSERT_EQ(0, prlimit(host->pid(), RLIMIT_NOFILE, nullptr, &original));
    const int lowestFree = lowestFreeDescriptor(host->pid());
    ASSERT_GT(lowestFree, 0);
    const rlimit exhausted{static_cast<rlim_t>(lowestFree + GetParam().freeDescriptors), original.rlim_max};
    ASSERT_EQ(0, prlimit(host->pid(), RLIMIT_NOFILE, &exhausted, nullptr));

    const Exchange again = exchangeTo(kRoot, kPlainPort, false, {postRequest("QueryService")});
    const bool throughRouter = GetParam().throughRouter;
    std::future<std::string> answered = std::async(std::launch::async, [&] {
        return throughRouter ? storeAndRead("gw.exhausted", "exhausted") : hosttest::exchange(again, 30s);
    });
    if (!GetParam().waits) {
        EXPECT_EQ(std::future_status::ready, answered.wait_for(10s));
        ASSERT_EQ(0, prlimit(host->pid(), RLIMIT_NOFILE, &original, nullptr));
        EXPECT_EQ("exhausted", answered.get());
        return;
    }
    const long cpuBefore = cpuTicks(host->pid());
    // The request waits, in the listener's queue or accepted, for as long as no
    // descriptor is free for what serving it takes.
    EXPECT_EQ(std::future_status::timeout, answered.wait_for(1s));
    const long cpuHeld = cpuTicks(host->pid()) - cpuBefore;

    ASSERT_EQ(0, prlimit(host->pid(), RLIMIT_NOFILE, &original, nullptr));
    // Served once descriptors are free again: the same request, not a new one.
    ASSERT_EQ(std::future_status::ready, answered.wait_for(20s));
    EXPECT_EQ(throughRouter ? "exhausted" : url, answered.get());
    // A back-off between tries, not a loop spinning on the failing accept.
    EXPECT_LT(cpuHeld, sysconf(_SC_CLK_TCK) / 5) << cpuHeld << " ticks in a second";
}

INSTANTIATE_TEST_SUITE_P(Listeners, OutOfDescriptors,
                         ::testing::Values(ExhaustedCase{"public_listener", false, 0, true},
                                           ExhaustedCase{"router", true, 0, true},
                                           // accepted with the last descriptor: the peer lookup asks
                                           // through the netlink socket its thread keeps
                                           ExhaustedCase{"router_accepting_the_last", true, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hosttest
