// The router, its token store and the three exchanges in processes of their own
// (hostipc_probe), with the stand-in services as further processes: what a page's
// commands see across real process and user boundaries.
#include "BackgroundProgram.h"
#include "ChildAsUser.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
