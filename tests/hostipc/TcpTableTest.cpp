/*
 * Tests VekTcpTable, which parses kernel TCP table rows and, for a socket or a port, names the
 * user that owns a connection's far end or a listener. The first part feeds literal rows to
 * ParseRow and compares endpoints with SameEndpoint without touching the network. The second part
 * builds real loopback connections inside a private network, some made by children running as
 * other uids, and asks each question twice through throughEachPath: once through sock_diag and
 * once through the text tables alone. UseTextTablesOnly is the switch between those paths;
 * throughEachPath sets it before each check and clears it afterwards. Cases that need another uid
 * skip unless run as root.
 */
#include "VekTcpTable.h"

#include "ChildAsUser.h"
#include "ListenerAsUser.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"
#include "TimeWaitRows.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vektest::UniqueFd;

// Two users distinct from each other and from root, which the children switch to so an answer can
// be told apart from the test's own uid.
constexpr uid_t kOtherUid = 4321;
constexpr uid_t kThirdUid = 4322;
// kPort is the port 2649 hex that the parsed rows below carry, so the live and parsed cases talk
// about the same port number.
constexpr uint16_t kPort = 9801;
constexpr uint16_t kOtherPort = 9802;

// inet_ntop with AF_INET reads only the first four bytes of address, which is where endOf and the
// tests below put an IPv4 address; INET6_ADDRSTRLEN is large enough for either family.
std::string textOf(const VekTcpTable::TcpEndpoint& end) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(end.family, &end.address, text, sizeof text);
    return text;
}

// ---- Parsing rows as the kernel prints them (on a little-endian machine) ----

struct RowCase {
    const char* name;
    const char* line;
    sa_family_t family;
    const char* local;
    USHORT localPort;
    const char* remote;
    USHORT remotePort;
    int state;
    uid_t uid;
    // 0 where the socket is held by no process, as in the closed_socket_without_inode row.
    unsigned long inode;
    const char* ipv4;  // what IPv4() of the local end gives, nullptr when it has none
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// The cases cover an IPv4 connection, an IPv4 listener on any address, an IPv4 address mapped into
// a tcp6 row, an IPv6 loopback listener and a row that has no inode. The mapped row keeps AF_INET6
// as its family but still yields an IPv4 address from IPv4().
const RowCase kRows[] = {
    {"ipv4_connection",
     "   1: 0100007F:9E5A 0100007F:2649 01 00000000:00000000 00:00000000 00000000  1000        0 123456 1 "
     "0000000000000000 20 4 30 10 -1",
     AF_INET, "127.0.0.1", 40538, "127.0.0.1", 9801, 0x01, 1000, 123456, "127.0.0.1"},
    {"ipv4_listener_on_any",
     "   0: 00000000:39BC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 "
     "0000000000000000 100 0 0 10 0",
     AF_INET, "0.0.0.0", 14780, "0.0.0.0", 0, 0x0A, 0, 777, "0.0.0.0"},
    {"ipv4_mapped_in_tcp6",
     "   3: 0000000000000000FFFF00000100007F:9E5A 0000000000000000FFFF00000100007F:2649 01 00000000:00000000 "
     "00:00000000 00000000  4321        0 99 1 0000000000000000 20 4 30 10 -1",
     AF_INET6, "::ffff:127.0.0.1", 40538, "::ffff:127.0.0.1", 9801, 0x01, 4321, 99, "127.0.0.1"},
    {"ipv6_loopback_listener",
     "   0: 00000000000000000000000001000000:0CEA 00000000000000000000000000000000:0000 0A 00000000:00000000 "
     "00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 0 10 0",
     AF_INET6, "::1", 3306, "::", 0, 0x0A, 0, 4242, nullptr},
    {"closed_socket_without_inode",
     "   7: 0100007F:9E5A 0100007F:2649 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
     "0000000000000000",
     AF_INET, "127.0.0.1", 40538, "127.0.0.1", 9801, 0x06, 0, 0, "127.0.0.1"},
};

class RowParsing : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowParsing, GivesBothEndsStateOwnerAndInode) {
    const RowCase& c = GetParam();
    VekTcpTable::TcpRow row;
    ASSERT_TRUE(VekTcpTable::ParseRow(c.line, row));
    EXPECT_EQ(row.local.family, c.family);
    EXPECT_EQ(row.remote.family, c.family);
    EXPECT_EQ(textOf(row.local), c.local);
    EXPECT_EQ(row.local.port, c.localPort);
    EXPECT_EQ(textOf(row.remote), c.remote);
    EXPECT_EQ(row.remote.port, c.remotePort);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.uid, c.uid);
    EXPECT_EQ(row.inode, c.inode);
    in_addr_t v4 = 0;
    ASSERT_EQ(row.local.IPv4(v4), c.ipv4 != nullptr);
    if (c.ipv4) {
        EXPECT_EQ(v4, inet_addr(c.ipv4));
    }
}

