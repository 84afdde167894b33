// The router against raw loopback clients: registration, routing, fan-out, the peer
// checks and the bounded sends.
#include "RouterHarness.h"

#include "ChildAsUser.h"
#include "PipePeers.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace routertest;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The uid of the child processes in the peer tests; own_session_accepted registers with this uid
// as its session number.
constexpr uid_t kOtherUid = 4321;
const RegClient kStore{kStoreSession, OBJID_HOST_TOKEN_STORE, 0};
// Two service addresses in session 0; nothing registers kOtherService, so messages to it have no
// recipient.
const RegClient kService{0, 2003, 0};
const RegClient kOtherService{0, 2004, 0};

// The owner's service answers every request with its payload reversed.
DWORD reverseCallback(PBYTE payload, DWORD size, CSmartBuffer& reply, PVOID) {
    // For example, a payload of {1, 2, 3, 4} is answered with {4, 3, 2, 1}, with a return of 0.
    std::vector<BYTE> out(payload, payload + size);
    std::reverse(out.begin(), out.end());
    reply.AppendBuffer(out.data(), out.size());
    return 0;
}

// True when the peer closed without sending a byte first.
bool closedWithoutData(int fd, milliseconds timeout = seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    // A time-out or poll error counts as not closed.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    BYTE b;
    // recv returns 0 only on an orderly close with nothing left to read; a received byte or an
    // error gives false.
    return recv(fd, &b, 1, 0) == 0;
}

// Sends header and payload with MessageLen filled in.
bool sendWhole(int fd, RouteMessageHeader header, const std::vector<BYTE>& payload) {
    // The header is taken by value, so MessageLen is set on a copy and the caller's header is left
    // as it was.
    header.MessageLen = payload.size();
    return pipetest::sendMessage(fd, header, payload);
}

