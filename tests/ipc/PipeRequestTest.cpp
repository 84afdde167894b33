// A requester against hand-scripted routers on loopback, in a private network.
#include "PipePeers.h"
#include "PrivateNetwork.h"
#include "VekErrorCodes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <vector>

namespace {

const long kPipeSendFailed = VekError::kPipeSendFailed;
const long kPipeNoReply = VekError::kPipeNoReply;

// Result of one request: result starts at -1 and is overwritten by the call's return value, and
// reply holds the reply bytes copied out of the CSmartBuffer after the call returns.
struct Outcome {
    long result = -1;
    std::vector<BYTE> reply;
};

// Runs one request on its own thread.
std::future<Outcome> request(USHORT objID, std::vector<BYTE> payload, DWORD timeoutMs) {
    // std::launch::async forces a separate thread, so the test thread can play the router and
    // accept the registration while the request blocks. The lambda is mutable so the captured
    // payload copy gives a non-const data pointer, and each request gets its own CPipeIPC.
    return std::async(std::launch::async, [=]() mutable {
        CPipeIPC pipe;
        CSmartBuffer reply;
        Outcome out;
        out.result = pipe.SendMessageAndWait(0, objID, payload.data(), payload.size(), reply, timeoutMs);
        out.reply.assign(reply.GetBytes(), reply.GetBytes() + reply.GetSize());
        return out;
    });
}

class PipeRequest : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(PipeRequest, RequestReachesTheRouterPortOfItsDestinationWithExactBytes) {
    // Each destination object is paired with the router port it must dial. With session 0 the port
    // is the object plus 8665, e.g. 6115 + 8665 = 14780.
    struct Case {
        USHORT object;
        uint16_t port;
    } cases[] = {{6115, 14780}, {6116, 14781}, {101, 8766}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        pipetest::Listener router(c.port);
        ASSERT_TRUE(router.ok());
        const std::vector<BYTE> payload = pipetest::patternBytes(77, c.object);
        // Wall-clock seconds scaled to milliseconds. The request's sequence number must be a whole
        // thousand between this value and the same reading taken after the message arrives, so a
        // request sent in second t carries t*1000 or a later whole thousand.
        const ULONGLONG before = static_cast<ULONGLONG>(time(nullptr)) * 1000;
        auto done = request(c.object, payload, 2000);

        RegClient registered{};
        int fd = router.acceptRegistration(&registered);
        ASSERT_GE(fd, 0);
        pipetest::Message msg;
        ASSERT_TRUE(pipetest::recvMessage(fd, msg));
        close(fd);  // no reply: the requester must give up

        // The registration sent first on the connection must name the same client as the request's
        // Source. It must also have a nonzero object ID outside the request ID set and no callback
        // flag.
        EXPECT_TRUE(registered == msg.header.Source);
        EXPECT_NE(registered.ObjID, 0);
        EXPECT_FALSE(PipeWire::IsRequestObjID(registered.ObjID));
        EXPECT_EQ(registered.WithCallBack, 0);
        EXPECT_TRUE(msg.header.Destination == (RegClient{0, c.object, 0}));
        EXPECT_EQ(msg.header.SequenceNum % 1000, 0u);
        EXPECT_GE(msg.header.SequenceNum, before);
        EXPECT_LE(msg.header.SequenceNum, static_cast<ULONGLONG>(time(nullptr)) * 1000);
        EXPECT_EQ(msg.header.Paramter, static_cast<ULONGLONG>(MSG_ISREQUESTPACK));
        EXPECT_EQ(msg.header.MessageLen, payload.size());
        EXPECT_EQ(msg.payload, payload);
        EXPECT_EQ(done.get().result, kPipeNoReply);
    }
}

// Four threads share one CPipeIPC, and each accepted connection carries one registration followed
// by one request. Both must name the same source, so no thread sends under an ID that another
// thread registered. This runs for 100 rounds so that rare interleavings get a chance to appear.
TEST_F(PipeRequest, ThreadsSharingOneEndpointRegisterAsTheSourceTheyName) {
    pipetest::Listener router(14780);
    ASSERT_TRUE(router.ok());
    CPipeIPC pipe;
    const int kThreads = 4;
    for (int round = 0; round < 100; ++round) {
        std::vector<std::future<long>> senders;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing pipe by reference is sound because every future is drained at the end of
            // its round, before pipe leaves scope.
            senders.push_back(std::async(std::launch::async, [&pipe] {
                BYTE payload[] = {1, 2, 3};
                CSmartBuffer reply;
                return pipe.SendMessageAndWait(0, 6115, payload, sizeof payload, reply, 2000);
            }));
        }
        for (int t = 0; t < kThreads; ++t) {
            RegClient registered{};
            const int fd = router.acceptRegistration(&registered);
            ASSERT_GE(fd, 0);
            pipetest::Message msg;
            ASSERT_TRUE(pipetest::recvMessage(fd, msg));
            close(fd);
            ASSERT_TRUE(registered == msg.header.Source) << "round " << round;
        }
        // Every router connection was closed without a reply, so each sender ends with
        // kPipeNoReply.
        for (auto& sender : senders) EXPECT_EQ(sender.get(), kPipeNoReply);
    }
}

enum class Reply { Valid, SameSequence, WrongSourceObject, WrongSourceSession, EmptyPayload, FlagsTooLarge, None };

