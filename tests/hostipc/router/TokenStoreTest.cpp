// The host's token store behind our router, asked through the real requester.
#include "RouterHarness.h"

#include "ChildAsUser.h"
#include "CommHeader.h"
#include "DolvPayload.h"
#include "PipePeers.h"
#include "PrivateNetwork.h"
#include "TokenStore.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace routertest;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using Bytes = std::vector<BYTE>;

// Copies the packet's whole byte range into a vector, so each builder below can return its bytes
// after its local packet goes out of scope.
Bytes bytesOf(CCommPacket& packet) { return Bytes(packet.GetBytes(), packet.GetBytes() + packet.GetSize()); }

// Builds a complete get request for one address; the tests match its answer against a reply
// carrying command 0x42, so 0x42 is the get code in the rows below.
Bytes getRequest(const std::string& address) {
    CCommPacket packet;
    DolvPayload::WriteGetSessionToken(packet, address);
    return bytesOf(packet);
}

// Builds a complete set request; the store answers it with a header-only reply carrying the set
// command and result 0, as checked after each stored pair in the parameterized test.
Bytes setRequest(const std::string& address, const std::string& token) {
    CCommPacket packet;
    DolvPayload::WriteSetSessionToken(packet, address, token);
    return bytesOf(packet);
}

// A well-formed request of a kind the store does not serve, used to check that the requester gets
// kPipeNoReply and the store logs "invalid command".
Bytes attributeRequest(const std::string& address) {
    CCommPacket packet;
    DolvPayload::WriteGetAttribute(packet, address, "app", "name");
    return bytesOf(packet);
}

// A header and `body` as given, whatever dwExtendSize says.
Bytes rawRequest(DWORD dwCmd, DWORD dwExtendSize, const Bytes& body) {
    CCommPacket packet;
    // The result field is 0 and the size field is taken as given, so a test can claim more body
    // bytes than actually follow, as the past-the-end cases do.
    CommHeader::Write(packet, dwCmd, 0, dwExtendSize);
    Bytes out = bytesOf(packet);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The reply the store writes: the header, then the body.
Bytes reply(DWORD dwCmd, DWORD dwResult, const std::string& body) {
    CCommPacket packet;
    // The size field is the body's byte count, so an empty body gives a header-only reply. The
    // store answers this way for an unknown address and for rejected requests, with the error in
    // the result field.
    CommHeader::Write(packet, dwCmd, dwResult, body.size());
    Bytes out = bytesOf(packet);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Pairs the requester's return code with the payload bytes it copied back; tests compare the
// payload only when the code is 0.
struct Answer {
    long result = -1;
    Bytes payload;
};

// Sends one request to the store's session and object through a fresh requester, waiting up to
// waitMs (10 seconds by default). The payload is copied whatever the result.
Answer ask(const Bytes& request, DWORD waitMs = 10000) {
    CPipeIPC pipe;
    CSmartBuffer buffer;
    Answer answer;
    // SendMessageAndWait takes a non-const byte pointer, which is why the const request data is
    // cast.
    answer.result = pipe.SendMessageAndWait(kStoreSession, OBJID_HOST_TOKEN_STORE, const_cast<BYTE*>(request.data()),
                                            request.size(), buffer, waitMs);
    answer.payload.assign(buffer.GetBytes(), buffer.GetBytes() + buffer.GetSize());
    return answer;
}

// Returns the reply text of a get without checking the result. An unknown address reads back as an
// empty string, which the other-user test relies on.
std::string tokenOf(const std::string& address) {
    Answer answer = ask(getRequest(address));
    return DolvPayload::ReplyText(answer.payload.data(), answer.payload.size());
}

class TokenStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips unless a private network is available, then starts a new router for this test with
        // the host's routing callback.
        VEK_REQUIRE_PRIVATE_NETWORK();
        harness_ = std::make_unique<RouterHarness>();
        ASSERT_TRUE(harness_->start(DolvClientHostRouteMessageCallBackProc));
    }

    std::unique_ptr<RouterHarness> harness_;
};

// One table row: pairs stored before the request, the request itself, the expected requester
// result and, for result 0, the exact payload.
struct StoreCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sets;  // stored first, in order
    Bytes request;
    long result;
    Bytes reply;         // expected payload when result is 0
    const char* logged;  // a line the store logs for the request
};

// Lets GoogleTest print only the case name when a parameter appears in a test name or failure
// message.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