// The whole message as the router puts it on the wire.
std::vector<BYTE> wireOf(const RouteMessageHeader& header, const std::vector<BYTE>& payload) {
    // The encoded header fills the first kHeaderSize bytes, and the payload follows unchanged.
    std::vector<BYTE> out(PipeWire::kHeaderSize);
    PipeWire::EncodeHeader(header, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Receive buffers of this private network stay far below the largest message, so a
// recipient that does not read really blocks its sender.
void limitReceiveBuffers() { vektest::writeFile("/proc/sys/net/ipv4/tcp_rmem", "4096 65536 262144"); }

class PipeRouterRaw : public ::testing::Test {
protected:
    // A short registration time-out keeps the silent cases quick.
    static constexpr DWORD kRegistrationTimeoutMs = 2000;

    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        harness_ = std::make_unique<RouterHarness>();
        // The router is started with reverseCallback behind the store and a registration time-out
        // of 2000 ms.
        ASSERT_TRUE(harness_->start(reverseCallback, nullptr, kRegistrationTimeoutMs));
    }

    // A requester's registration under its own (random-looking) address.
    std::unique_ptr<RawClient> requester(USHORT objId = 31337) {
        // The session number is 4000 plus the object ID modulo 1000; for the default 31337 that
        // gives 4337, which is why the tests address {4337, 31337, 0}.
        return registerRaw(RegClient{static_cast<USHORT>(4000 + objId % 1000), objId, 0});
    }

    std::unique_ptr<RouterHarness> harness_;
};

TEST_F(PipeRouterRaw, RegistrationsAreAcknowledgedAndListedInOrder) {
    // kService appears twice, so the same address may be registered again and both entries are
    // kept.
    const std::vector<RegClient> addresses = {kService, {77, 31337, 0}, {0, 2001, 0}, kService};
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<RegClient> expected = {kStore};
    for (const RegClient& address : addresses) {
        clients.push_back(registerRaw(address));
        EXPECT_EQ(clients.back()->ack, 0) << address.ObjID;
        expected.push_back(address);
        // Waiting after each registration checks that the list order is the order in which
        // registrations arrived.
        ASSERT_TRUE(harness_->waitListed(expected));
    }
}

struct SilentCase {
    const char* name;
    size_t bytesSent;  // of the 5 registration bytes, before going silent
    bool closedAtOnce;
};

class PipeRouterPartialRegistration : public PipeRouterRaw, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(PipeRouterPartialRegistration, IsClosedWithoutAcknowledgement) {
    const SilentCase& c = GetParam();
    int fd = pipetest::connectTo(kStorePort);
    ASSERT_GE(fd, 0);
    // A complete five-byte registration, of which each case sends only a prefix.
    const BYTE wire[PipeWire::kRegClientSize] = {0xD3, 0x07, 0xD3, 0x07, 0};
    const auto began = steady_clock::now();
    ASSERT_TRUE(c.bytesSent == 0 || PipeWire::SendAll(fd, wire, c.bytesSent));
    EXPECT_TRUE(closedWithoutData(fd));
    const auto took = steady_clock::now() - began;
    // Three bytes and then silence are closed before the time-out; sending nothing is closed only
    // when the time-out runs out, allowing 200 ms for timing.
    if (c.closedAtOnce) {
        EXPECT_LT(took, milliseconds(kRegistrationTimeoutMs));
    } else {
        EXPECT_GE(took, milliseconds(kRegistrationTimeoutMs - 200));
    }
    close(fd);
    EXPECT_TRUE(harness_->waitListed({kStore}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeRouterPartialRegistration,
                         ::testing::Values(SilentCase{"three_bytes", 3, true}, SilentCase{"nothing", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeRouterRaw, SilentConnectionDelaysNobody) {
    std::vector<int> silent;
    // Three connections that never register must not hold up a real registration, which has to be
    // acknowledged within half the time-out.
    for (int i = 0; i < 3; ++i) silent.push_back(pipetest::connectTo(kStorePort));
    const auto began = steady_clock::now();
    auto service = registerRaw(kService);
    EXPECT_EQ(service->ack, 0);
    EXPECT_LT(steady_clock::now() - began, milliseconds(kRegistrationTimeoutMs / 2));
    for (int fd : silent) {
        EXPECT_TRUE(closedWithoutData(fd));
        close(fd);
    }
}

TEST_F(PipeRouterRaw, RequestReachesEveryEntryOfTheAddressAndTheReplyItsRequester) {
    auto first = registerRaw(kService);
    auto second = registerRaw(kService);
    auto client = requester();
    ASSERT_EQ(first->ack, 0);
    ASSERT_EQ(second->ack, 0);
    ASSERT_EQ(client->ack, 0);
    const RegClient requesterAddress{4337, 31337, 0};
    const RouteMessageHeader request = requestTo(requesterAddress, kService);
    // 70000 bytes of pattern 7, sent as one message to an address with two entries.
    const std::vector<BYTE> payload = pipetest::patternBytes(70000, 7);
    ASSERT_TRUE(sendWhole(client->fd, request, payload));

    const std::vector<BYTE> sent = wireOf(
        [&] {
            RouteMessageHeader h = request;
            h.MessageLen = payload.size();
            return h;
        }(),
        payload);
    // Each entry registered under kService receives the whole request byte for byte.
    for (RawClient* service : {first.get(), second.get()}) {
        EXPECT_EQ(pipetest::recvExact(service->fd, sent.size()), sent);
    }

    RouteMessageHeader reply{};
    reply.Source = kService;
    reply.Destination = requesterAddress;
    // The router delivers the reply by its Destination, and the requester sees the sequence number
    // the service gave it.
    reply.SequenceNum = request.SequenceNum + 1;
    const std::vector<BYTE> answer = {1, 2, 3};
    ASSERT_TRUE(sendWhole(first->fd, reply, answer));
    pipetest::Message got;
    ASSERT_TRUE(pipetest::recvMessage(client->fd, got));
    EXPECT_EQ(got.payload, answer);
    EXPECT_EQ(got.header.SequenceNum, request.SequenceNum + 1);
}

TEST_F(PipeRouterRaw, RequesterWithoutRecipientIsClosed) {
    auto client = requester();
    ASSERT_EQ(client->ack, 0);
    // No entry holds kOtherService, so the requester is closed and its registration removed.
    ASSERT_TRUE(sendWhole(client->fd, requestTo({4337, 31337, 0}, kOtherService), {1, 2, 3}));
    EXPECT_TRUE(closedWithoutData(client->fd));
    EXPECT_TRUE(harness_->waitListed({kStore}));
}

TEST_F(PipeRouterRaw, ServiceMessageWithoutRecipientIsDroppedAndTheServiceStays) {
    auto service = registerRaw(kService);
    ASSERT_EQ(service->ack, 0);
    // A service's message to an address with no entry is only dropped. The service being reached
    // by the next request shows its connection stayed.
    ASSERT_TRUE(sendWhole(service->fd, requestTo(kService, kOtherService), {9, 9}));

    auto client = requester();
    const RouteMessageHeader request = requestTo({4337, 31337, 0}, kService);
    ASSERT_TRUE(sendWhole(client->fd, request, {5, 6}));
    pipetest::Message got;
    ASSERT_TRUE(pipetest::recvMessage(service->fd, got));
    EXPECT_EQ(got.payload, (std::vector<BYTE>{5, 6}));
    // The requester stays listed after its request was delivered.
    EXPECT_TRUE(harness_->waitListed({kStore, kService, {4337, 31337, 0}}));
}

TEST_F(PipeRouterRaw, OwnerServiceAnswersThroughTheRouter) {
    CPipeIPC pipe;
    const std::vector<BYTE> request = {1, 2, 3, 4};
    CSmartBuffer reply;
    // A CPipeIPC client sends to the store object in session 0 through the router, and the owner's
    // reverseCallback answers.
    ASSERT_EQ(pipe.SendMessageAndWait(kStoreSession, OBJID_HOST_TOKEN_STORE, const_cast<BYTE*>(request.data()),
                                      request.size(), reply, 5000),
              0);
    EXPECT_EQ(std::vector<BYTE>(reply.GetBytes(), reply.GetBytes() + reply.GetSize()), (std::vector<BYTE>{4, 3, 2, 1}));
}

TEST_F(PipeRouterRaw, NeverReadingRecipientIsCutOffAndTheSenderDropped) {
    limitReceiveBuffers();
    auto service = registerRaw(kService);
    ASSERT_EQ(service->ack, 0);
    auto client = requester();
    ASSERT_EQ(client->ack, 0);
    // Far more than the loopback socket buffers hold; the client's own send stays bounded.
    const std::vector<BYTE> payload = pipetest::patternBytes(PipeWire::kMaxMessageLen, 3);
    // An 8000 ms send time-out keeps the test's own send bounded; its result is ignored because it
    // is expected to stop partway.
    PipeWire::SetSocketTimeout(client->fd, SO_SNDTIMEO, 8000);
    sendWhole(client->fd, requestTo({4337, 31337, 0}, kService), payload);
    // The router must close both the service that never reads and the requester whose message it
    // could not deliver.
    EXPECT_TRUE(pipetest::waitForClose(client->fd, seconds(20)));
    EXPECT_TRUE(pipetest::waitForClose(service->fd, seconds(20)));
    EXPECT_TRUE(harness_->waitListed({kStore}));
}

// ---- Peer checks: a child running as another user ----

struct PeerCase {
    const char* name;
    RegClient address;
    int ack;      // what the router answers the child
    bool listed;  // whether the registration stays
};

class PipeRouterPeer : public PipeRouterRaw, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PipeRouterPeer, ServiceIdsOnlyFromTheirOwnUserOrRoot) {
    const PeerCase& c = GetParam();
    // The child runs as kOtherUid, and the lambda returns false at the first answer that differs
    // from the case.
    vektest::ChildAsUser child(kOtherUid, [&c] {
        auto client = registerRaw(c.address);
        if (client->ack != c.ack) return false;
        if (c.ack != 0) return closedWithoutData(client->fd);
        // Releasing without deleting skips RawClient's destructor, so the fd is not closed and the
        // registration stays.
        client.release();  // the connection stays open until the child is killed
        return true;
    });
    ASSERT_TRUE(child.ready());
    if (c.listed) {
        EXPECT_TRUE(harness_->waitListed({kStore, c.address}));
    } else {
        EXPECT_TRUE(harness_->waitListed({kStore}));
    }
}

// For a non-root uid, a service ID in session 0 is refused with ack 1, and so is the store
// address. The same ID in the session equal to the uid is accepted, and a requester ID is accepted
// in any session.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeRouterPeer,
    ::testing::Values(PeerCase{"root_session_refused", {0, 2003, 0}, 1, false},
                      PeerCase{"store_address_refused", {0, OBJID_HOST_TOKEN_STORE, 0}, 1, false},
                      PeerCase{"own_session_accepted", {static_cast<USHORT>(kOtherUid), 2003, 0}, 0, true},
                      PeerCase{"requester_accepted", {9, 31337, 0}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeRouterRaw, StoreAnswersOnlyRootAndItsOwnUser) {
    const std::vector<BYTE> payload = {1, 2, 3};
    // Root gets the reversed payload; another user's request is handled as having no recipient.
    auto ask = [&payload] {
        auto client = registerRaw({4337, 31337, 0});
        if (client->ack != 0) return -1;
        if (!sendWhole(client->fd, requestTo({4337, 31337, 0}, kStore), payload)) return -1;
        pipetest::Message got;
        if (pipetest::recvMessage(client->fd, got)) return got.payload == std::vector<BYTE>{3, 2, 1} ? 1 : -1;
        // After recvMessage has failed, the close should already be there, so poll does not wait.
        // The lambda gives 1 for the reversed reply, 0 for a close with no data and -1 for
        // anything else.
        return closedWithoutData(client->fd, seconds(0)) ? 0 : -1;
    };
    EXPECT_EQ(ask(), 1);
    // Run as kOtherUid, the same request must be handled as having no recipient and closed.
    vektest::ChildAsUser child(kOtherUid, [&ask] { return ask() == 0; });
    EXPECT_TRUE(child.ready());
}

}  // namespace
