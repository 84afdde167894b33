// A service endpoint: requests delivered through a router or a scripted connection.
#include "PipePeers.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>

namespace {

// Builds the reply the service callback produces: the payload size as 8 little-endian bytes, then
// each payload byte XORed with 0xA5. For {5, 6} that gives 02 00 00 00 00 00 00 00 A0 A3.
// Requesters rebuild it from their own payload to check that the reply is theirs and intact.
std::vector<BYTE> transformed(const BYTE* data, size_t size) {
    std::vector<BYTE> out(8 + size);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<BYTE>(static_cast<ULONGLONG>(size) >> (8 * i));
    for (size_t i = 0; i < size; ++i) out[8 + i] = data[i] ^ 0xA5;
    return out;
}

// Shared between the test and the callbacks. entered counts callbacks that started, calls counts
// those that finished, and disconnects counts state-0 reports. While release is false, callbacks
// wait at their start; release is guarded by lock and signalled through changed.
struct ServiceState {
    std::atomic<int> entered{0};
    std::atomic<int> calls{0};
    std::atomic<int> disconnects{0};
    std::mutex lock;
    std::condition_variable changed;
    bool release = true;
};

// Waits for release before doing any work, so a test can keep a request in flight. It then writes
// the transformed payload into the CSmartBuffer it was given and returns 0.
DWORD transformCallback(PBYTE payload, DWORD size, CSmartBuffer& reply, PVOID param) {
    auto* state = static_cast<ServiceState*>(param);
    ++state->entered;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        state->changed.wait(guard, [state] { return state->release; });
    }
    std::vector<BYTE> out = transformed(payload, size);
    reply.AppendBuffer(out.data(), out.size());
    ++state->calls;
    state->changed.notify_all();
    return 0;
}

// Only state 0 is counted; other states and the second argument are ignored.
int stateCallback(int state, int, void* context) {
    if (state == 0) ++static_cast<ServiceState*>(context)->disconnects;
    return 0;
}

class PipeService : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }

    // A service object registered as (own user id, 6115) on 127.0.0.1:port.
    std::unique_ptr<CPipeIPC> startService(uint16_t port, ServiceState& state) {
        // The callbacks and their contexts are set before ConnectServer, so they are in place from
        // the first message. A negative ConnectServer result yields nullptr.
        auto pipe = std::make_unique<CPipeIPC>();
        pipe->SetOwnerID(OBJID_HOST_TOKEN_STORE);
        pipe->SetProcessMessageCallBack(transformCallback, &state);
        pipe->m_pProcessStateCallback = stateCallback;
        pipe->m_stateContext = &state;
        if (pipe->ConnectServer(false, port, htonl(INADDR_LOOPBACK)) < 0) return nullptr;
        return pipe;
    }
};

TEST_F(PipeService, FiftyConcurrentRequestersEachGetTheirOwnIntactReply) {
    // The router port is session + 6115 + 8665, so only session 0 maps to 14780.
    ASSERT_EQ(static_cast<USHORT>(geteuid()), 0) << "the service's session must be 0 to own port 14780";
    pipetest::TestRouter router(14780);
    ASSERT_TRUE(router.ok());
    ServiceState state;
    auto service = startService(14780, state);
    ASSERT_TRUE(service);
    // Requests start only after the router has seen the service register, so none of them targets
    // an absent client.
    ASSERT_TRUE(router.waitForClient(RegClient{0, 6115, 0}));

    const int kRequesters = 50;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kRequesters; ++i) {
        // Sizes run from 1 byte to 1 MiB, with the first and last fixed and the rest from a
        // multiplicative hash. For i = 1, 2654435761 mod 1048576 = 489905, giving 489906 bytes.
        // The unsigned product wraps modulo 2^32, which leaves its remainder modulo 2^20
        // unchanged.
        const size_t size = i == 0 ? 1 : i == kRequesters - 1 ? (1u << 20) : 1 + (i * 2654435761u) % (1u << 20);
        results.push_back(std::async(std::launch::async, [i, size] {
            const std::vector<BYTE> payload = pipetest::patternBytes(size, i);
            CPipeIPC pipe;
            CSmartBuffer reply;
            // The timeout is a generous 20 s because fifty payloads of up to 1 MiB share the one
            // service connection.
            long rc = pipe.SendMessageAndWait(0, 6115, const_cast<BYTE*>(payload.data()), payload.size(), reply, 20000);
            const std::vector<BYTE> expected = transformed(payload.data(), payload.size());
            return rc == 0 && reply.GetSize() == expected.size() &&
                   memcmp(reply.GetBytes(), expected.data(), expected.size()) == 0;
        }));
    }
    for (int i = 0; i < kRequesters; ++i) EXPECT_TRUE(results[i].get()) << "requester " << i;
    // The callback runs once per requester, so fifty calls in all.
    EXPECT_EQ(state.calls.load(), kRequesters);
}

// A listener on 15001 stands in for the router, so tests write raw messages into the service's
// connection through fd and read its replies from there.
class ScriptedService : public PipeService {
protected:
    void SetUp() override {
        PipeService::SetUp();
        // If the base SetUp skipped the test, neither the listener nor the service is created.
        if (IsSkipped()) return;
        listener = std::make_unique<pipetest::Listener>(15001);
        ASSERT_TRUE(listener->ok());
        // startService runs on a thread because its ConnectServer waits for the registration that
        // the test thread accepts next.
        auto started = std::async(std::launch::async, [this] { return startService(15001, state); });
        fd = listener->acceptRegistration();
        ASSERT_GE(fd, 0);
        service = started.get();
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        // The service is destroyed before the far end of its connection is closed.
        service.reset();
        if (fd >= 0) close(fd);
    }