INSTANTIATE_TEST_SUITE_P(TcpTable, RowParsing, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpTableRows, LinesThatAreNotRowsAreRefused) {
    // Each line falls short of a row in one way: it is the table header, it is empty, it is cut
    // off after the state, its address has ten hex digits, its two ends belong to different
    // families, or its port has five hex digits and so does not fit in 16 bits.
    const char* const lines[] = {
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
        "",
        "   1: 0100007F:9E5A 0100007F:2649 01",
        "   1: 0100007F00:9E5A 0100007F:2649 01 00000000:00000000 00:00000000 00000000  1000        0 1 1",
        "   1: 0100007F:9E5A 0000000000000000FFFF00000100007F:2649 01 00000000:00000000 00:00000000 00000000  1 0 1",
        "   1: 0100007F:19E5A 0100007F:2649 01 00000000:00000000 00:00000000 00000000  1000        0 1 1",
    };
    for (const char* line : lines) {
        VekTcpTable::TcpRow row;
        EXPECT_FALSE(VekTcpTable::ParseRow(line, row)) << line;
    }
}

TEST(TcpTableRows, MappedAndPlainIPv4EndsAreTheSameEndpoint) {
    // plain holds IPv4 bytes at the start of address, laid out as endOf lays them out. mapped
    // holds the same address as ::ffff:127.0.0.1. SameEndpoint must treat those two as one end,
    // while ::1 and a different port are other ends.
    VekTcpTable::TcpEndpoint plain, mapped, v6, otherPort;
    plain.family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", plain.address.s6_addr);
    plain.port = kPort;
    mapped.family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.address);
    mapped.port = kPort;
    v6.family = AF_INET6;
    inet_pton(AF_INET6, "::1", &v6.address);
    v6.port = kPort;
    otherPort = plain;
    otherPort.port = kOtherPort;
    EXPECT_TRUE(VekTcpTable::SameEndpoint(plain, mapped));
    EXPECT_TRUE(VekTcpTable::SameEndpoint(v6, v6));
    EXPECT_FALSE(VekTcpTable::SameEndpoint(plain, v6));
    EXPECT_FALSE(VekTcpTable::SameEndpoint(mapped, v6));
    EXPECT_FALSE(VekTcpTable::SameEndpoint(plain, otherPort));
}

// ---- The live sockets of a private network ----

// Every live answer is asked twice: of the kernel through sock_diag, and of the text
// tables alone (as when netlink cannot be used). Both must say the same.
struct LookupPath {
    // One of the two ways an answer is looked up; textTablesOnly is passed to UseTextTablesOnly.
    const char* name;
    bool textTablesOnly;
};

const LookupPath kPaths[] = {{"sock_diag", false}, {"text_tables", true}};

// An ASSERT inside check returns from check only and not from this loop. UseTextTablesOnly(false)
// therefore still runs after a failure, and later lookups are not left on the text path.
void throughEachPath(const std::function<void()>& check) {
    for (const LookupPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        VekTcpTable::UseTextTablesOnly(path.textTablesOnly);
        check();
        VekTcpTable::UseTextTablesOnly(false);
    }
}

// Builds a TcpEndpoint from the socket's own address, or from its peer's address when peer is set.
// An IPv4 address goes into the first four bytes of address, and ports are converted to host order
// so they compare with ParseRow's ports.
VekTcpTable::TcpEndpoint endOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (peer)
        getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    else
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    VekTcpTable::TcpEndpoint end;
    end.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(end.address.s6_addr, &v4.sin_addr, sizeof v4.sin_addr);
        end.port = ntohs(v4.sin_port);
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        end.address = v6.sin6_addr;
        end.port = ntohs(v6.sin6_port);
    }
    return end;
}

