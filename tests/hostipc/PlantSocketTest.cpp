/*
 * Exercises CVEKSocketPlant against real loopback sockets: the fixture listens on a local port
 * before each test, the plant connects by numeric address, dotted text or host name, and the test
 * accepts the peer end to check bytes in both directions. Further cases cover refused or zero
 * arguments, reconnecting on an open object, timeouts carried into socket options, closed
 * connections, descriptors above the select limit and descriptor 0, Recv interrupted by a signal,
 * the interface's defaults and its virtual-table slot order, and CCommonSocket::DnsToIP on several
 * names.
 */
#include "VekSocket.h"

#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"
#include "VekErrorCodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vektest::UniqueFd;
using namespace std::chrono_literals;

// The fixture listens on kPort; kClosedPort has no listener except in the full-queue test, which
// binds it with a backlog of 0.
constexpr USHORT kPort = 9801;
constexpr USHORT kClosedPort = 9802;
// inet_addr yields the address in network byte order, which is the form handed to the numeric
// ConnectServer overload.
const ULONG kLoopback = inet_addr("127.0.0.1");

// One recv of at most 1024 bytes that blocks until data or end of stream; end of stream and error
// both give "", so an expected "" covers either.
std::string receiveSome(int fd) {
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Send and Recv of the whole text through the socket, checked from the peer's side.
void expectTalks(CVEKSocketPlant& socket, int peer) {
    // len 6 is the text without its terminating nul, and Send is expected to leave len unchanged.
    char out[] = "0|8004";
    int len = 6;
    ASSERT_EQ(socket.Send(out, len, 0), 0u);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(receiveSome(peer), "0|8004");
    ASSERT_EQ(send(peer, "token", 5, 0), 5);
    char in[1024] = {};
    // Recv takes the buffer capacity in len and hands back the received count in the same
    // variable.
    len = sizeof in;
    ASSERT_EQ(socket.Recv(in, len, 0), 0u);
    EXPECT_EQ(std::string(in, static_cast<size_t>(len)), "token");
}

class PlantSocket : public ::testing::Test {
protected:
    // The listener is open before each test body runs, so every ConnectServer to kPort finds it.
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        listener_.Reset(vektest::listenOn("127.0.0.1", kPort));
        ASSERT_TRUE(listener_.Valid());
    }

    // Connects `socket` to the listener by numeric address; the accepted peer.
    UniqueFd connectPeer(CVEKSocketPlant& socket) {
        // EXPECT rather than ASSERT because this helper returns a value; callers check the
        // accepted descriptor with Valid().
        EXPECT_EQ(socket.ConnectServer(kLoopback, kPort), 0u);
        return UniqueFd(vektest::acceptWithin(listener_.Get()));
    }

    UniqueFd listener_;
};

// ---- Connecting ----

