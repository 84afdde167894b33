// The owner lookup against real sockets of other users' processes, in a private network.
#include "OwnerLookup.h"

#include "ChildAsUser.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "PrivateProcesses.h"
#include "TestSupport.h"
#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using vektest::UniqueFd;

constexpr uid_t kNobody = 65534;
constexpr uint16_t kHostPort = 10086;

// The program name a process forked from this test shows: our own argv[0], cut to the
// 79 bytes the node keeps.
std::string ourProgramName() {
    const std::string cmdline = vektest::readFile("/proc/self/cmdline");
    return cmdline.substr(0, std::min<size_t>(cmdline.find('\0'), 79));
}

size_t openDescriptors() {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir)) ++count;
    if (dir) closedir(dir);
    return count;
}

bool ipv6Available() { return vektest::fileExists("/proc/net/tcp6"); }

std::string peerText(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// How a client process reaches the host's listener on 127.0.0.1:kHostPort.
struct ClientKind {
    const char* name;
    bool needsIPv6;
    std::function<int()> connect;  // the connected socket, or -1
};

const ClientKind kClientKinds[] = {
    {"IPv4", false, [] { return vektest::connectTo("127.0.0.1", kHostPort); }},
    {"IPv6 socket to ::ffff:127.0.0.1", true, [] { return vektest::connectTo("::ffff:127.0.0.1", kHostPort); }},
    {"bound to 127.0.0.2", false,
     [] { return vektest::connectTo("127.0.0.1", kHostPort, vektest::boundSocket("127.0.0.2", 0)); }},
};

// A process of user nobody holding a socket connected to the host's listener.
std::unique_ptr<vektest::ChildAsUser> connectedClient(const ClientKind& kind) {
    return std::make_unique<vektest::ChildAsUser>(kNobody, [&kind] { return kind.connect() >= 0; });
}

class OwnerLookup : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        listener_ = UniqueFd(vektest::listenOn("127.0.0.1", kHostPort));
        ASSERT_TRUE(listener_.Valid());
    }
    void TearDown() override {
        inodeproc.clear();
        conninode.clear();
    }

    UniqueFd listener_;
};

TEST_F(OwnerLookup, FindsTheClientProcessAndItsUser) {
    for (const auto& kind : kClientKinds) {
        SCOPED_TRACE(kind.name);
        if (kind.needsIPv6 && !ipv6Available()) continue;
        const auto client = connectedClient(kind);
        ASSERT_TRUE(client->ready());
        UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
        ASSERT_TRUE(accepted.Valid());

        reread_mapping(0, false);
        refreshconninode();
        int fd = accepted.Get();
        std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
        ASSERT_TRUE(key);
        EXPECT_EQ(peerText(fd) + "-127.0.0.1:10086", key.get());
        const auto entry = conninode.find(key.get());
        ASSERT_NE(conninode.end(), entry);
        EXPECT_EQ(kNobody, entry->second.uid);
        const prg_node* node = findPID(entry->second.inode, kNobody);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(client->pid(), node->pid);
        EXPECT_EQ(ourProgramName(), node->name);
        EXPECT_EQ(entry->second.inode, node->inode);

        uid_t peerUid = 0;
        ASSERT_TRUE(VekTcpTable::PeerUid(accepted.Get(), peerUid));
        EXPECT_EQ(kNobody, peerUid);

        uid_t rowUid = 0;
        node = FindConnectionOwner(accepted.Get(), rowUid);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(client->pid(), node->pid);
        EXPECT_EQ(kNobody, rowUid);
    }
}

TEST_F(OwnerLookup, APeerThatHasExitedIsNotFound) {
    auto client = connectedClient(kClientKinds[0]);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());
    client.reset();  // killed and reaped: its socket no longer belongs to a process

    testing::internal::CaptureStdout();
    uid_t rowUid = 12345;
    const prg_node* node = FindConnectionOwner(accepted.Get(), rowUid);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(12345u, rowUid);
    EXPECT_NE(std::string::npos, printed.find(":( No pid after inodeproc refresh\n"));
}

TEST_F(OwnerLookup, TheProcessTableForgetsProcessesThatHaveGone) {
    auto client = connectedClient(kClientKinds[0]);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());
    const pid_t gone = client->pid();
    uid_t rowUid = 0;
    const prg_node* node = FindConnectionOwner(accepted.Get(), rowUid);
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(gone, node->pid);
    const unsigned long inode = node->inode;

    client.reset();
    reread_mapping(0, false);
    EXPECT_EQ(0u, inodeproc.count(inode));
    for (const auto& entry : inodeproc) EXPECT_NE(gone, entry.second->pid);
}