// A socket connected to address:port whose peer is in no table of this network, as a
// client on another machine is: repair mode makes it established without a packet.
int connectionFromElsewhere(const char* address, uint16_t port) {
    UniqueFd fd(vektest::boundSocket("127.0.0.1", kPort));
    const int on = 1;
    if (!fd.Valid() || setsockopt(fd.Get(), SOL_TCP, TCP_REPAIR, &on, sizeof on) != 0) return -1;
    return vektest::connectTo(address, port, fd.Release());
}

class LiveTcpTable : public ::testing::Test {
protected:
    // Every live case needs the private network so that its ports and loopback addresses meet no
    // other traffic.
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }

    static void requireRoot() {
        if (geteuid() != 0) GTEST_SKIP() << "switching to another uid needs root";
    }
};

// Each case pairs the listener's address with a client bind address and a connect address. In the
// mapped case an IPv6 socket bound to :: reaches an IPv4 listener through ::ffff:127.0.0.1.
struct PeerCase {
    const char* name;
    bool otherUser;              // the client runs as kOtherUid, else as we do
    const char* listenAddress;   // where our listener binds, on kPort
    const char* clientAddress;   // the address the client socket binds to
    const char* connectAddress;  // and connects to, on kPort
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

const PeerCase kPeers[] = {
    {"own_ipv4_client", false, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"other_user_ipv4_client", true, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"other_user_ipv6_socket_to_mapped_address", true, "127.0.0.1", "::", "::ffff:127.0.0.1"},
    {"other_user_ipv4_client_of_dual_stack_listener", true, "::", "127.0.0.1", "127.0.0.1"},
    {"other_user_ipv6_loopback_client", true, "::", "::1", "::1"},
};

// The case's client connects, we accept, and PeerUid names the client's user.
void expectClientOwner(const PeerCase& c) {
    UniqueFd listener(vektest::listenOn(c.listenAddress, kPort));
    ASSERT_TRUE(listener.Valid());
    // Runs inside the ChildAsUser when the client belongs to kOtherUid. Binding to port 0 leaves
    // the choice of the client's port to the kernel.
    auto connectClient = [&] {
        return vektest::connectTo(c.connectAddress, kPort, vektest::boundSocket(c.clientAddress, 0)) >= 0;
    };
    UniqueFd ownClient;
    std::unique_ptr<vektest::ChildAsUser> foreignClient;
    if (c.otherUser) {
        foreignClient = std::make_unique<vektest::ChildAsUser>(kOtherUid, connectClient);
        ASSERT_TRUE(foreignClient->ready());
    } else {
        ownClient.Reset(vektest::connectTo(c.connectAddress, kPort, vektest::boundSocket(c.clientAddress, 0)));
        ASSERT_TRUE(ownClient.Valid());
    }
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());

    throughEachPath([&] {
        // 99999 is a uid no case expects, so a lookup that leaves uid untouched still fails the
        // comparison.
        uid_t uid = 99999;
        unsigned long inode = 0;
        // PeerSocket also gives the inode of the client socket; a non-zero inode means some
        // process holds that socket.
        ASSERT_TRUE(VekTcpTable::PeerSocket(accepted.Get(), uid, inode));
        EXPECT_EQ(uid, c.otherUser ? kOtherUid : geteuid());
        EXPECT_NE(inode, 0u);
        uid = 99999;
        ASSERT_TRUE(VekTcpTable::PeerUid(accepted.Get(), uid));
        EXPECT_EQ(uid, c.otherUser ? kOtherUid : geteuid());
        // Only the test's own client can be asked this way, because the other user's client lives
        // in the child.
        if (ownClient.Valid()) {
            // Seen from the client, the peer is the accepted socket: ours too.
            ASSERT_TRUE(VekTcpTable::PeerUid(ownClient.Get(), uid));
            EXPECT_EQ(uid, geteuid());
        }
    });
}

class PeerUid : public LiveTcpTable, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerUid, IsTheOwnerOfTheClientSocket) {
    const PeerCase& c = GetParam();
    // Only the cases that switch to another uid need root; own_ipv4_client runs without it.
    if (c.otherUser) requireRoot();
    expectClientOwner(c);
}

