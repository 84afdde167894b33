// GetAttribute against a scripted attribute service on 127.0.0.1:14781 (private network):
// the request's exact bytes, what the reply gives, the one buffer it hands out, and the
// services it refuses to ask.
#include "BackgroundProgram.h"
#include "ChildAsUser.h"
#include "CommHeader.h"
#include "DolvClient.h"
#include "LoopbackSockets.h"
#include "PipePeers.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <ostream>

namespace clienttest {
namespace {

// The request's Destination is checked below as RegClient{0, 6116, 0}, and the sum adds up: 0 +
// 6116 + 8665 = 14781.
constexpr uint16_t kAttributePort = 14781;  // session 0 + object 6116 + 8665
// Used as the uid the foreign listener runs under in AListenerOfAnotherUserIsNeverAsked.
constexpr uid_t kNobody = 65534;

// ("gw", "app", "name") as request 0x46: the header, then each text as a 16-bit length and its bytes.
// clang-format off
const std::vector<BYTE> kRequest = {
    0x46, 0, 0, 0, 0, 0, 0, 0,  // dwCmd
    0, 0, 0, 0, 0, 0, 0, 0,     // dwResult
    15, 0, 0, 0, 0, 0, 0, 0,    // dwExtendSize
    2, 0, 'g', 'w',
    3, 0, 'a', 'p', 'p',
    4, 0, 'n', 'a', 'm', 'e'};
// clang-format on

char* askForName() { return GetAttribute("gw", "app", "name"); }

// Builds a reply's exact bytes: the header as CommHeader::Write lays it out, then the body.
// dwExtendSize is written as given and never taken from the body, so a case can state a size the
// body does not have, as the overstated-size case does.
std::vector<BYTE> reply(DWORD dwCmd, DWORD dwResult, DWORD dwExtendSize, const std::string& body) {
    CCommPacket packet;
    CommHeader::Write(packet, dwCmd, dwResult, dwExtendSize);
    // An empty body adds nothing, which leaves a reply that is only a header.
    if (!body.empty()) packet.WriteBuffer(const_cast<char*>(body.data()), body.size());
    // The bytes are copied out before the packet goes out of scope.
    return std::vector<BYTE>(packet.GetBytes(), packet.GetBytes() + packet.GetSize());
}

// One request answered on `listener` with `payload`; the request as it came.
std::future<pipetest::Message> answerOnce(pipetest::Listener& listener, std::vector<BYTE> payload) {
    // The listener is captured by reference, so every caller calls get() on the future while the
    // listener is still alive. The payload is copied into the task.
    return std::async(std::launch::async, [&listener, payload] {
        pipetest::Message request;
        const int fd = listener.acceptRegistration();
        // With no connection the request comes back empty, so the test's checks on it fail instead
        // of waiting.
        if (fd < 0) return request;
        if (pipetest::recvMessage(fd, request)) {
            // The reply header mirrors the request: source and destination are swapped, the
            // sequence number is one higher, the parameter is zero and the length comes from the
            // payload. A 10-byte payload gives MessageLen 10.
            RouteMessageHeader header = request.header;
            header.Source = request.header.Destination;
            header.Destination = request.header.Source;
            header.SequenceNum = request.header.SequenceNum + 1;
            header.Paramter = 0;
            header.MessageLen = payload.size();
            // waitForClose follows only a reply that was sent; the descriptor is closed on every
            // path below.
            if (pipetest::sendMessage(fd, header, payload)) pipetest::waitForClose(fd);
        }
        close(fd);
        return request;
    });
}

// Every case inherits the network requirement in SetUp, and it runs before the case opens a
// listener.
class ClientAttribute : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }
};

// A reply case: the raw bytes the listener answers with, and the text GetAttribute must give for
// them.
struct ReplyCase {
    const char* name;
    std::vector<BYTE> reply;
    std::string value;
};

// Makes gtest print a case by its name instead of dumping its byte vector.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AttributeReply : public ClientAttribute, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(AttributeReply, GivesTheValueTheReplyHolds) {
    const ReplyCase& c = GetParam();
    pipetest::Listener listener(kAttributePort);
    ASSERT_TRUE(listener.ok());
    auto answered = answerOnce(listener, c.reply);
    // Called after answerOnce is running, so the listener is already accepting when the client
    // connects. get() then waits for that task to finish.
    const char* value = askForName();
    const pipetest::Message request = answered.get();

    EXPECT_TRUE(request.header.Destination == (RegClient{0, 6116, 0}));
    // The request must equal kRequest byte for byte. Its dwExtendSize of 15 is the three texts
    // with their length fields: 2+2 + 2+3 + 2+4.
    EXPECT_EQ(request.payload, kRequest);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), c.value);
}