    // Every scripted request comes from client {33, 4444, 0}, the address that replies must go
    // back to.
    void send(USHORT destObj, ULONGLONG flags, std::vector<BYTE> payload, ULONGLONG seq) {
        RouteMessageHeader h{};
        h.Source = RegClient{33, 4444, 0};
        h.Destination = RegClient{0, destObj, 0};
        h.SequenceNum = seq;
        h.Paramter = flags;
        h.MessageLen = payload.size();
        ASSERT_TRUE(pipetest::sendMessage(fd, h, payload));
    }

    ServiceState state;
    std::unique_ptr<pipetest::Listener> listener;
    std::unique_ptr<CPipeIPC> service;
    int fd = -1;
};

TEST_F(ScriptedService, FilterDropsBadRequestsAndOnlyFlaggedRequestsAreAnswered) {
    send(999, MSG_ISREQUESTPACK, {1}, 10);  // unknown object: dropped
    send(6115, 16, {2}, 20);                // flags out of range: dropped
    send(6115, MSG_ISREQUESTPACK, {}, 30);  // empty payload: dropped
    send(6115, 0, {4}, 40);                 // runs the callback, no reply
    // Waiting for the flag-0 request's call before sending again means the only reply on the
    // connection must come from sequence 50.
    ASSERT_TRUE(vektest::waitFor([&] { return state.calls == 1; }, std::chrono::seconds(10)));
    send(2001, MSG_ISREQUESTPACK | 1, {5, 6}, 50);  // 2001 passes the filter

    pipetest::Message reply;
    ASSERT_TRUE(pipetest::recvMessage(fd, reply));
    // The reply's sequence number is the request's plus one. Its flags are 1, from a request sent
    // with MSG_ISREQUESTPACK | 1. Its source is the object the request named and its destination
    // is the scripted sender.
    EXPECT_EQ(reply.header.SequenceNum, 51u);
    EXPECT_EQ(reply.header.Paramter, 1u);
    EXPECT_TRUE(reply.header.Source == (RegClient{0, 2001, 0}));
    EXPECT_TRUE(reply.header.Destination == (RegClient{33, 4444, 0}));
    const BYTE sent[] = {5, 6};
    EXPECT_EQ(reply.payload, transformed(sent, 2));
    // Two calls, for sequences 40 and 50; the first three requests never reached the callback.
    EXPECT_EQ(state.calls.load(), 2);
    // Nothing else follows: the unflagged request got no answer.
    EXPECT_TRUE(pipetest::recvExact(fd, 1, std::chrono::milliseconds(200)).empty());
}

// A header announcing more than kMaxMessageLen bytes, with no payload behind it, must make the
// service close the connection and report one disconnect without calling the callback.
TEST_F(ScriptedService, OversizedAnnouncedLengthClosesTheServiceConnection) {
    RouteMessageHeader h{};
    h.Destination = RegClient{0, 6115, 0};
    h.Paramter = MSG_ISREQUESTPACK;
    h.MessageLen = PipeWire::kMaxMessageLen + 1;
    ASSERT_TRUE(pipetest::sendMessage(fd, h, {}));
    EXPECT_TRUE(pipetest::waitForClose(fd));
    EXPECT_TRUE(vektest::waitFor([&] { return state.disconnects == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(state.calls.load(), 0);
}

// DisConnect must unblock the receive thread, close the socket and report state 0 once.
TEST_F(ScriptedService, DisConnectWakesTheReceiveThreadAndClosesTheConnection) {
    service->DisConnect();
    EXPECT_TRUE(pipetest::waitForClose(fd));
    EXPECT_TRUE(vektest::waitFor([&] { return state.disconnects == 1; }, std::chrono::seconds(10)));
}

// Setting release to false traps the callback right after entered is counted. Destruction must
// still be pending after 200 ms, then finish once the callback is released, with the one call
// completed.
TEST_F(ScriptedService, DestructionWaitsForRequestsInFlight) {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.release = false;
    }
    send(6115, MSG_ISREQUESTPACK, {9}, 70);
    ASSERT_TRUE(vektest::waitFor([&] { return state.entered == 1; }, std::chrono::seconds(10)));
    auto destroyed = std::async(std::launch::async, [this] { service.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.release = true;
    }
    state.changed.notify_all();
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(state.calls.load(), 1);
}

TEST_F(ScriptedService, DestructionIsNotHeldUpByAReplyTheRouterDoesNotTake) {
    // A 12 MiB reply that nobody reads fills the connection and blocks its sender.
    send(6115, MSG_ISREQUESTPACK, std::vector<BYTE>(12u << 20, 1), 80);
    // The callback has finished, and its reply of 12 MiB plus the 8-byte prefix now sits in a send
    // that the test never reads.
    ASSERT_TRUE(vektest::waitFor([&] { return state.calls == 1; }, std::chrono::seconds(20)));
    auto destroyed = std::async(std::launch::async, [this] { service.reset(); });
    // status is taken before close(fd), so a destruction that completed only because of the close
    // still fails the check.
    const auto status = destroyed.wait_for(std::chrono::seconds(10));
    close(fd);  // frees a blocked sender either way, so the test itself cannot hang
    // Set to -1 so TearDown does not close it again.
    fd = -1;
    destroyed.get();
    EXPECT_EQ(status, std::future_status::ready);
}

}  // namespace