TEST_F(PipeRequest, OnlyTheMatchingReplyIsAccepted) {
    struct Case {
        const char* name;
        Reply reply;
        long expected;
    } cases[] = {
        {"seq+1 from the destination", Reply::Valid, 0},
        {"same sequence number", Reply::SameSequence, kPipeNoReply},
        {"other source object", Reply::WrongSourceObject, kPipeNoReply},
        {"other source session", Reply::WrongSourceSession, kPipeNoReply},
        {"empty payload", Reply::EmptyPayload, kPipeNoReply},
        {"flags of 16", Reply::FlagsTooLarge, kPipeNoReply},
        {"no reply within the timeout", Reply::None, kPipeNoReply},
    };
    const std::vector<BYTE> pong = {'p', 'o', 'n', 'g'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipetest::Listener router(14781);
        ASSERT_TRUE(router.ok());
        auto started = std::chrono::steady_clock::now();
        auto done = request(6116, {'p', 'i', 'n', 'g'}, 300);
        int fd = router.acceptRegistration();
        ASSERT_GE(fd, 0);
        pipetest::Message msg;
        ASSERT_TRUE(pipetest::recvMessage(fd, msg));

        // The reply starts as a correct answer: source and destination swapped, sequence number
        // plus one, flags 0 and the body "pong". Each bad case then changes exactly one field.
        RouteMessageHeader rsp = msg.header;
        rsp.Source = msg.header.Destination;
        rsp.Destination = msg.header.Source;
        rsp.SequenceNum = msg.header.SequenceNum + 1;
        rsp.Paramter = 0;
        std::vector<BYTE> body = pong;
        switch (c.reply) {
            case Reply::SameSequence:
                rsp.SequenceNum = msg.header.SequenceNum;
                break;
            case Reply::WrongSourceObject:
                // 6115 instead of the 6116 the request went to.
                rsp.Source.ObjID = 6115;
                break;
            case Reply::WrongSourceSession:
                rsp.Source.SessionID = 1;
                break;
            case Reply::EmptyPayload:
                body.clear();
                break;
            case Reply::FlagsTooLarge:
                rsp.Paramter = 16;
                break;
            default:
                break;
        }
        // MessageLen follows the body, so the empty-payload case announces zero bytes instead of a
        // wrong length.
        rsp.MessageLen = body.size();
        if (c.reply != Reply::None) pipetest::sendMessage(fd, rsp, body);
        EXPECT_TRUE(pipetest::waitForClose(fd));  // the requester closes in every case
        close(fd);
        Outcome out = done.get();
        EXPECT_EQ(out.result, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(out.reply, pong);
        }
        // With no reply the request must last about its 300 ms timeout. The 250 ms bound leaves
        // slack for timer granularity.
        if (c.reply == Reply::None) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
        }
    }
}

// Registration problems end in kPipeSendFailed: either nothing is listening on 14781, or the
// router answers the registration with byte 1.
TEST_F(PipeRequest, RegistrationFailuresAreSendErrors) {
    {
        SCOPED_TRACE("no listener");
        EXPECT_EQ(request(6116, {1}, 300).get().result, kPipeSendFailed);
    }
    {
        SCOPED_TRACE("refusal byte");
        pipetest::Listener router(14781);
        auto done = request(6116, {1}, 300);
        int fd = router.acceptRegistration(nullptr, 1);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(done.get().result, kPipeSendFailed);
        close(fd);
    }
    {
        SCOPED_TRACE("closed without the byte: accepted, then no reply");
        pipetest::Listener router(14781);
        auto done = request(6116, {1}, 300);
        // With -1 the listener sends no answer byte. Shutting down its write side gives the
        // requester end of stream, which the test expects to count as an accepted registration
        // followed by no reply.
        int fd = router.acceptRegistration(nullptr, -1);
        ASSERT_GE(fd, 0);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(done.get().result, kPipeNoReply);
        close(fd);
    }
}

TEST_F(PipeRequest, Object2001RegistersAsAnOrdinaryClientButServiceIdsKeepTheirSession) {
    struct Case {
        USHORT object;
        bool service;
    } cases[] = {{2001, false}, {6115, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        pipetest::Listener router(15000);
        CPipeIPC pipe;
        pipe.SetOwnerID(c.object);
        auto connected =
            std::async(std::launch::async, [&] { return pipe.ConnectServer(true, 15000, htonl(INADDR_LOOPBACK)); });
        RegClient registered{};
        int fd = router.acceptRegistration(&registered);
        ASSERT_GE(fd, 0);
        SOCKET s = connected.get();
        ASSERT_GE(s, 0);
        EXPECT_EQ(registered.ObjID, c.object);
        // Object 2001 registers with the socket handle, truncated to USHORT, as its session and
        // leaves m_socketServer at -1, so the test closes that socket itself. Object 6115
        // registers with the effective user ID truncated to USHORT and keeps the socket in
        // m_socketServer.
        EXPECT_EQ(registered.SessionID, c.service ? static_cast<USHORT>(geteuid()) : static_cast<USHORT>(s));
        EXPECT_EQ(pipe.m_socketServer, c.service ? s : -1);
        if (!c.service) close(s);
        pipe.DisConnect();
        close(fd);
    }
}

}  // namespace
