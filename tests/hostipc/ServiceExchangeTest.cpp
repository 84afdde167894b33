// The one exchange with a pipe-IPC service of session 0: a real service endpoint
// behind a test router answers, and a listener of another user is never contacted.
#include "ChildAsUser.h"
#include "CommHeader.h"
#include "DolvExchange.h"
#include "DolvPayload.h"
#include "LoopbackSockets.h"
#include "PipePeers.h"
#include "PrivateNetwork.h"
#include "VekErrorCodes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr USHORT kAttributePort = 14781;  // session 0 + object 6116 + 8665
constexpr uid_t kOtherUid = 4321;

// Answers 0x46 by the attribute name: most names give a well-formed reply, some a
// reply the requester must cope with.
DWORD answerAttribute(PBYTE payload, DWORD size, CSmartBuffer& reply, PVOID) {
    DolvPayload::DolvRequest request;
    if (DolvPayload::ReadRequest(payload, size, request) != 0) return 0;
    const std::string& name = request.attributeName;
    CCommPacket out;
    if (name == "no-reply") return 0;  // nothing appended: an empty reply
    if (name == "short") {
        out.WriteBuffer(const_cast<char*>("0123456789"), 10);
    } else if (name == "overstated") {
        CommHeader::Write(out, PROTOCOL_DOLV_GET_ATTRIBUTE, 0, 100);
        out.WriteBuffer(const_cast<char*>("abcde"), 5);
    } else {
        const std::string value = name == "unknown" ? "" : request.gatewayAddress + "|" + request.appFlag + "|" + name;
        CommHeader::Write(out, PROTOCOL_DOLV_GET_ATTRIBUTE, 0, value.size());
        out.WriteBuffer(const_cast<char*>(value.data()), value.size());
    }
    reply.AppendBuffer(out.GetBytes(), out.GetSize());
    return 0;
}

long askAttribute(const std::string& name, std::string& text) {
    CCommPacket request;
    EXPECT_TRUE(DolvPayload::WriteGetAttribute(request, "gw", "app", name));
    return ExchangeWithService(OBJID_ATTRIBUTE_SERVICE, request, text);
}

class ServiceExchange : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        if (geteuid() != 0) GTEST_SKIP() << "session 0 services need root";
    }

    // The test router on the attribute port with a service {0, 6116, 0} behind it.
    void startAttributeService() {
        router = std::make_unique<pipetest::TestRouter>(kAttributePort);
        ASSERT_TRUE(router->ok());
        service = std::make_unique<CPipeIPC>();
        service->SetOwnerID(OBJID_ATTRIBUTE_SERVICE);
        service->SetProcessMessageCallBack(answerAttribute, nullptr);
        ASSERT_GE(service->ConnectServer(false, kAttributePort, htonl(INADDR_LOOPBACK)), 0);
        ASSERT_TRUE(router->waitForClient(RegClient{0, OBJID_ATTRIBUTE_SERVICE, 0}));
    }

    std::unique_ptr<pipetest::TestRouter> router;
    std::unique_ptr<CPipeIPC> service;
};

struct ReplyCase {
    const char* name;
    long result;
    std::string text;
};

TEST_F(ServiceExchange, GivesTheResultAndTheReplyText) {
    startAttributeService();
    const ReplyCase cases[] = {
        {"color", 0, "gw|app|color"},
        {"unknown", 0, ""},
        {"short", 0, ""},
        {"overstated", 0, "abcde"},
        {"no-reply", static_cast<long>(VekError::kPipeNoReply), ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "stale";
        EXPECT_EQ(askAttribute(c.name, text), c.result);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ServiceExchange, NothingListeningFailsAtOnce) {
    std::string text = "stale";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(askAttribute("color", text), static_cast<long>(VekError::kPipeSendFailed));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(text, "");
}

// The request would hand our gateway address to whoever listens there.
TEST_F(ServiceExchange, AListenerOfAnotherUserIsNeverContacted) {
    vektest::ChildAsUser foreign(kOtherUid, [] { return vektest::listenOn("127.0.0.1", kAttributePort) >= 0; });
    ASSERT_TRUE(foreign.ready());
    std::string text = "stale";
    EXPECT_EQ(askAttribute("color", text), static_cast<long>(VekError::kPipeSendFailed));
    EXPECT_EQ(text, "");
    EXPECT_EQ(pipetest::connectionsOn(kAttributePort), 0);
}

}  // namespace
