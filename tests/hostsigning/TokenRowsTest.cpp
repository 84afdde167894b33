// The session-token and attribute commands of one page session (dispatch_probe), in a
// private network with the host's token store (hostipc_probe router) and the stand-in
// token and attribute services as processes of their own.
#include "BackgroundProgram.h"
#include "PipePeers.h"
#include "PortalFixture.h"
#include "PrivateNetwork.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace portaltest {
namespace {

using namespace std::chrono_literals;
using vektest::BackgroundProgram;

// These are the ports the started programs must report through waitReady; a program that comes up
// on another port fails the test.
constexpr uint16_t kTokenStorePort = 14780;
constexpr uint16_t kAttributePort = 14781;
constexpr uint16_t kTokenServicePort = 9801;
const char kAddress[] = "gw.example:8443";
const char kToken[] = "sess-Tk-90210-q";

Json::Value gateway(const Json::Value& address) {
    Json::Value params;
    params["strGatewayAddress"] = address;
    return params;
}

Json::Value setToken(const std::string& address, const std::string& token) {
    Json::Value params = gateway(address);
    params["strToken"] = token;
    return params;
}

Json::Value attribute(const std::string& name) {
    Json::Value params = gateway(kAddress);
    params["strAppFlag"] = "app";
    params["strAttributeName"] = name;
    return params;
}

class TokenRows : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        if (geteuid() != 0) GTEST_SKIP() << "the token store's port 14780 is the root host's";
        env_ = {"VEK_LOG_FILE=" + dir_.file("QXLog.txt"), "VEK_LOG_INI=" + dir_.file("absent.ini")};
    }

    // The program is started with the test's environment, and the call waits until it reports its
    // port. A mismatch is recorded without stopping, and the program is still returned, so the
    // test runs on and reports its later failures too.
    std::unique_ptr<BackgroundProgram> serve(const std::vector<std::string>& argv, uint16_t port) {
        auto program = std::make_unique<BackgroundProgram>(argv, env_);
        EXPECT_EQ(program->waitReady(), port) << argv[0] << " " << argv[1];
        return program;
    }
    std::unique_ptr<BackgroundProgram> tokenStore() {
        return serve({vektest::builtFile("hostipc_probe"), "router"}, kTokenStorePort);
    }
    std::unique_ptr<BackgroundProgram> standIn(const std::vector<std::string>& args, uint16_t port) {
        std::vector<std::string> argv = {vektest::builtFile("vekservices")};
        argv.insert(argv.end(), args.begin(), args.end());
        return serve(argv, port);
    }

    // The values of one session's replies.
    std::vector<Json::Value> session(const std::vector<std::string>& bodies) {
        // The checks here do not stop the test, so a short session still returns the values it got
        // for the caller's comparison.
        const ProbeOutcome run = runProbe(bodies, env_, dir_);
        EXPECT_EQ(run.process.exitCode, 0) << run.process.output;
        EXPECT_TRUE(run.framed);
        EXPECT_EQ(run.replies.size(), bodies.size());
        std::vector<Json::Value> values;
        for (const std::string& reply : run.replies) values.push_back(replyValue(reply));
        return values;
    }

    vektest::TempDir dir_;
    std::vector<std::string> env_;
};

TEST_F(TokenRows, ATokenSetIsReadBackByAddress) {
    auto store = tokenStore();
    const std::vector<Json::Value> values =
        session({body("setsessiontoken", setToken(kAddress, kToken)), body("getsessiontoken", gateway(kAddress)),
                 body("getsessiontoken", gateway("other.example")), body("getsessiontoken", Json::objectValue)});
    // setsessiontoken itself returns an empty value. The token is found only under the address it
    // was set for, and both another address and a body without an address give empty.
    EXPECT_EQ(values, (std::vector<Json::Value>{"", kToken, "", ""}));
    // The store is stopped before the log is read, because it writes to the same log file through
    // env_. The log must name the command and never contain the token.
    store->terminate();
    const std::string log = vektest::readFile(dir_.file("QXLog.txt"));
    EXPECT_NE(log.find("setsessiontoken"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << "a token reached the log";
}

TEST_F(TokenRows, TheTokenServiceWinsWhenItAnswers) {
    auto store = tokenStore();
    auto service = standIn({"token-service", "--token", "from-service"}, kTokenServicePort);
    const std::vector<Json::Value> values =
        session({body("setsessiontoken", setToken(kAddress, kToken)), body("getsessiontoken", gateway(kAddress))});
    // While the token service answers, getsessiontoken returns the service's token instead of the
    // one set in the store.
    EXPECT_EQ(values, (std::vector<Json::Value>{"", "from-service"}));
    std::string request;
    ASSERT_TRUE(service->readLine(request));
    EXPECT_EQ(request, "request 307c38303034");  // "0|8004"
}

// A number is no address: the store is asked for the empty one, in a 26-byte request.
TEST_F(TokenRows, ANumericAddressAsksForTheEmptyAddress) {
    // The test listens on the store's port itself instead of starting hostipc_probe, so it can
    // capture the exact request and answer it by hand.
    pipetest::Listener router(kTokenStorePort);
    ASSERT_TRUE(router.ok());
    pipetest::Message request;
    std::thread store([&] {
        const int fd = router.acceptRegistration();
        if (fd < 0 || !pipetest::recvMessage(fd, request)) return;
        // The reply reuses the request header with source and destination swapped and the sequence
        // number one higher. MessageLen is set below from the payload's final size.
        RouteMessageHeader reply = request.header;
        reply.Source = request.header.Destination;
        reply.Destination = request.header.Source;
        reply.SequenceNum = request.header.SequenceNum + 1;
        reply.Paramter = 0;
        // {0x42, 0, 5} and five token bytes, little endian.
        std::vector<BYTE> payload(24, 0);
        payload[0] = 0x42;
        payload[16] = 5;
        for (char c : std::string("T-num")) payload.push_back(static_cast<BYTE>(c));
        reply.MessageLen = payload.size();
        pipetest::sendMessage(fd, reply, payload);
        // The thread waits for the session to close its end before closing, so its own close
        // cannot cut off the reply.
        pipetest::waitForClose(fd);
        close(fd);
    });
    // The address is passed as a JSON number, not a string.
    const std::vector<Json::Value> values = session({body("getsessiontoken", gateway(8443))});
    store.join();
    EXPECT_EQ(values, std::vector<Json::Value>{"T-num"});
    // The captured request payload is compared byte for byte, and its header must be addressed to
    // the host token store object.
    const std::vector<BYTE> expected = {0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,    0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(request.payload, expected);
    EXPECT_EQ(request.header.Destination.ObjID, OBJID_HOST_TOKEN_STORE);
}

TEST_F(TokenRows, AttributesComeFromTheAttributeServiceOnly) {
    {
        auto service = standIn({"attribute-service", "--attr", "color=teal-77"}, kAttributePort);
        const std::vector<Json::Value> values =
            session({body("getattribute", attribute("color")), body("getattribute", attribute("size")),
                     body("getattribute", gateway(kAddress))});
        // Only the attribute the service was given has a value. An unknown name and a body without
        // an attribute name both give empty.
        EXPECT_EQ(values, (std::vector<Json::Value>{"teal-77", "", ""}));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session({body("getattribute", attribute("color"))}), std::vector<Json::Value>{""});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the absent service fails at the connect";
    EXPECT_NE(vektest::readFile(dir_.file("QXLog.txt")).find("[ERROR] "), std::string::npos);
}

}  // namespace
}  // namespace portaltest