// A process that keeps starting short-lived children, each holding a connected socket
// for a moment, so processes and sockets come and go while the lookups scan /proc.
class SocketChurn {
public:
    SocketChurn() {
        pid_ = fork();
        if (pid_ != 0) return;
        UniqueFd listener(vektest::listenOn("127.0.0.1", 0));
        const uint16_t port = vektest::localPort(listener.Get());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (int round = 0; round < 100000 && std::chrono::steady_clock::now() < deadline; ++round) {
            const pid_t holder = fork();
            if (holder == 0) {
                UniqueFd socket(vektest::connectTo("127.0.0.1", port));
                usleep(5000);
                _exit(0);
            }
            UniqueFd accepted(vektest::acceptWithin(listener.Get(), std::chrono::seconds(5)));
            waitpid(holder, nullptr, 0);
        }
        _exit(0);
    }
    ~SocketChurn() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SocketChurn(const SocketChurn&) = delete;
    SocketChurn& operator=(const SocketChurn&) = delete;

private:
    pid_t pid_ = -1;
};

// The lookups run in a PID namespace of their own, so /proc holds only the processes
// of this test: the scans stay short and every process that ended is ours to count.
TEST_F(OwnerLookup, ThousandLookupsWhileProcessesComeAndGo) {
    const auto result = vektest::runWithPrivateProcesses([this] {
        const auto client = connectedClient(kClientKinds[0]);
        UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
        if (!client->ready() || !accepted.Valid()) return 10;
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(quiet, STDERR_FILENO) < 0) return 11;
        close(quiet);
        const size_t descriptorsBefore = openDescriptors();

        int wrongAnswers = 0;
        {
            SocketChurn churn;
            for (int lookup = 0; lookup < 1000; ++lookup) {
                uid_t rowUid = 0;
                const prg_node* node = FindConnectionOwner(accepted.Get(), rowUid);
                if (!node || node->pid != client->pid() || rowUid != kNobody) ++wrongAnswers;
            }
        }
        if (wrongAnswers != 0) return 12;
        if (openDescriptors() != descriptorsBefore) return 13;

        // With the churn gone, a scan names no process that has ended.
        reread_mapping(0, false);
        for (const auto& entry : inodeproc) {
            if (kill(entry.second->pid, 0) != 0 && errno == ESRCH) return 14;
        }
        return 0;
    });
    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(0, result.exitCode) << "10 setup, 11 output, 12 wrong answers, 13 descriptors, 14 stale processes";
}

// Tables that cannot be read make the lookup find nothing; the host goes on.
TEST_F(OwnerLookup, UnreadableTablesFindNothingAndTheHostLivesOn) {
    vektest::TempDir dir;
    const std::string outputPath = dir.file("stdout");
    const auto result = vektest::runInChild([&] {
        UniqueFd client(vektest::connectTo("127.0.0.1", kHostPort));
        UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!accepted.Valid() || output < 0 || dup2(output, STDOUT_FILENO) < 0) return 10;
        // An empty /proc nobody may list, in a mount namespace of this child alone.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vektest-proc", "/proc", "tmpfs", 0, "mode=000") != 0 || !vektest::switchToUser(kNobody))
            return 11;
        uid_t rowUid = 0;
        const prg_node* node = FindConnectionOwner(accepted.Get(), rowUid);
        fflush(stdout);
        return node || !conninode.empty() || !inodeproc.empty() ? 12 : 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    const std::string printed = vektest::readFile(outputPath);
    EXPECT_NE(std::string::npos, printed.find("Error reading /proc, neede to get inode-to-pid-maping\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Error: couldn't open /proc/net/tcp\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find(":( No pid after inodeproc refresh\n")) << printed;
}

// Without root, the lookup reads only our own user's processes and has no local addresses.
TEST_F(OwnerLookup, WithoutRootOnlyOurOwnConnectionsAreFound) {
    vektest::TempDir dir;
    const std::string outputPath = dir.file("stdout");
    const pid_t parent = getpid();
    const auto result = vektest::runInChild([&] {
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || !vektest::switchToUser(kNobody)) return 10;
        getLocal("lo", false);
        UniqueFd listener(vektest::listenOn("127.0.0.1", 0));
        UniqueFd client(vektest::connectTo("127.0.0.1", vektest::localPort(listener.Get())));
        UniqueFd accepted(vektest::acceptWithin(listener.Get()));
        uid_t rowUid = 0;
        const prg_node* node = FindConnectionOwner(accepted.Get(), rowUid);
        int code = 0;
        if (local_addrs)
            code = 11;
        else if (!node || node->pid != getpid() || rowUid != kNobody)
            code = 12;
        for (const auto& entry : inodeproc) {
            if (entry.second->pid == parent) code = 13;
        }
        fflush(stdout);
        return code;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    const std::string printed = vektest::readFile(outputPath);
    EXPECT_EQ(0u, printed.find("creating socket failed while establishing local IP - are you root?\n"
                               "errno: Operation not permitted\n"))
        << printed;
    EXPECT_NE(std::string::npos,
              printed.find("Couldn't open dir /proc/" + std::to_string(parent) + "/fd: Permission denied\n"))
        << printed;
}

}  // namespace
