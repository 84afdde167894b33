// The router, its token store and the three exchanges in processes of their own
// (hostipc_probe), with the stand-in services as further processes: what a page's
// commands see across real process and user boundaries.
#include "BackgroundProgram.h"
#include "ChildAsUser.h"
#include "PipePeers.h"
#include "PipeRouterQuota.h"
#include "PosixKit/Handles.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vektest::BackgroundProgram;

constexpr uid_t kOtherUid = 4321;
constexpr uint16_t kRootRouterPort = 14780;
constexpr uint16_t kAttributePort = 14781;
constexpr uint16_t kTokenServicePort = 9801;
const char kSecretToken[] = "tok-S3CRET-7f1c";

class HostIpcProbe : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        if (geteuid() != 0) GTEST_SKIP() << "the router port 14780 is the root host's";
        // Every process logs into this folder; the other user's probe too.
        chmod(dir_.path().c_str(), 01777);
        env_ = {"VEK_LOG_FILE=" + dir_.file("QXLog.txt"), "VEK_LOG_INI=" + dir_.file("absent.ini"),
                "VEK_PIPE_LOG=" + dir_.file("pipe.log"), "VEK_PIPE_TRACE_FLAG=" + dir_.file("testPipe")};
        vektest::writeFile(dir_.file("testPipe"), "");
    }

    // Starts a program that serves until SIGTERM and waits for its "ready <port>".
    std::unique_ptr<BackgroundProgram> serve(const std::string& program, const std::vector<std::string>& args,
                                             uint16_t port) {
        std::vector<std::string> argv = {vektest::builtFile(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto server = std::make_unique<BackgroundProgram>(argv, env_);
        EXPECT_EQ(server->waitReady(), port) << program;
        return server;
    }
    std::unique_ptr<BackgroundProgram> router() { return serve("hostipc_probe", {"router"}, kRootRouterPort); }

    // Runs one probe command (as `uid`) and gives its one output line.
    std::string probe(const std::vector<std::string>& args, uid_t uid = BackgroundProgram::kSameUser) {
        std::vector<std::string> argv = {vektest::builtFile("hostipc_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        BackgroundProgram run(argv, env_, uid);
        std::string line;
        EXPECT_TRUE(run.readLine(line, std::chrono::seconds(30))) << args[0];
        const vektest::ProcessResult end = run.waitForEnd(std::chrono::seconds(30));
        EXPECT_TRUE(end.exited) << args[0];
        return line;
    }

    // Every log and trace file the processes wrote, joined.
    std::string allLogs() const {
        std::string text;
        for (const char* name : {"QXLog.txt", "pipe.log"}) text += vektest::readFile(dir_.file(name));
        return text;
    }

    vektest::TempDir dir_;
    std::vector<std::string> env_;
};

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

TEST_F(HostIpcProbe, TokenSetByOneProcessIsReadByAnother) {
    auto store = router();
    EXPECT_EQ(probe({"set-token", "gw.example:443", kSecretToken}), "done");
    EXPECT_EQ(probe({"get-token", "gw.example:443"}), "value " + hexOf(kSecretToken));
    EXPECT_EQ(probe({"get-token", "GW.EXAMPLE:443"}), "value ");  // letter case makes another address
    EXPECT_EQ(probe({"get-token", "other"}), "value ");
    EXPECT_EQ(store->terminate().exitCode, 0);
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("TOKEN: <15 bytes>"), std::string::npos);  // the store's answer was logged...
    EXPECT_EQ(logs.find(kSecretToken), std::string::npos);         // ...without its bytes
}

TEST_F(HostIpcProbe, AnotherUsersProcessCannotReplaceAToken) {
    auto store = router();
    ASSERT_EQ(probe({"set-token", "gw", kSecretToken}), "done");
    EXPECT_EQ(probe({"set-token", "gw", "planted"}, kOtherUid), "done");  // the command replies "" regardless
    EXPECT_EQ(probe({"get-token", "gw"}, kOtherUid), "value ");
    EXPECT_EQ(probe({"get-token", "gw"}), "value " + hexOf(kSecretToken));
}

TEST_F(HostIpcProbe, TokenServiceAnswerComesBeforeTheStore) {
    auto store = router();
    ASSERT_EQ(probe({"set-token", "gw", "from-store"}), "done");
    auto tokenService = serve("vekservices", {"token-service", "--token", "from-service"}, kTokenServicePort);
    EXPECT_EQ(probe({"get-token", "gw"}), "value " + hexOf("from-service"));
    std::string request;
    ASSERT_TRUE(tokenService->readLine(request));
    EXPECT_EQ(request, "request " + hexOf("0|8004"));
}

TEST_F(HostIpcProbe, AttributeComesFromTheAttributeService) {
    auto attributes = serve("vekservices", {"attribute-service", "--attr", "color=blue"}, kAttributePort);
    EXPECT_EQ(probe({"get-attribute", "gw", "app", "color"}), "value " + hexOf("blue"));
    EXPECT_EQ(probe({"get-attribute", "gw", "app", "size"}), "value ");
}

// `count` requester registrations on the root router, all sent before any answer is read
// so that the router takes them back to back; true when each was acknowledged. The
// connections stay open in `held`.
bool registerRequesters(int count, std::vector<PosixKit::UniqueFd>& held) {
    const size_t first = held.size();
    for (int i = 0; i < count; ++i) {
        held.emplace_back(pipetest::connectTo(kRootRouterPort));
        BYTE wire[PipeWire::kRegClientSize];
        PipeWire::EncodeRegClient({0, static_cast<USHORT>(30000 + i), 0}, wire);
        if (!held.back().Valid() || !PipeWire::SendAll(held.back().Get(), wire, sizeof wire)) return false;
    }
    for (size_t i = first; i < held.size(); ++i) {
        const std::vector<BYTE> ack = pipetest::recvExact(held[i].Get(), 1);
        if (ack.empty() || ack[0] != 0) return false;
    }
    return true;
}

// The router's total bounds the accounts other than root together: with 64 accounts at
// their limit, root holds more connections than one account may and its token requests
// still reach the store, while one more account is refused.
TEST_F(HostIpcProbe, RootIsServedWithEveryOtherAccountAtItsLimit) {
    using PipeRouter::kConnectionsInAll;
    using PipeRouter::kConnectionsPerUid;
    constexpr uid_t kFirstAccount = 20001;
    constexpr int kAccounts = kConnectionsInAll / kConnectionsPerUid;
    constexpr int kRootHeld = kConnectionsPerUid + 1;
    // The router's own registration, root's, the accounts', and room for the probes.
    constexpr rlim_t kRouterDescriptors = 2 * kConnectionsInAll;
    // A trace line for each step of every registration would only slow the filling.
    unlink(dir_.file("testPipe").c_str());
    auto store = router();
    rlimit limit{};
    ASSERT_EQ(prlimit(store->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = std::max(limit.rlim_cur, kRouterDescriptors);
    limit.rlim_max = std::max(limit.rlim_max, kRouterDescriptors);
    ASSERT_EQ(prlimit(store->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<PosixKit::UniqueFd> rootHeld;
    ASSERT_TRUE(registerRequesters(kRootHeld, rootHeld));
    // Each account's child fills its own copy of `held` and keeps it until it is killed.
    std::vector<PosixKit::UniqueFd> held;
    std::vector<std::unique_ptr<vektest::ChildAsUser>> accounts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (int a = 0; a < kAccounts; ++a) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ASSERT_GT(left.count(), 0) << a << " accounts at their limit by the deadline";
        accounts.push_back(std::make_unique<vektest::ChildAsUser>(
            kFirstAccount + a, [&held] { return registerRequesters(kConnectionsPerUid, held); }, left));
        ASSERT_TRUE(accounts.back()->ready()) << "account " << a + 1 << " of " << kAccounts;
    }

    // The total still holds for the others: one more account is refused, and the trace says why.
    vektest::writeFile(dir_.file("testPipe"), "");
    const uid_t oneMore = kFirstAccount + kAccounts;
    vektest::ChildAsUser refused(oneMore, [] {
        const PosixKit::UniqueFd fd(pipetest::connectTo(kRootRouterPort));
        BYTE wire[PipeWire::kRegClientSize];
        PipeWire::EncodeRegClient({0, 29999, 0}, wire);
        return fd.Valid() && PipeWire::SendAll(fd.Get(), wire, sizeof wire) && pipetest::recvExact(fd.Get(), 1).empty();
    });
    EXPECT_TRUE(refused.ready()) << "account " << oneMore << " got a connection over the total";
    EXPECT_NE(allLogs().find("uid=" + std::to_string(oneMore) + ": connection limit of all accounts"),
              std::string::npos);

    // Root's token set and get, as a per-user service sends them.
    EXPECT_EQ(probe({"set-token", "gw.total", kSecretToken}), "done");
    EXPECT_EQ(probe({"get-token", "gw.total"}), "value " + hexOf(kSecretToken));
}

TEST_F(HostIpcProbe, WrongArgumentsShowTheUsage) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"get-token"}, {"set-token", "a"}, {"router", "x"}, {"nothing"}}) {
        std::vector<std::string> argv = {vektest::builtFile("hostipc_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        const vektest::ProcessResult result = vektest::runProcess(argv, env_, std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.output.find("hostipc_probe get-attribute GW FLAG NAME"), std::string::npos);
    }
}

}  // namespace
