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
#include <sys/prctl.h>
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
constexpr uid_t kDaemon = 1;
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

// A process of `uid` holding a socket connected to the host's listener, dumpable as a
// program the user started, or not.
std::unique_ptr<vektest::ChildAsUser> connectedClient(const ClientKind& kind, bool dumpable = true,
                                                      uid_t uid = kNobody) {
    return std::make_unique<vektest::ChildAsUser>(
        uid, [&kind, dumpable] { return (!dumpable || prctl(PR_SET_DUMPABLE, 1) == 0) && kind.connect() >= 0; });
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

// A process that is not dumpable (a sandboxed one, or one that changed its identity)
// keeps its descriptors from other users, but /proc still names its user.
TEST_F(OwnerLookup, FindsTheClientProcessAndItsUser) {
    const struct {
        const char* name;
        bool dumpable;
    } processes[] = {
        {"a program the user started", true},
        {"a process that is not dumpable", false},
    };
    for (const auto& process : processes) {
        for (const auto& kind : kClientKinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + process.name);
            if (kind.needsIPv6 && !ipv6Available()) continue;
            const auto client = connectedClient(kind, process.dumpable);
            ASSERT_TRUE(client->ready());
            UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
            ASSERT_TRUE(accepted.Valid());

            testing::internal::CaptureStdout();
            uid_t peerUid = 0;
            const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_NE(nullptr, node) << printed;
            EXPECT_EQ(client->pid(), node->pid);
            EXPECT_EQ(ourProgramName(), node->name);
            EXPECT_EQ(kNobody, peerUid);
            EXPECT_NE(std::string::npos, printed.find(":) Found pid in inodeproc table\n")) << printed;

            // What the kernel said of the client's socket, under the client's key.
            ASSERT_EQ(1u, conninode.size());
            EXPECT_EQ(peerText(accepted.Get()) + "-127.0.0.1:10086", conninode.begin()->first);
            EXPECT_EQ(node->inode, conninode.begin()->second.inode);
            EXPECT_EQ(kNobody, conninode.begin()->second.uid);
            uid_t uid = 0;
            unsigned long inode = 0;
            ASSERT_TRUE(VekTcpTable::PeerSocket(accepted.Get(), uid, inode));
            EXPECT_EQ(inode, node->inode);
        }
    }
}

// Processes of other users hold sockets too; the lookup never reads their descriptors,
// nor those of the test's own (root's) process.
TEST_F(OwnerLookup, OtherUsersProcessesAreNeverRead) {
    std::vector<std::unique_ptr<vektest::ChildAsUser>> others;
    for (int i = 0; i < 20; ++i) {
        others.push_back(connectedClient(kClientKinds[0], true, kDaemon));
        ASSERT_TRUE(others.back()->ready());
        UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    }
    const auto client = connectedClient(kClientKinds[0]);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());

    uid_t peerUid = 0;
    const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(client->pid(), node->pid);
    for (const auto& [inode, holder] : inodeproc) {
        EXPECT_NE(getpid(), holder->pid);
        for (const auto& other : others) EXPECT_NE(other->pid(), holder->pid);
    }
}

// The process that accepted the connection holds only the server's ends: it is never
// read, though it is the user's too.
TEST_F(OwnerLookup, TheAcceptingProcessIsNeverRead) {
    const auto client = connectedClient(kClientKinds[0], true, 0);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());
    uid_t peerUid = 12345;
    const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, getpid());
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(client->pid(), node->pid);
    EXPECT_EQ(0u, peerUid);
    for (const auto& [inode, holder] : inodeproc) EXPECT_NE(getpid(), holder->pid);
}

TEST_F(OwnerLookup, APeerThatHasExitedIsNotFound) {
    auto client = connectedClient(kClientKinds[0]);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());
    client.reset();  // killed and reaped: its socket no longer belongs to a process

    uid_t peerUid = 12345;
    EXPECT_EQ(nullptr, FindConnectionOwner(accepted.Get(), peerUid, 0));
    EXPECT_EQ(12345u, peerUid);
    EXPECT_TRUE(inodeproc.empty()) << "no process was read for a socket nobody holds";
}

TEST_F(OwnerLookup, TheProcessTableForgetsProcessesThatHaveGone) {
    auto client = connectedClient(kClientKinds[0]);
    ASSERT_TRUE(client->ready());
    UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
    ASSERT_TRUE(accepted.Valid());
    const pid_t gone = client->pid();
    uid_t peerUid = 0;
    const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(gone, node->pid);
    const unsigned long inode = node->inode;

    client.reset();
    reread_mapping(kNobody, 0);
    EXPECT_EQ(0u, inodeproc.count(inode));
    for (const auto& entry : inodeproc) EXPECT_NE(gone, entry.second->pid);
}