INSTANTIATE_TEST_SUITE_P(TcpTable, PeerUid, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTcpTable, EachConnectionNamesItsOwnUser) {
    requireRoot();
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());
    // Each user's client comes from a loopback address of its own.
    const std::vector<std::pair<std::string, uid_t>> clients = {
        {"127.0.0.11", 0}, {"127.0.0.12", kOtherUid}, {"127.0.0.13", kThirdUid}};
    std::vector<std::unique_ptr<vektest::ChildAsUser>> children;
    std::vector<UniqueFd> accepted;
    // The children are connected and accepted one at a time, so accepted[i] is the connection from
    // clients[i]. The first client runs as uid 0, which is the test's own uid once requireRoot has
    // passed.
    for (const auto& [address, uid] : clients) {
        const std::string from = address;
        children.push_back(std::make_unique<vektest::ChildAsUser>(
            uid, [&] { return vektest::connectTo("127.0.0.1", kPort, vektest::boundSocket(from.c_str(), 0)) >= 0; }));
        ASSERT_TRUE(children.back()->ready()) << address;
        accepted.emplace_back(vektest::acceptWithin(listener.Get()));
        ASSERT_TRUE(accepted.back().Valid()) << address;
    }
    throughEachPath([&] {
        for (size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(clients[i].first);
            uid_t uid = 99999;
            ASSERT_TRUE(VekTcpTable::PeerUid(accepted[i].Get(), uid));
            EXPECT_EQ(uid, clients[i].second);
        }
    });
}

TEST_F(LiveTcpTable, PeerThatClosedItsEndVouchesForNobody) {
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    // Closing the client leaves its end of the connection held by no process, so PeerUid must
    // report no owner for the accepted socket.
    client.Reset();
    throughEachPath([&] {
        uid_t uid = 99999;
        EXPECT_FALSE(VekTcpTable::PeerUid(accepted.Get(), uid));
    });
}

// A connection still in the listener's queue has a socket no process holds yet.
TEST_F(LiveTcpTable, ConnectionNobodyAcceptedVouchesForNobodyUntilAccepted) {
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    ASSERT_TRUE(client.Valid());
    // server is the far end, which the listener has not handed out yet, and us is the client's own
    // end. FindSocket is asked for the row whose local end is server.
    const VekTcpTable::TcpEndpoint server = endOf(client.Get(), true), us = endOf(client.Get(), false);
    throughEachPath([&] {
        VekTcpTable::TcpRow row;
        // The queued connection's row exists and is already established, but its inode is 0
        // because no process holds it yet. PeerUid therefore fails.
        ASSERT_TRUE(VekTcpTable::FindSocket(server, us, row));
        EXPECT_EQ(row.state, VekTcpTable::kStateEstablished);
        EXPECT_EQ(row.inode, 0u);
        uid_t uid = 99999;
        EXPECT_FALSE(VekTcpTable::PeerUid(client.Get(), uid));
    });
    // Accepting gives the far end an owner, and the same lookup now names the test's own uid.
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    throughEachPath([&] {
        uid_t uid = 99999;
        ASSERT_TRUE(VekTcpTable::PeerUid(client.Get(), uid));
        EXPECT_EQ(uid, geteuid());
    });
}

// The end that closed first stays in TIME_WAIT: found, but held by nobody.
TEST_F(LiveTcpTable, ClosedConnectionIsFoundInTimeWaitWithoutInode) {
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    const VekTcpTable::TcpEndpoint clientEnd = endOf(client.Get(), false), serverEnd = endOf(client.Get(), true);
    // The client closes first, so its end is the one that passes into TIME_WAIT.
    client.Reset();
    accepted.Reset();
    VekTcpTable::TcpRow row;
    // The change of state happens asynchronously, so the test polls for up to 10 seconds on the
    // default path before checking both paths.
    ASSERT_TRUE(vektest::waitFor(
        [&] { return VekTcpTable::FindSocket(clientEnd, serverEnd, row) && row.state == VekTcpTable::kStateTimeWait; },
        std::chrono::seconds(10)));
    throughEachPath([&] {
        VekTcpTable::TcpRow found;
        ASSERT_TRUE(VekTcpTable::FindSocket(clientEnd, serverEnd, found));
        EXPECT_EQ(found.state, VekTcpTable::kStateTimeWait);
        EXPECT_EQ(found.inode, 0u);
        EXPECT_EQ(found.uid, 0u);  // which is why a row without inode never vouches
        EXPECT_TRUE(VekTcpTable::SameEndpoint(found.local, clientEnd));
        EXPECT_TRUE(VekTcpTable::SameEndpoint(found.remote, serverEnd));
    });
}