// A 1024-byte token, used to check that a reply body of that size comes back byte for byte.
const std::string kLongToken(1024, 't');

class TokenStoreCases : public TokenStore, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(TokenStoreCases, AnswersThroughTheRouter) {
    const StoreCase& c = GetParam();
    // Each stored pair must be acknowledged with result 0 and a header-only set reply before the
    // case's request is sent. A later mismatch then points at the request and not at the setup.
    for (const auto& [address, token] : c.sets) {
        Answer stored = ask(setRequest(address, token));
        ASSERT_EQ(stored.result, 0);
        ASSERT_EQ(stored.payload, reply(PROTOCOL_DOLV_SET_SESSION_TOKEN, 0, ""));
    }
    // The clock starts after the setup sets, so only the case's own request is held to the
    // 5-second bound, half of ask's 10-second default wait.
    const auto began = steady_clock::now();
    Answer answer = ask(c.request);
    EXPECT_EQ(answer.result, c.result);
    // The payload is compared only on success; the kPipeNoReply row leaves `reply` empty because
    // no reply body is checked there.
    if (c.result == 0) {
        EXPECT_EQ(answer.payload, c.reply);
    }
    // An unusable reply is refused as soon as it comes, not after the wait.
    EXPECT_LT(steady_clock::now() - began, seconds(5));
    // On failure the whole log text is printed, to show what the store logged instead.
    EXPECT_NE(harness_->logText().find(c.logged), std::string::npos) << harness_->logText();
    // The store never logs a token.
    for (const auto& stored : c.sets) EXPECT_EQ(harness_->logText().find(stored.second), std::string::npos);
}