// 9000 bytes cycling through a to z (index 26 is 'a' again), more than the 8192 the long case
// expects back.
const std::string kLong = [] {
    std::string text(9000, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}();

// A header is 24 bytes here, three 8-byte fields as in kRequest. The 5-byte short reply holds no
// full header and gives an empty value. The overstated case claims an all-ones size and still gets
// exactly its 10 bytes.
INSTANTIATE_TEST_SUITE_P(Client, AttributeReply,
                         ::testing::Values(ReplyCase{"Value", reply(0x46, 0, 1, "v"), "v"},
                                           ReplyCase{"EmptyValue", reply(0x46, 0, 0, ""), ""},
                                           ReplyCase{"LongValueKeepsItsFirst8192Bytes",
                                                     reply(0x46, 0, kLong.size(), kLong), kLong.substr(0, 8192)},
                                           ReplyCase{"OverstatedSizeGivesTheBytesThere",
                                                     reply(0x46, 0, ~0UL, "0123456789"), "0123456789"},
                                           ReplyCase{"ShortReplyGivesNothing", {'s', 'h', 'o', 'r', 't'}, ""},
                                           ReplyCase{"CommandAndResultAreNotExamined", reply(0x99, 5, 1, "v"), "v"}),
                         [](const auto& info) { return std::string(info.param.name); });

// First a normal answer fills the buffer with "value". The listener is destroyed at the closing
// brace, so the second call finds nobody on the port.
TEST_F(ClientAttribute, NoListenerEmptiesTheBufferWithinASecond) {
    char* first = nullptr;
    {
        pipetest::Listener listener(kAttributePort);
        ASSERT_TRUE(listener.ok());
        auto answered = answerOnce(listener, reply(0x46, 0, 5, "value"));
        first = askForName();
        answered.get();
        ASSERT_STREQ(first, "value");
    }
    const auto start = std::chrono::steady_clock::now();
    char* second = askForName();
    // The call without a listener must fail fast rather than wait for a reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(second, first) << "every call hands out the one buffer";
    EXPECT_STREQ(second, "");
}

// After a good answer, each NULL argument must return NULL without touching the buffer that still
// holds "value".
TEST_F(ClientAttribute, NullArgumentGivesNullAndKeepsTheEarlierValue) {
    pipetest::Listener listener(kAttributePort);
    ASSERT_TRUE(listener.ok());
    auto answered = answerOnce(listener, reply(0x46, 0, 5, "value"));
    char* value = askForName();
    answered.get();
    ASSERT_STREQ(value, "value");

    EXPECT_EQ(GetAttribute(nullptr, "app", "name"), nullptr);
    EXPECT_EQ(GetAttribute("gw", nullptr, "name"), nullptr);
    EXPECT_EQ(GetAttribute("gw", "app", nullptr), nullptr);
    EXPECT_STREQ(value, "value");
    // A 200 ms accept that returns a negative value shows that none of the three NULL calls
    // connected.
    EXPECT_LT(listener.accept(std::chrono::milliseconds(200)), 0) << "a NULL argument reached the service";
}

// Port 14781 is unprivileged: another user's listener would read the request and could
// answer forged attributes.
TEST_F(ClientAttribute, AListenerOfAnotherUserIsNeverAsked) {
    // The child runs the lambda as the other user. ready() is asserted, so the case goes on only
    // with that foreign listener holding the port.
    vektest::ChildAsUser foreign(kNobody, [] { return vektest::listenOn("127.0.0.1", kAttributePort) >= 0; });
    ASSERT_TRUE(foreign.ready());
    const char* value = askForName();
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    // No connection is counted on the port: the empty value came back without the client
    // connecting.
    EXPECT_EQ(pipetest::connectionsOn(kAttributePort), 0);
}

// Runs the vekservices attribute service with two attributes, and waitReady must report the port
// it listens on. A known name gives its value, an unknown name gives empty text, and the service
// must then stop by exiting.
TEST_F(ClientAttribute, AnswersOfTheStandInService) {
    vektest::BackgroundProgram service(
        {vektest::builtFile("vekservices"), "attribute-service", "--attr", "name=value", "--attr", "other=x"});
    ASSERT_EQ(service.waitReady(), kAttributePort);
    EXPECT_STREQ(askForName(), "value");
    EXPECT_STREQ(GetAttribute("gw", "app", "unknown"), "");
    EXPECT_TRUE(service.terminate().exited);
}

}  // namespace
}  // namespace clienttest