// Asked for a connection it does not hold, the kernel answers with a listener on the
// asked local end if there is one; that listener's owner must not vouch for a peer
// from elsewhere that chose the listener's port as its own.
TEST_F(LiveTcpTable, PeerFromElsewhereIsNobodyEvenWhereAListenerSits) {
    requireRoot();
    UniqueFd connection(connectionFromElsewhere("127.0.0.1", kOtherPort));
    ASSERT_TRUE(connection.Valid());
    const auto expectNobody = [&] {
        throughEachPath([&] {
            uid_t uid = 99999;
            EXPECT_FALSE(VekTcpTable::PeerUid(connection.Get(), uid));
            VekTcpTable::TcpRow row;
            EXPECT_FALSE(VekTcpTable::FindSocket(endOf(connection.Get(), true), endOf(connection.Get(), false), row));
        });
    };
    // The check runs before and after another user starts listening on the peer's port. The second
    // run covers a lookup that might otherwise take that listener's row for the missing
    // connection.
    expectNobody();
    vektest::ChildAsUser foreign(kOtherUid, [] { return vektest::listenOn("127.0.0.1", kOtherPort) >= 0; });
    ASSERT_TRUE(foreign.ready());
    expectNobody();
}

TEST_F(LiveTcpTable, UnconnectedSocketHasNoPeer) {
    UniqueFd unconnected(vektest::boundSocket("127.0.0.1", 0));
    ASSERT_TRUE(unconnected.Valid());
    throughEachPath([&] {
        uid_t uid = 99999;
        EXPECT_FALSE(VekTcpTable::PeerUid(unconnected.Get(), uid));
        // A descriptor of -1 must also give no owner.
        EXPECT_FALSE(VekTcpTable::PeerUid(-1, uid));
    });
}

struct ListenerCase {
    const char* name;
    const char* address;  // where the other user's listener binds, on kPort
    bool reached;         // a connect to 127.0.0.1:kPort may reach it
};

void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

const ListenerCase kListeners[] = {
    {"ipv4_loopback", "127.0.0.1", true},
    {"ipv4_any", "0.0.0.0", true},
    {"ipv4_mapped_loopback", "::ffff:127.0.0.1", true},
    {"ipv6_any_dual_stack", "::", true},
    {"another_loopback_address", "127.0.0.2", false},
    {"ipv6_loopback", "::1", false},
};

class ListenerOwners : public LiveTcpTable, public ::testing::WithParamInterface<ListenerCase> {};

TEST_P(ListenerOwners, OtherUsersListenerCountsWhenAConnectReachesIt) {
    const ListenerCase& c = GetParam();
    requireRoot();
    // The listener lives in a child running as kOtherUid; ready() waits until the child reports
    // that listening succeeded.
    vektest::ChildAsUser foreign(kOtherUid, [&] { return vektest::listenOn(c.address, kPort) >= 0; });
    ASSERT_TRUE(foreign.ready());

    throughEachPath([&] {
        std::vector<uid_t> owners;
        ASSERT_TRUE(VekTcpTable::ListenerOwners(kPort, owners));
        EXPECT_EQ(owners, c.reached ? std::vector<uid_t>{kOtherUid} : std::vector<uid_t>{});
        EXPECT_EQ(VekTcpTable::ListenersTrusted(kPort), !c.reached);
    });
}