// Stored tokens are returned whole, and a second set replaces the first. Addresses match
// case-sensitively, so GW.TWO is not found under gw.two, and an unknown address gets result 0 with
// an empty body. In the malformed rows the requester still sees result 0, while the reply header
// carries kPipeBadExtendSize and echoes the command code, or 0 when even the header is cut short.
INSTANTIATE_TEST_SUITE_P(Cases, TokenStoreCases,
                         ::testing::Values(StoreCase{"set_then_get",
                                                     {{"gw.one:443", "secret-abc"}},
                                                     getRequest("gw.one:443"),
                                                     0,
                                                     reply(0x42, 0, "secret-abc"),
                                                     "响应的消息命令号0x42，结果0"},
                                           StoreCase{"letter_case_differs",
                                                     {{"GW.TWO", "secret-upper"}},
                                                     getRequest("gw.two"),
                                                     0,
                                                     reply(0x42, 0, ""),
                                                     "收到请求信息，命令号为0x42"},
                                           StoreCase{"second_set_replaces",
                                                     {{"gw.three", "secret-first"}, {"gw.three", "secret-second"}},
                                                     getRequest("gw.three"),
                                                     0,
                                                     reply(0x42, 0, "secret-second"),
                                                     "响应的消息命令号0x43，结果0"},
                                           StoreCase{"long_token",
                                                     {{"gw.four", kLongToken}},
                                                     getRequest("gw.four"),
                                                     0,
                                                     reply(0x42, 0, kLongToken),
                                                     "响应的消息命令号0x42，结果0"},
                                           StoreCase{"unknown_address_header_only",
                                                     {},
                                                     getRequest("gw.never"),
                                                     0,
                                                     reply(0x42, 0, ""),
                                                     "响应的消息命令号0x42，结果0"},
                                           StoreCase{"empty_address_and_token",
                                                     {{"", "secret-empty"}},
                                                     getRequest(""),
                                                     0,
                                                     reply(0x42, 0, "secret-empty"),
                                                     "响应的消息命令号0x42，结果0"},
                                           StoreCase{"attribute_request_is_invalid",
                                                     {},
                                                     attributeRequest("gw.five"),
                                                     static_cast<long>(VekError::kPipeNoReply),
                                                     {},
                                                     "invalid command"},
                                           StoreCase{"get_address_past_the_end",
                                                     {},
                                                     rawRequest(0x42, 12, {10, 0, 'a', 'b', 'c'}),
                                                     0,
                                                     reply(0x42, VekError::kPipeBadExtendSize, ""),
                                                     "响应的消息命令号0x42，结果3758161923"},
                                           StoreCase{"set_token_past_the_end",
                                                     {},
                                                     rawRequest(0x43, 9, {2, 0, 'g', 'w', 200, 0, 'x'}),
                                                     0,
                                                     reply(0x43, VekError::kPipeBadExtendSize, ""),
                                                     "响应的消息命令号0x43，结果3758161923"},
                                           StoreCase{"set_without_token_length",
                                                     {},
                                                     rawRequest(0x43, 4, {2, 0, 'g', 'w'}),
                                                     0,
                                                     reply(0x43, VekError::kPipeBadExtendSize, ""),
                                                     "响应的消息命令号0x43，结果3758161923"},
                                           StoreCase{"header_incomplete",
                                                     {},
                                                     Bytes{0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                     0,
                                                     reply(0, VekError::kPipeBadExtendSize, ""),
                                                     "响应的消息命令号0x0，结果3758161923"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenStore, MalformedSetStoresNothing) {
    // A set whose token runs past the end is still answered (requester result 0), but the address
    // it names, gw, must stay unset rather than get a partial token.
    ASSERT_EQ(ask(rawRequest(0x43, 9, {2, 0, 'g', 'w', 200, 0, 'x'})).result, 0);
    EXPECT_EQ(ask(getRequest("gw")).payload, reply(0x42, 0, ""));
}

TEST_F(TokenStore, AnotherUsersRequestsNeverReachTheStore) {
    // The child sends the request as uid 4321 and passes only if the requester gets kPipeNoReply.
    // The parent then checks that gw.child holds nothing and that no set request was logged as
    // received.
    vektest::ChildAsUser child(4321, [] {
        return ask(setRequest("gw.child", "secret-child")).result == static_cast<long>(VekError::kPipeNoReply);
    });
    EXPECT_TRUE(child.ready());
    EXPECT_EQ(tokenOf("gw.child"), "");
    EXPECT_EQ(harness_->logText().find("命令号为0x43"), std::string::npos);
}

// A recipient that never reads, flooded by a service, holds up routing for at most its
// send time-out; a token request meanwhile still finishes.
TEST_F(TokenStore, FloodedRecipientDoesNotStopATokenRequest) {
    // Shrinks TCP receive buffers so the sink, which never reads, fills quickly and routing toward
    // it blocks.
    vektest::writeFile("/proc/sys/net/ipv4/tcp_rmem", "4096 65536 262144");
    auto sink = registerRaw({0, 2003, 0});
    auto flooder = registerRaw({0, 2004, 0});
    ASSERT_EQ(sink->ack, 0);
    ASSERT_EQ(flooder->ack, 0);
    // Bounds each blocked send on the flooder's socket, so the flood thread can see `stop` and be
    // joined.
    PipeWire::SetSocketTimeout(flooder->fd, SO_SNDTIMEO, 1000);
    std::atomic<bool> stop{false};
    // Up to 64 messages of 1 MiB each from 2004 to 2003, far more than the shrunken buffers hold;
    // `stop` ends the loop once the token check is done.
    std::thread flood([&] {
        const Bytes payload = pipetest::patternBytes(1024 * 1024, 5);
        RouteMessageHeader header = requestTo({0, 2004, 0}, {0, 2003, 0});
        header.MessageLen = payload.size();
        for (int i = 0; i < 64 && !stop; ++i) pipetest::sendMessage(flooder->fd, header, payload);
    });
    // The token is stored before timing starts, so only the get is held to 5 seconds while the
    // flood thread is running.
    ASSERT_EQ(ask(setRequest("gw.flood", "secret-flood")).result, 0);
    const auto began = steady_clock::now();
    EXPECT_EQ(tokenOf("gw.flood"), "secret-flood");
    EXPECT_LT(steady_clock::now() - began, seconds(5));
    stop = true;
    flood.join();
}

// 8 threads x 200 requests: each thread sets and reads back its own address, and all
// of them set and read one shared address.
TEST_F(TokenStore, ConcurrentSetsAndGetsKeepEveryThreadsTokens) {
    constexpr int kThreads = 8;
    constexpr int kRequests = 200;
    // Counts every failed result or mismatched token across all threads; it is read once, after
    // the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string own = "gw.thread" + std::to_string(t);
            std::string last;
            for (int i = 0; i < kRequests; ++i) {
                const std::string token = "secret-" + std::to_string(t) + "-" + std::to_string(i);
                // Requests cycle through set own, read own, set shared and read shared, so each
                // kind runs 50 times out of 200. The read of the own address always follows a set
                // by the same thread, so `last` is set whenever it is compared.
                switch (i % 4) {
                    case 0:
                        if (ask(setRequest(own, token)).result != 0) ++wrong;
                        last = token;
                        break;
                    case 1:
                        if (tokenOf(own) != last) ++wrong;
                        break;
                    case 2:
                        if (ask(setRequest("gw.shared", token)).result != 0) ++wrong;
                        break;
                    default:
                        // Other threads overwrite gw.shared at any moment, so only the prefix
                        // every writer uses is checked, not a particular token.
                        if (tokenOf("gw.shared").rfind("secret-", 0) != 0) ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(TokenStore, ManyRequestsLeaveOnlyTheStoreListedAndNoThreads) {
    ASSERT_EQ(ask(setRequest("gw.warm", "secret-warm")).result, 0);
    // After one request the router must list only the store's entry, and the thread count taken
    // then is the baseline.
    ASSERT_TRUE(harness_->waitListed({{kStoreSession, OBJID_HOST_TOKEN_STORE, 0}}));
    const int threads = threadCount();
    for (int i = 0; i < 500; ++i) {
        const std::string address = "gw.many" + std::to_string(i % 7);
        // Every third request (i = 0, 3, 6, ...) is a set and the rest are gets, over seven
        // addresses. A get of an address not yet set, such as gw.many1 at i = 1, still returns 0,
        // so every result must be 0.
        const long result = i % 3 == 0 ? ask(setRequest(address, "secret")).result : ask(getRequest(address)).result;
        ASSERT_EQ(result, 0) << i;
    }
    // Afterwards the listing and the thread count must return to the baseline, so no request
    // leaves a registration or a thread behind.
    EXPECT_TRUE(harness_->waitListed({{kStoreSession, OBJID_HOST_TOKEN_STORE, 0}}));
    EXPECT_TRUE(waitThreadCount(threads)) << threadCount() << " threads, " << threads << " before";
}

// The router stops with registered services, a requester and a connection that never
// registered: StopServer alone wakes every thread it started, and the destructor waits.
class TokenStoreStop : public TokenStore, public ::testing::WithParamInterface<bool> {};

TEST_P(TokenStoreStop, WithClientsConnectedLeavesNoThread) {
    const bool stopFirst = GetParam();
    // The first harness is torn down so the baseline thread count is taken with no router running;
    // a new router is then started.
    harness_->destroy();
    const int before = threadCount();
    ASSERT_TRUE(harness_->start(DolvClientHostRouteMessageCallBackProc));
    std::vector<std::unique_ptr<RawClient>> clients;
    // Two clients register the same address and both must be acknowledged with 0, plus one client
    // at another address.
    for (RegClient address : {RegClient{0, 2003, 0}, RegClient{0, 2003, 0}, RegClient{77, 31337, 0}}) {
        clients.push_back(registerRaw(address));
        ASSERT_EQ(clients.back()->ack, 0);
    }
    // A plain connection that never registers, used to check that stopping also closes sockets the
    // router never saw register.
    const int silent = pipetest::connectTo(kStorePort);
    ASSERT_GE(silent, 0);
    ASSERT_EQ(ask(setRequest("gw.stop", "secret-stop")).result, 0);

    const auto began = steady_clock::now();
    // When the parameter is true, StopServer alone must bring the thread count back before the
    // destructor runs; when it is false, only destroy is called.
    if (stopFirst) {
        harness_->router().StopServer();
        EXPECT_TRUE(waitThreadCount(before)) << threadCount() << " threads, " << before << " before";
    }
    harness_->destroy();
    EXPECT_LT(steady_clock::now() - began, seconds(5));
    EXPECT_TRUE(waitThreadCount(before)) << threadCount() << " threads, " << before << " before";
    // Every client socket and the silent one must see the router close them within 5 seconds.
    for (const auto& client : clients) EXPECT_TRUE(pipetest::waitForClose(client->fd, seconds(5)));
    EXPECT_TRUE(pipetest::waitForClose(silent, seconds(5)));
    close(silent);
    // After destruction nothing listens on the store port, so a new connection must fail; it is
    // closed only if it unexpectedly succeeds.
    const int late = pipetest::connectTo(kStorePort);
    EXPECT_LT(late, 0);
    if (late >= 0) close(late);
}

INSTANTIATE_TEST_SUITE_P(Ways, TokenStoreStop, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "StopServer" : "Destructor"); });

}  // namespace
