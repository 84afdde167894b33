// Another user's listener that takes a port after the listener check and before the
// connect: the token-service request (9801) and the pipe-IPC exchange (here the
// attribute service, 14781) find that user's socket at the far end of the connection
// they made and close it without sending a byte. The listeners are swapped at the
// connect itself, so the race is the same on every run.
#include "RouterHarness.h"

#include "ConnectHook.h"
#include "ListenerAsUser.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "SessionRequests.h"
#include "TokenStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using routertest::RouterHarness;
using vektest::ListenerAsUser;

constexpr uid_t kNobody = 65534;
const char kAddress[] = "gw.swap:8443";
const char kStored[] = "stored-swap-2207";

std::string askToken() { return RequestSessionToken(kAddress); }
std::string askAttribute() { return RequestAttribute(kAddress, "app", "color"); }

struct SwapCase {
    const char* name;
    uint16_t port;
    ListenerAsUser::Accepts accepts;  // whether the foreign socket is accepted before the check
    std::string (*request)();
    const char* value;   // the command's value
    const char* logged;  // the ERROR line's text, or nullptr when none is logged
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

const char kAttributeFailed[] = "PROTOCOL_DOLV_GET_ATTRIBUTE失败。retcode: <-536805372>";

// The token request goes on to the store, which holds kStored; the attribute request
// fails as it does when the listener check refuses.
const SwapCase kCases[] = {
    {"token_service_accepted", 9801, ListenerAsUser::Accepts::kAtOnce, askToken, kStored, nullptr},
    {"token_service_queued", 9801, ListenerAsUser::Accepts::kWhenAllowed, askToken, kStored, nullptr},
    {"attribute_service_accepted", 14781, ListenerAsUser::Accepts::kAtOnce, askAttribute, "", kAttributeFailed},
    {"attribute_service_queued", 14781, ListenerAsUser::Accepts::kWhenAllowed, askAttribute, "", kAttributeFailed},
};

class ListenerSwap : public ::testing::TestWithParam<SwapCase> {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        if (geteuid() != 0) GTEST_SKIP() << "another user's listener needs root";
        harness_ = std::make_unique<RouterHarness>();
        ASSERT_TRUE(harness_->start(DolvClientHostRouteMessageCallBackProc));
    }

    std::unique_ptr<RouterHarness> harness_;
};

TEST_P(ListenerSwap, AnotherUsersListenerBoundAfterTheCheckIsNeverSentAByte) {
    const SwapCase& c = GetParam();
    StoreSessionToken(kAddress, kStored);
    // Ours while the check looks; at the connect another user's takes its place.
    vektest::UniqueFd ours(vektest::listenOn("127.0.0.1", c.port));
    ASSERT_TRUE(ours.Valid());
    std::unique_ptr<ListenerAsUser> foreign;
    vektest::aroundNextConnect(
        c.port,
        [&] {
            ours.Reset();
            foreign = std::make_unique<ListenerAsUser>(kNobody, c.port, c.accepts);
        },
        [&] {
            if (c.accepts == ListenerAsUser::Accepts::kAtOnce) {
                EXPECT_TRUE(foreign->waitAccepted());
            }
        });

    EXPECT_EQ(c.request(), c.value);
    ASSERT_FALSE(vektest::connectHookArmed()) << "the request made no connect";
    ASSERT_TRUE(foreign->ready());
    if (c.accepts == ListenerAsUser::Accepts::kWhenAllowed) foreign->allowAccept();
    EXPECT_EQ(foreign->bytesReceived(), 0);
    if (c.logged) {
        EXPECT_TRUE(vektest::waitFor([&] { return harness_->logText().find(c.logged) != std::string::npos; },
                                     std::chrono::seconds(5)))
            << harness_->logText();
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, ListenerSwap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