INSTANTIATE_TEST_SUITE_P(TcpTable, ListenerOwners, ::testing::ValuesIn(kListeners),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end of a connection made is a listener's child: queued (no process holds it),
// accepted (its acceptor's), or gone. Whose listener made it decides.
enum class FarEnd { kQueued, kAccepted, kAcceptedListenerClosed, kAcceptedThenClosed };

struct FarEndCase {
    const char* name;
    bool otherUsers;  // the listener is kOtherUid's (in a child), else ours
    FarEnd farEnd;
    bool trusted;
};

void PrintTo(const FarEndCase& c, std::ostream* os) { *os << c.name; }

const FarEndCase kFarEnds[] = {
    {"ours_queued", false, FarEnd::kQueued, true},
    {"ours_accepted", false, FarEnd::kAccepted, true},
    {"ours_accepted_listener_closed", false, FarEnd::kAcceptedListenerClosed, true},
    {"ours_accepted_then_closed", false, FarEnd::kAcceptedThenClosed, false},
    {"other_users_queued", true, FarEnd::kQueued, false},
    {"other_users_accepted", true, FarEnd::kAccepted, false},
    {"other_users_accepted_listener_closed", true, FarEnd::kAcceptedListenerClosed, false},
};

class ConnectedToTrusted : public LiveTcpTable, public ::testing::WithParamInterface<FarEndCase> {};

TEST_P(ConnectedToTrusted, FollowsTheListenerThatMadeTheFarEnd) {
    const FarEndCase& c = GetParam();
    requireRoot();
    UniqueFd ours, accepted;
    std::unique_ptr<vektest::ListenerAsUser> theirs;
    if (c.otherUsers) {
        // A queued far end needs a listener that accepts only when allowed, so the connection
        // stays in the queue. The last argument is true only in the case where the listener closes
        // after accepting.
        theirs = std::make_unique<vektest::ListenerAsUser>(kOtherUid, kPort,
                                                           c.farEnd == FarEnd::kQueued
                                                               ? vektest::ListenerAsUser::Accepts::kWhenAllowed
                                                               : vektest::ListenerAsUser::Accepts::kAtOnce,
                                                           c.farEnd == FarEnd::kAcceptedListenerClosed);
        ASSERT_TRUE(theirs->ready());
    } else {
        ours.Reset(vektest::listenOn("127.0.0.1", kPort));
        ASSERT_TRUE(ours.Valid());
    }
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    ASSERT_TRUE(client.Valid());
    if (c.farEnd != FarEnd::kQueued) {
        if (theirs) {
            ASSERT_TRUE(theirs->waitAccepted());
        } else {
            accepted.Reset(vektest::acceptWithin(ours.Get()));
            ASSERT_TRUE(accepted.Valid());
            // Closing the listener still leaves the accepted socket ours. Closing the accepted
            // socket leaves the client's far end held by nobody.
            if (c.farEnd == FarEnd::kAcceptedListenerClosed) ours.Reset();
            if (c.farEnd == FarEnd::kAcceptedThenClosed) accepted.Reset();
        }
    }
    throughEachPath([&] { EXPECT_EQ(VekTcpTable::ConnectedToTrusted(client.Get()), c.trusted); });
}

INSTANTIATE_TEST_SUITE_P(TcpTable, ConnectedToTrusted, ::testing::ValuesIn(kFarEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTcpTable, OnlyListenersOnThePortCount) {
    requireRoot();
    // With nothing on kPort there is no listener to distrust, so ListenersTrusted holds.
    throughEachPath([] { EXPECT_TRUE(VekTcpTable::ListenersTrusted(kPort)); });  // nothing listens yet

    UniqueFd own(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(own.Valid());
    UniqueFd elsewhere(vektest::listenOn("127.0.0.1", kOtherPort));
    ASSERT_TRUE(elsewhere.Valid());
    // Another user's connection whose own end sits on kPort is no listener there, and
    // its listener on another port is not reached either.
    vektest::ChildAsUser foreign(kOtherUid, [] {
        return vektest::listenOn("0.0.0.0", kPort + 2) >= 0 &&
               vektest::connectTo("127.0.0.1", kOtherPort, vektest::boundSocket("127.0.0.3", kPort)) >= 0;
    });
    ASSERT_TRUE(foreign.ready());

    throughEachPath([] {
        std::vector<uid_t> owners;
        ASSERT_TRUE(VekTcpTable::ListenerOwners(kPort, owners));
        EXPECT_EQ(owners, std::vector<uid_t>{geteuid()});
        EXPECT_TRUE(VekTcpTable::ListenersTrusted(kPort));
    });
}

// Where the text tables cannot be read (no /proc), sock_diag alone still answers;
// forced onto the tables, the lookups then find nothing.
TEST_F(LiveTcpTable, SockDiagAnswersWithoutTheTextTables) {
    requireRoot();
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    const auto result = vektest::runInChild([&] {
        // The child takes a mount namespace of its own and makes every mount private, so the
        // following mount stays inside it. It then covers /proc with an empty tmpfs of mode 000,
        // which leaves the text tables unreadable.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vektest-proc", "/proc", "tmpfs", 0, "mode=000") != 0)
            return 10;
        std::vector<VekTcpTable::TcpRow> rows;
        // ReadRows must fail here; if it succeeds, /proc is still visible and the child exits with
        // 11.
        if (VekTcpTable::ReadRows(rows)) return 11;
        uid_t uid = 99999;
        std::vector<uid_t> owners;
        if (!VekTcpTable::PeerUid(accepted.Get(), uid) || uid != geteuid()) return 12;
        if (!VekTcpTable::ListenerOwners(kPort, owners) || owners != std::vector<uid_t>{geteuid()}) return 13;
        // Forced onto the missing tables, both lookups must now fail. Exit codes 10 to 14 name the
        // step that went wrong, as the message below lists.
        VekTcpTable::UseTextTablesOnly(true);
        if (VekTcpTable::PeerUid(accepted.Get(), uid) || VekTcpTable::ListenerOwners(kPort, owners)) return 14;
        return 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << "10 mount, 11 tables read, 12 peer, 13 listeners, 14 tables answered";
}

// The descriptors of this process: number -> what it links to ("socket:[inode]", ...).
std::map<int, std::string> descriptorLinks() {
    // Maps each open descriptor number to its readlink target. The buffer starts zeroed and
    // readlink may fill at most size - 1 bytes, so the target always ends with a NUL. The
    // descriptor opendir itself opened appears in every listing, so it cancels out between two
    // listings.
    std::map<int, std::string> links;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return links;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0) links[std::atoi(entry->d_name)] = target;
    }
    closedir(fds);
    return links;
}

// A thread asks through one netlink socket it keeps; a forked child does not share it
// with its parent (their replies would cross) but asks through a socket of its own.
TEST_F(LiveTcpTable, EachThreadKeepsOneNetlinkSocketAndAForkedChildOpensItsOwn) {
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    uid_t uid = 99999;
    // A lookup is first made on another thread, and the descriptors are listed only after that
    // thread has joined.
    std::thread([&] { EXPECT_TRUE(VekTcpTable::PeerUid(accepted.Get(), uid)); }).join();
    const auto before = descriptorLinks();
    ASSERT_TRUE(VekTcpTable::PeerUid(accepted.Get(), uid));
    const auto kept = descriptorLinks();
    // This thread's first lookup must add exactly one descriptor. The new link that starts with
    // "socket:" and was absent before is taken to be that thread's netlink socket.
    ASSERT_EQ(kept.size(), before.size() + 1) << "the first lookup of a thread opens its socket";
    std::set<std::string> linksBefore;
    for (const auto& entry : before) linksBefore.insert(entry.second);
    std::string socket;
    for (const auto& entry : kept)
        if (entry.second.rfind("socket:", 0) == 0 && linksBefore.count(entry.second) == 0) socket = entry.second;
    ASSERT_FALSE(socket.empty());
    // Fifty further lookups must reuse that socket, so the number of descriptors stays the same.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(VekTcpTable::PeerUid(accepted.Get(), uid));
    EXPECT_EQ(descriptorLinks().size(), kept.size());
    EXPECT_EQ(uid, geteuid());

    // The child fails with 10 if the parent's netlink socket is among its descriptors, and with 11
    // if it cannot answer through a socket of its own.
    const auto child = vektest::runInChild([&] {
        for (const auto& entry : descriptorLinks())
            if (entry.second == socket) return 10;
        uid_t childUid = 99999;
        if (!VekTcpTable::PeerUid(accepted.Get(), childUid) || childUid != geteuid()) return 11;
        return 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0) << "10 the parent's socket inherited, 11 no answer";
}

// A machine with many closed connections: every answer stays right through both paths.
TEST_F(LiveTcpTable, AnswersStayRightAmongTenThousandTimeWaitRows) {
    requireRoot();
    std::string why;
    // The 10000 TIME_WAIT rows are created before any lookup, so every peer case and the listener
    // check must pick the right rows from among them.
    ASSERT_TRUE(vektest::leaveTimeWaitRows(10000, &why)) << why;
    for (const PeerCase& c : kPeers) {
        SCOPED_TRACE(c.name);
        expectClientOwner(c);
    }
    vektest::ChildAsUser foreign(kOtherUid, [] { return vektest::listenOn("::", kPort) >= 0; });
    ASSERT_TRUE(foreign.ready());
    throughEachPath([] {
        std::vector<uid_t> owners;
        ASSERT_TRUE(VekTcpTable::ListenerOwners(kPort, owners));
        EXPECT_EQ(owners, std::vector<uid_t>{kOtherUid});
        EXPECT_FALSE(VekTcpTable::ListenersTrusted(kPort));
    });
    // Checks that the rows were still there at the end, so the lookups above really ran among
    // them.
    EXPECT_GE(vektest::timeWaitRows(), 10000);  // the rows stood throughout
}

}  // namespace