struct ConnectCase {
    const char* name;
    const char* host;  // nullptr: the numeric ConnectServer with 127.0.0.1
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

const ConnectCase kConnects[] = {
    {"numeric_address", nullptr},
    {"dotted_text", "127.0.0.1"},
    {"host_name", "localhost"},
};

class PlantConnect : public PlantSocket, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(PlantConnect, ConnectsAndMovesBytesBothWays) {
    CVEKSocketPlant socket;
    // A null host selects the numeric overload, so one test body covers all three ways in.
    const DWORD result =
        GetParam().host ? socket.ConnectServer(GetParam().host, kPort) : socket.ConnectServer(kLoopback, kPort);
    ASSERT_EQ(result, 0u);
    EXPECT_GE(socket.m_hSocket, 0);
    UniqueFd peer(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(peer.Valid());
    expectTalks(socket, peer.Get());
}

// The generator names each instance after its case, e.g.
// Socket/PlantConnect.ConnectsAndMovesBytesBothWays/host_name.
INSTANTIATE_TEST_SUITE_P(Socket, PlantConnect, ::testing::ValuesIn(kConnects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlantSocket, AddressOrPortZeroIsRefusedAndTheOpenConnectionStays) {
    CVEKSocketPlant socket;
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());
    // Kept to prove that the refused calls below neither close nor replace the working connection.
    const SOCKET open = socket.m_hSocket;

    EXPECT_EQ(socket.ConnectServer(0UL, kPort), VekError::kSocketBadAddress);
    EXPECT_EQ(socket.ConnectServer(kLoopback, 0), VekError::kSocketBadAddress);
    EXPECT_EQ(socket.ConnectServer("127.0.0.1", 0), VekError::kSocketBadAddress);
    EXPECT_EQ(socket.m_hSocket, open);
    expectTalks(socket, peer.Get());
}

TEST_F(PlantSocket, RefusedConnectGivesItsErrorNumberAndLeavesNothingOpen) {
    CVEKSocketPlant socket;
    // A refused connect returns the errno value itself as the DWORD, and the failed descriptor is
    // not kept.
    EXPECT_EQ(socket.ConnectServer(kLoopback, kClosedPort), static_cast<DWORD>(ECONNREFUSED));
    EXPECT_EQ(socket.m_hSocket, -1);
}

TEST_F(PlantSocket, ConnectOnAnOpenObjectClosesTheOldConnection) {
    CVEKSocketPlant socket;
    UniqueFd first = connectPeer(socket);
    ASSERT_TRUE(first.Valid());
    UniqueFd second = connectPeer(socket);
    ASSERT_TRUE(second.Valid());
    // Waits up to 10 s for the first peer to become readable; readable followed by an empty recv
    // means the plant closed the old descriptor when it reconnected.
    pollfd closed{first.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 10000), 1);
    EXPECT_EQ(receiveSome(first.Get()), "");  // end of stream: the old descriptor was closed
    expectTalks(socket, second.Get());
}

TEST_F(PlantSocket, FullAcceptQueueEndsTheConnectWithItsSendTimeout) {
    // A backlog of 0 with one queued connection leaves the plant's connect unable to complete.
    UniqueFd full(vektest::listenOn("127.0.0.1", kClosedPort, 0));
    ASSERT_TRUE(full.Valid());
    UniqueFd queued(vektest::connectTo("127.0.0.1", kClosedPort));  // takes the only place
    ASSERT_TRUE(queued.Valid());

    CVEKSocketPlant socket;
    // With a 500 ms send timeout the connect gives up with EINPROGRESS well inside the 15 s bound,
    // and the socket is closed afterwards.
    socket.SetTimeOut(500, 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ConnectServer(kLoopback, kClosedPort), static_cast<DWORD>(EINPROGRESS));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(socket.m_hSocket, -1);
}

// ---- Timeouts ----

struct TimeoutCase {
    const char* name;
    // A sendMs of -1 skips SetTimeOut; send and recv hold the timevals expected on the connected
    // socket.
    int sendMs, recvMs;  // -1: keep the defaults
    timeval send, recv;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

// Worked example: 1500 ms becomes {1, 500000}, that is 1 s plus 500000 µs, and 20000 ms becomes
// {20, 0}; the defaults are 20 s each way.
const TimeoutCase kTimeouts[] = {
    {"defaults", -1, -1, {20, 0}, {20, 0}},
    {"set_in_milliseconds", 1500, 20000, {1, 500000}, {20, 0}},
};

class PlantTimeouts : public PlantSocket, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PlantTimeouts, NextConnectionCarriesThem) {
    const TimeoutCase& c = GetParam();
    CVEKSocketPlant socket;
    if (c.sendMs >= 0) socket.SetTimeOut(c.sendMs, c.recvMs);
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());

    // Reads a timeval option from the connected descriptor, showing the stored timeouts are
    // applied when the connection is made.
    auto option = [&](int name) {
        timeval tv{};
        socklen_t size = sizeof tv;
        EXPECT_EQ(getsockopt(socket.m_hSocket, SOL_SOCKET, name, &tv, &size), 0);
        return tv;
    };
    const timeval send = option(SO_SNDTIMEO);
    const timeval recv = option(SO_RCVTIMEO);
    EXPECT_EQ(send.tv_sec, c.send.tv_sec);
    EXPECT_EQ(send.tv_usec, c.send.tv_usec);
    EXPECT_EQ(recv.tv_sec, c.recv.tv_sec);
    EXPECT_EQ(recv.tv_usec, c.recv.tv_usec);
    // SO_REUSEADDR is also expected to be set on the connecting socket.
    int reuse = 0;
    socklen_t size = sizeof reuse;
    EXPECT_EQ(getsockopt(socket.m_hSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, &size), 0);
    EXPECT_EQ(reuse, 1);
}