// A process of user nobody that keeps starting short-lived children, each holding a
// connected socket for a moment, so processes and sockets of the user the lookups read
// come and go while they scan /proc.
class SocketChurn {
public:
    SocketChurn() {
        pid_ = fork();
        if (pid_ != 0) return;
        if (!vektest::switchToUser(kNobody) || prctl(PR_SET_DUMPABLE, 1) != 0) _exit(1);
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
        // The first lookup opens this thread's netlink socket, which it keeps.
        uid_t firstUid = 0;
        if (!FindConnectionOwner(accepted.Get(), firstUid, 0)) return 15;
        const size_t descriptorsBefore = openDescriptors();

        int wrongAnswers = 0;
        {
            SocketChurn churn;
            for (int lookup = 0; lookup < 1000; ++lookup) {
                uid_t peerUid = 0;
                const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
                if (!node || node->pid != client->pid() || peerUid != kNobody) ++wrongAnswers;
            }
        }
        if (wrongAnswers != 0) return 12;
        if (openDescriptors() != descriptorsBefore) return 13;

        // With the churn gone, a scan names no process that has ended.
        reread_mapping(kNobody, 0);
        for (const auto& entry : inodeproc) {
            if (kill(entry.second->pid, 0) != 0 && errno == ESRCH) return 14;
        }
        return 0;
    });
    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(0, result.exitCode) << "10 setup, 11 output, 12 wrong answers, 13 descriptors, 14 stale processes";
}

// A /proc that cannot be read makes the lookup find nothing; the host goes on. The
// kernel still names the client's socket through sock_diag, unless only the text
// tables under /proc may be read.
TEST_F(OwnerLookup, AnUnreadableProcFindsNothingAndTheHostLivesOn) {
    const struct {
        const char* name;
        bool textTablesOnly;
        std::vector<std::string> printed;
    } cases[] = {
        {"sock_diag",
         false,
         {"Error reading /proc, neede to get inode-to-pid-maping\n",
          "Error reading /proc, neede to get inode-to-pid-maping\n", ":( No pid after inodeproc refresh\n"}},
        {"the text tables", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vektest::TempDir dir;
        const std::string outputPath = dir.file("stdout");
        const auto result = vektest::runInChild([&] {
            UniqueFd client(vektest::connectTo("127.0.0.1", kHostPort));
            UniqueFd accepted(vektest::acceptWithin(listener_.Get()));
            const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (!accepted.Valid() || output < 0 || dup2(output, STDOUT_FILENO) < 0) return 10;
            VekTcpTable::UseTextTablesOnly(c.textTablesOnly);
            // An empty /proc nobody may list, in a mount namespace of this child alone.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("vektest-proc", "/proc", "tmpfs", 0, "mode=000") != 0 || !vektest::switchToUser(kNobody))
                return 11;
            uid_t peerUid = 0;
            const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
            fflush(stdout);
            return node || !inodeproc.empty() ? 12 : 0;
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(0, result.exitCode);
        std::string expected;
        for (const auto& line : c.printed) expected += line;
        EXPECT_EQ(expected, vektest::readFile(outputPath));
    }
}

// Without root, the lookup reads only our own user's processes: it never even tries
// root's descriptors, which it may not read.
TEST_F(OwnerLookup, WithoutRootOnlyOurOwnConnectionsAreFound) {
    vektest::TempDir dir;
    const std::string outputPath = dir.file("stdout");
    const pid_t parent = getpid();
    const auto result = vektest::runInChild([&] {
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || !vektest::switchToUser(kNobody)) return 10;
        UniqueFd listener(vektest::listenOn("127.0.0.1", 0));
        UniqueFd client(vektest::connectTo("127.0.0.1", vektest::localPort(listener.Get())));
        UniqueFd accepted(vektest::acceptWithin(listener.Get()));
        uid_t peerUid = 0;
        const prg_node* node = FindConnectionOwner(accepted.Get(), peerUid, 0);
        int code = 0;
        if (!node || node->pid != getpid() || peerUid != kNobody) code = 12;
        for (const auto& entry : inodeproc) {
            if (entry.second->pid == parent) code = 13;
        }
        fflush(stdout);
        return code;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    const std::string printed = vektest::readFile(outputPath);
    EXPECT_NE(std::string::npos, printed.find(":) Found pid in inodeproc table\n")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("/proc/" + std::to_string(parent) + "/")) << printed;
}

TEST(ProcText, Numbers) {
    struct Case {
        std::string text;
        unsigned long number;
        bool allDigits;
    };
    const Case cases[] = {{"12345", 12345, true}, {"42]", 42, false}, {"", 0, true}, {"x1", 0, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.number, str2ulong(c.text.data()));
        EXPECT_EQ(static_cast<int>(c.number), str2int(c.text.data()));
        EXPECT_EQ(c.allDigits, is_number(c.text.data()));
    }
}

}  // namespace
