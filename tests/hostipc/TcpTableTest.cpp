#include "VekTcpTable.h"

#include "ChildAsUser.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vektest::UniqueFd;

constexpr uid_t kOtherUid = 4321;
constexpr uint16_t kPort = 9801;
constexpr uint16_t kOtherPort = 9802;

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
    unsigned long inode;
    const char* ipv4;  // what IPv4() of the local end gives, nullptr when it has none
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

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

// ---- The live tables of a private network ----

class LiveTcpTable : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }

    static void requireRoot() {
        if (geteuid() != 0) GTEST_SKIP() << "switching to another uid needs root";
    }
};

struct PeerCase {
    const char* name;
    bool otherUser;              // the client runs as kOtherUid, else as we do
    const char* clientAddress;   // the address the client socket binds to
    const char* connectAddress;  // and connects to (127.0.0.1:kPort)
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

const PeerCase kPeers[] = {
    {"own_ipv4_client", false, "127.0.0.1", "127.0.0.1"},
    {"other_user_ipv4_client", true, "127.0.0.1", "127.0.0.1"},
    {"other_user_ipv6_socket_to_mapped_address", true, "::", "::ffff:127.0.0.1"},
};

class PeerUid : public LiveTcpTable, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerUid, IsTheOwnerOfTheClientSocket) {
    const PeerCase& c = GetParam();
    if (c.otherUser) requireRoot();
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());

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

    uid_t uid = 99999;
    ASSERT_TRUE(VekTcpTable::PeerUid(accepted.Get(), uid));
    EXPECT_EQ(uid, c.otherUser ? kOtherUid : geteuid());
    if (ownClient.Valid()) {
        // Seen from the client, the peer is the accepted socket: ours too.
        ASSERT_TRUE(VekTcpTable::PeerUid(ownClient.Get(), uid));
        EXPECT_EQ(uid, geteuid());
    }
}

INSTANTIATE_TEST_SUITE_P(TcpTable, PeerUid, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTcpTable, PeerThatClosedItsEndVouchesForNobody) {
    UniqueFd listener(vektest::listenOn("127.0.0.1", kPort));
    ASSERT_TRUE(listener.Valid());
    UniqueFd client(vektest::connectTo("127.0.0.1", kPort));
    UniqueFd accepted(vektest::acceptWithin(listener.Get()));
    ASSERT_TRUE(accepted.Valid());
    client.Reset();
    uid_t uid = 99999;
    EXPECT_FALSE(VekTcpTable::PeerUid(accepted.Get(), uid));
}

TEST_F(LiveTcpTable, UnconnectedSocketHasNoPeer) {
    UniqueFd unconnected(vektest::boundSocket("127.0.0.1", 0));
    ASSERT_TRUE(unconnected.Valid());
    uid_t uid = 99999;
    EXPECT_FALSE(VekTcpTable::PeerUid(unconnected.Get(), uid));
    EXPECT_FALSE(VekTcpTable::PeerUid(-1, uid));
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
    vektest::ChildAsUser foreign(kOtherUid, [&] { return vektest::listenOn(c.address, kPort) >= 0; });
    ASSERT_TRUE(foreign.ready());

    std::vector<uid_t> owners;
    ASSERT_TRUE(VekTcpTable::ListenerOwners(kPort, owners));
    EXPECT_EQ(owners, c.reached ? std::vector<uid_t>{kOtherUid} : std::vector<uid_t>{});
    EXPECT_EQ(VekTcpTable::ListenersTrusted(kPort), !c.reached);
}

INSTANTIATE_TEST_SUITE_P(TcpTable, ListenerOwners, ::testing::ValuesIn(kListeners),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTcpTable, OnlyListenersOnThePortCount) {
    requireRoot();
    EXPECT_TRUE(VekTcpTable::ListenersTrusted(kPort));  // nothing listens yet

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

    std::vector<uid_t> owners;
    ASSERT_TRUE(VekTcpTable::ListenerOwners(kPort, owners));
    EXPECT_EQ(owners, std::vector<uid_t>{geteuid()});
    EXPECT_TRUE(VekTcpTable::ListenersTrusted(kPort));
}

}  // namespace