INSTANTIATE_TEST_SUITE_P(Socket, PlantTimeouts, ::testing::ValuesIn(kTimeouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Closed connections ----

TEST_F(PlantSocket, AfterDisconnectSendAndRecvFindNoConnection) {
    CVEKSocketPlant socket;
    char buf[16] = "abc";
    int len = 3;
    // Before any connect, Send already reports kSocketNotConnected.
    EXPECT_EQ(socket.Send(buf, len, 0), VekError::kSocketNotConnected);  // never connected
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());

    EXPECT_EQ(socket.Disconnect(), 0u);
    EXPECT_EQ(socket.m_hSocket, -1);
    EXPECT_EQ(socket.Send(buf, len, 0), VekError::kSocketNotConnected);
    // A failed Send or Recv leaves len exactly as the caller passed it.
    EXPECT_EQ(len, 3);
    len = sizeof buf;
    EXPECT_EQ(socket.Recv(buf, len, 0), VekError::kSocketNotConnected);
    EXPECT_EQ(len, static_cast<int>(sizeof buf));
    // A second Disconnect on a closed object still returns 0.
    EXPECT_EQ(socket.Disconnect(), 0u);
    EXPECT_EQ(receiveSome(peer.Get()), "");  // the peer saw the close
}

TEST_F(PlantSocket, RecvAfterThePeerClosedGivesLengthZeroAndNoError) {
    CVEKSocketPlant socket;
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());
    peer.Reset();
    char buf[64];
    int len = sizeof buf;
    // With errno preset, a Recv that reads stale errno after a zero-byte recv would wrongly report
    // an error.
    errno = EINTR;  // left by an earlier call: a clean end must not report it
    EXPECT_EQ(socket.Recv(buf, len, 0), 0u);
    EXPECT_EQ(len, 0);
}

