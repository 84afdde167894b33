/*
 * Starts the built `vekservices token-service` in the background, connects a loopback client to
 * its port and sends a fixed request. It then checks two things: the "request <hex>" line the
 * service prints, and the bytes it answers or whether it closes. One parameterised suite runs each
 * answer mode, and a second connection checks that another client is served the same while the
 * first stays open. Another suite checks that wrong arguments end with a usage text and a fixed
 * status, and that "ready" never appears. Single tests cover a chosen port and a port that is
 * already taken, and every fixture requires the private network.
 */
#include "BackgroundProgram.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vektest::BackgroundProgram;
using vektest::UniqueFd;

// The port the service reports through waitReady when no --port is given.
constexpr uint16_t kTokenPort = 9801;
const char kRequest[] = "0|8004";
// The six bytes of kRequest in lower-case hex, as the service prints them after "request ".
const char kRequestHex[] = "307c38303034";

// Builds the argument vector as the built vekservices binary, then the "token-service" command,
// then the case's own arguments in order.
std::vector<std::string> tokenService(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vektest::builtFile("vekservices"), "token-service"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// What the client sees after its request: the bytes, and whether the service closed.
struct Answer {
    std::string bytes;
    bool closed = false;
};

// Reads until the service closes or stays quiet for `quiet`.
Answer readAnswer(int fd, std::chrono::milliseconds quiet = 300ms) {
    Answer answer;
    // Loops until poll reports nothing for `quiet`, so a service that stays silent yields empty
    // bytes with closed still false.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A poll result of 0 (time-out) or -1 (error) both end the read here, without marking the
        // answer closed.
        if (poll(&p, 1, static_cast<int>(quiet.count())) != 1) return answer;
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A return of 0 is an orderly close; a negative return (an error such as a reset) is
        // counted as closed too.
        if (n <= 0) {
            answer.closed = true;
            return answer;
        }
        answer.bytes.append(buf, static_cast<size_t>(n));
    }
}

class TokenServiceStandIn : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }
};

struct AnswerCase {
    const char* name;
    std::vector<std::string> args;
    std::string bytes;
    bool closes;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Each case gives the arguments and the exact bytes the client must receive. The raw_bytes reply
// is built with an explicit length of 10 because it holds a NUL, which the plain const char*
// constructor would stop at. Its hex argument mixes upper and lower case, so the service must
// accept both.
const AnswerCase kAnswers[] = {
    {"token", {"--token", "abc"}, "abc", false},
    {"no_token", {"--notoken"}, "NOTOKEN", false},
    {"raw_bytes", {"--reply-hex", "4E4f544f4b454e0a00ff"}, std::string("NOTOKEN\n\0\xff", 10), false},
    {"close", {"--close"}, "", true},
    {"silent", {"--silent"}, "", false},
};

class TokenServiceAnswers : public TokenServiceStandIn, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TokenServiceAnswers, ReportsTheRequestAndAnswersAsTold) {
    const AnswerCase& c = GetParam();
    BackgroundProgram service(tokenService(c.args));
    // waitReady returns the port the service reports, so this also checks the default port.
    ASSERT_EQ(service.waitReady(), kTokenPort);

    UniqueFd client(vektest::connectTo("127.0.0.1", kTokenPort));
    ASSERT_TRUE(client.Valid());
    // 6 is the length of kRequest without its terminating NUL; sizeof would give 7.
    ASSERT_EQ(send(client.Get(), kRequest, 6, 0), 6);
    std::string line;
    // The service reports each request as one line on its output; reading it checks that the six
    // bytes arrived intact.
    ASSERT_TRUE(service.readLine(line));
    EXPECT_EQ(line, std::string("request ") + kRequestHex);
    const Answer answer = readAnswer(client.Get());
    EXPECT_EQ(answer.bytes, c.bytes);
    EXPECT_EQ(answer.closed, c.closes);

    // A second client is served alike while the first still holds its connection.
    UniqueFd second(vektest::connectTo("127.0.0.1", kTokenPort));
    // The single byte 'x' is 0x78, which is why the line must read "request 78".
    ASSERT_EQ(send(second.Get(), "x", 1, 0), 1);
    ASSERT_TRUE(service.readLine(line));
    EXPECT_EQ(line, "request 78");
    // Only the bytes are compared for the second client, so in the close case an empty answer
    // satisfies it whether or not that socket was closed.
    EXPECT_EQ(readAnswer(second.Get()).bytes, c.bytes);

    // The service must end by exiting with status 0 when it is terminated, with both clients still
    // connected.
    const vektest::ProcessResult end = service.terminate();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

// Uses each case's name as the test suffix, so a failure reads as
// StandIn/TokenServiceAnswers.token and so on.
INSTANTIATE_TEST_SUITE_P(StandIn, TokenServiceAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenServiceStandIn, ServesTheNamedPort) {
    // --port replaces the default 9801, and both waitReady and the connect must use the new port.
    BackgroundProgram service(tokenService({"--port", "9901", "--token", "t"}));
    ASSERT_EQ(service.waitReady(), 9901);
    UniqueFd client(vektest::connectTo("127.0.0.1", 9901));
    ASSERT_TRUE(client.Valid());
    ASSERT_EQ(send(client.Get(), kRequest, 6, 0), 6);
    EXPECT_EQ(readAnswer(client.Get()).bytes, "t");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    int status;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Status 2 is for a missing or unknown service name. Status 1 is for token-service with no answer
// mode, two answer modes, odd-length hex, a port above 65535 or a --token with no text.
const UsageCase kUsage[] = {
    {"no_service", {}, 2},
    {"unknown_service", {"coffee-service"}, 2},
    {"no_answer", {"token-service"}, 1},
    {"two_answers", {"token-service", "--notoken", "--close"}, 1},
    {"odd_hex", {"token-service", "--reply-hex", "abc"}, 1},
    {"bad_port", {"token-service", "--port", "70000", "--notoken"}, 1},
    {"token_without_text", {"token-service", "--token"}, 1},
};

class VekServicesUsage : public TokenServiceStandIn, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(VekServicesUsage, WrongArgumentsEndWithoutServing) {
    std::vector<std::string> argv = {vektest::builtFile("vekservices")};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // Runs the program to its end with a 10 s limit; it must exit without printing "ready" and
    // must print the usage text.
    const vektest::ProcessResult result = vektest::runProcess(argv, {}, 10s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, GetParam().status);
    EXPECT_EQ(result.output.find("ready"), std::string::npos);
    EXPECT_NE(result.output.find("usage: vekservices"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(StandIn, VekServicesUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenServiceStandIn, TakenPortIsReported) {
    // Holding the default port first makes the service's own listen fail; it must exit with status
    // 1 and name the address and port it wanted.
    UniqueFd taken(vektest::listenOn("127.0.0.1", kTokenPort));
    ASSERT_TRUE(taken.Valid());
    const vektest::ProcessResult result = vektest::runProcess(tokenService({"--notoken"}), {}, 10s);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("127.0.0.1:9801"), std::string::npos);
}

}  // namespace