TEST_F(PlantSocket, ProcessWithDefaultSignalsSurvivesSendToAResetPeer) {
    const vektest::ProcessResult child = vektest::runInChild([this] {
        // The default SIGPIPE action would kill the child, so child.signal staying 0 shows Send
        // does not let the signal through; exit codes 2 and 3 mark a failed connect and never
        // seeing EPIPE.
        signal(SIGPIPE, SIG_DFL);
        CVEKSocketPlant socket;
        if (socket.ConnectServer(kLoopback, kPort) != 0) return 2;
        const int peer = vektest::acceptWithin(listener_.Get());
        // Linger on with zero time makes close send a reset instead of a normal shutdown.
        const linger reset{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(peer);
        // The reset is reported first; the send after it is the one that raises SIGPIPE.
        for (int i = 0; i < 10; ++i) {
            char buf[] = "data";
            int len = 4;
            if (socket.Send(buf, len, 0) == static_cast<DWORD>(EPIPE)) return 0;
        }
        return 3;
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
}

// ---- Descriptors ----

TEST_F(PlantSocket, DescriptorsAboveTheSelectLimitWork) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The test needs room for more than 1100 descriptors, so it skips when the hard limit is
    // lower.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit below 1200";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<UniqueFd> filler;
    // Opens /dev/null until the last descriptor exceeds 1100, so the plant's socket lands above
    // glibc's FD_SETSIZE of 1024.
    while (filler.empty() || filler.back().Get() <= 1100) {
        filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(filler.back().Valid());
    }

    CVEKSocketPlant socket;
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());
    EXPECT_GT(socket.m_hSocket, 1100);
    expectTalks(socket, peer.Get());
}

TEST_F(PlantSocket, DescriptorZeroIsAConnectionLikeAnyOther) {
    // Saves stdin on a close-on-exec descriptor of at least 3, then frees 0 so the plant's socket
    // takes the lowest free number, 0.
    UniqueFd savedStdin(fcntl(0, F_DUPFD_CLOEXEC, 3));
    close(0);
    {
        CVEKSocketPlant socket;
        UniqueFd peer = connectPeer(socket);
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(socket.m_hSocket, 0);
        expectTalks(socket, peer.Get());
        EXPECT_EQ(socket.Disconnect(), 0u);
        // F_GETFD failing shows descriptor 0 was really closed, i.e. 0 is not mistaken for "no
        // socket".
        EXPECT_EQ(fcntl(0, F_GETFD), -1);

        // Reconnecting lands on 0 again; leaving the scope destroys the object with that
        // connection open.
        ASSERT_TRUE(connectPeer(socket).Valid());
        ASSERT_EQ(socket.m_hSocket, 0);
    }
    EXPECT_EQ(fcntl(0, F_GETFD), -1);  // the destructor closed it
    // Puts stdin back only if it could be saved.
    if (savedStdin.Valid()) dup2(savedStdin.Get(), 0);
}

// ---- Signals ----

std::atomic<int> gSignalsSeen{0};
// Only increments an atomic, which is all the handler may safely do.
void countSignal(int) { ++gSignalsSeen; }

// The task's syscall file starts with the number of the syscall the thread is in; this checks for
// SYS_recvfrom's number followed by a space.
bool inRecvSyscall(pid_t tid) {
    const std::string now = vektest::readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return now.rfind(std::to_string(SYS_recvfrom) + " ", 0) == 0;
}

TEST_F(PlantSocket, RecvInterruptedByASignalCarriesOn) {
    CVEKSocketPlant socket;
    UniqueFd peer = connectPeer(socket);
    ASSERT_TRUE(peer.Valid());
    // Same disposition as the socket's own handler (no restart), but counted.
    struct sigaction counting {};
    counting.sa_handler = countSignal;
    sigaction(SIGTTIN, &counting, nullptr);

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    // Sentinel that a completed Recv overwrites.
    DWORD result = 99;
    char buf[16] = {};
    int len = sizeof buf;
    std::thread reader([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = socket.Recv(buf, len, 0);
        done = true;
    });
    // Signals only once the reader is inside the recv syscall; earlier, the signal would not
    // interrupt a blocked receive at all.
    ASSERT_TRUE(vektest::waitFor([&] { return tid != 0 && inRecvSyscall(tid); }, 10s));
    pthread_kill(reader.native_handle(), SIGTTIN);
    ASSERT_TRUE(vektest::waitFor([&] { return gSignalsSeen > 0; }, 10s));
    // After the handler ran, waits until Recv has either finished or re-entered recvfrom before
    // sending the byte; result 0 with "x" proves it carried on.
    ASSERT_TRUE(vektest::waitFor([&] { return done || inRecvSyscall(tid); }, 10s));
    ASSERT_EQ(send(peer.Get(), "x", 1, 0), 1);
    reader.join();
    EXPECT_EQ(result, 0u);
    // max(len, 0) keeps a negative len from reaching the string constructor.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(len, 0))), "x");
}

// ---- The interface's defaults and slot order ----

TEST_F(PlantSocket, PlainSocketHasNoCertificateAndTakesNoPin) {
    CVEKSocketPlant socket;
    EXPECT_EQ(socket.m_bInitOK, FALSE);  // the constructor does not call Init
    EXPECT_EQ(socket.Init(), 0u);
    EXPECT_EQ(socket.m_bInitOK, TRUE);
    // A plain socket answers GetCert with 0, GetCertALG with nullptr, and refuses SetPin.
    EXPECT_EQ(socket.GetCert(nullptr), 0u);
    EXPECT_EQ(socket.GetCertALG(), nullptr);
    EXPECT_EQ(socket.SetPin("1234"), VekError::kSocketFailure);
}

// Calls through raw virtual-table slots, as a caller built against the slot order does.
TEST_F(PlantSocket, VirtualSlotsFollowTheInterfaceOrder) {
    CVEKSocketPlant socket;
    IVEKSocket* base = &socket;
    // The object's first word points at its virtual table; slot 7 is not called here.
    void** slots = *reinterpret_cast<void***>(base);
    // Slots 0 and 1 are the two destructor entries of the ABI.
    auto init = reinterpret_cast<DWORD (*)(IVEKSocket*)>(slots[2]);
    auto connectIp = reinterpret_cast<DWORD (*)(IVEKSocket*, ULONG, USHORT)>(slots[3]);
    auto disconnect = reinterpret_cast<DWORD (*)(IVEKSocket*)>(slots[4]);
    auto sendSlot = reinterpret_cast<DWORD (*)(IVEKSocket*, char*, int&, int)>(slots[5]);
    auto recvSlot = reinterpret_cast<DWORD (*)(IVEKSocket*, char*, int&, int)>(slots[6]);
    auto getCertAlg = reinterpret_cast<LPCSTR (*)(IVEKSocket*)>(slots[8]);
    auto setPin = reinterpret_cast<DWORD (*)(IVEKSocket*, const char*)>(slots[9]);
    auto setTimeOut = reinterpret_cast<void (*)(IVEKSocket*, int, int)>(slots[10]);
    auto connectHost = reinterpret_cast<DWORD (*)(IVEKSocket*, LPCSTR, USHORT)>(slots[11]);

    EXPECT_EQ(init(base), 0u);
    EXPECT_EQ(socket.m_bInitOK, TRUE);
    EXPECT_EQ(getCertAlg(base), nullptr);
    EXPECT_EQ(setPin(base, "1"), VekError::kSocketFailure);
    setTimeOut(base, 1500, 2500);
    // 1500 ms gives tv_usec 500000 for send; 2500 ms gives tv_sec 2 for receive.
    EXPECT_EQ(socket.m_iSendTimeOut.tv_usec, 500000);
    EXPECT_EQ(socket.m_iRecvTimeOut.tv_sec, 2);
    // Address 0 is refused through the slot exactly as through the member call.
    EXPECT_EQ(connectIp(base, 0, kPort), VekError::kSocketBadAddress);
    ASSERT_EQ(connectHost(base, "127.0.0.1", kPort), 0u);
    UniqueFd peer(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(peer.Valid());

    char out[] = "hi";
    int len = 2;
    ASSERT_EQ(sendSlot(base, out, len, 0), 0u);
    EXPECT_EQ(receiveSome(peer.Get()), "hi");
    ASSERT_EQ(send(peer.Get(), "yo", 2, 0), 2);
    char in[8] = {};
    len = sizeof in;
    ASSERT_EQ(recvSlot(base, in, len, 0), 0u);
    EXPECT_EQ(std::string(in, static_cast<size_t>(len)), "yo");
    EXPECT_EQ(disconnect(base), 0u);
    EXPECT_EQ(socket.m_hSocket, -1);
}

// ---- Names ----

struct NameCase {
    const char* name;
    const char* text;
    bool resolves;
    // Compared with the DWORD DnsToIP writes, which per the test name is in network order.
    DWORD address;  // when it resolves
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase kNames[] = {
    {"dotted_loopback", "127.0.0.1", true, 0x0100007F},
    {"dotted_other", "10.1.2.3", true, 0x0302010A},
    {"localhost", "localhost", true, 0x0100007F},
    {"unknown_name", "nosuch.invalid", false, 0},
    {"no_text", nullptr, false, 0},
};

class DnsToIP : public ::testing::TestWithParam<NameCase> {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }  // a resolver query stays on this machine
};

TEST_P(DnsToIP, GivesTheAddressInNetworkOrderOrACode) {
    const NameCase& c = GetParam();
    // Sentinel so that a resolving case must really write the address; failing cases only need a
    // nonzero code.
    DWORD address = 0xDEAD;
    const DWORD result = CCommonSocket::DnsToIP(c.text, address);
    if (c.resolves) {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(address, c.address);
    } else {
        EXPECT_NE(result, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Socket, DnsToIP, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
