// Connection threads share one dispatcher: handle commands never overlap inside the
// toolkit and never use a finalized handle (the stand-in fails the case otherwise),
// while commands that need no handle answer even when a signing holds the lock.
#include "DispatcherFixture.h"

#include "Dispatcher.h"
#include "PortalContent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vektest {
namespace {

using namespace std::chrono_literals;

// Every thread waits here until all have arrived, so the commands really start together.
class StartLatch {
public:
    explicit StartLatch(int count) : count_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--count_ == 0) {
            ready_.notify_all();
            return;
        }
        ready_.wait_for(lock, 60s, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int count_;
};

const char* const kMixedCommands[] = {
    R"(initialize:{"strAlgType":"RSA","strAuxParam":"<KeyList/>"})",
    "finalize:",
    R"(p1signstring:{"strValue":"slow"})",
    R"(p7signstrex:{"strValue":"abc","isDetach":false,"isIncludeCert":true})",
    "getlasterror:",
    "getlasterrormessage:",
    "getversion:",
    R"(setcert:{"serialnum":"0A1B"})",
    R"(setpincode:{"pincode":"123456"})",
    "getcertlist:",
    R"(checkcertisexist:{"serialnum":"0A1B"})",
    "getsigncert:",
    R"(setdigestalg:{"strDigestAlg":"SHA256"})",
    "getsignversion:",
    R"(p1signwithpin:{"bstrSN":"0A1B","bstrPIN":"123456","bstrOrg":"x"})",
};

using Concurrency = DispatcherTest;

TEST_F(Concurrency, RandomCommandsFromSixteenThreads) {
    constexpr int kThreads = 16;
    constexpr int kCommandsPerThread = 200;
    std::atomic<int> violations{0};
    fake().setViolationHandler([&](const std::string& what) {
        if (violations++ < 5) ADD_FAILURE() << "toolkit misuse: " << what;
    });
    // Signing takes a while inside the toolkit, so other threads pile up on the lock.
    fake().script("XQSA_P1Sign").during = [] {
        for (int i = 0; i < 200; ++i) std::this_thread::yield();
    };

    StartLatch start(kThreads);
    std::atomic<int> badReplies{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            std::uniform_int_distribution<size_t> pick(0, std::size(kMixedCommands) - 1);
            start.arriveAndWait();
            for (int i = 0; i < kCommandsPerThread; ++i) {
                char* out = nullptr;
                const int n = getPortalContent(kMixedCommands[pick(random)], &out);
                Json::Value reply;
                if (!out || n < 19 || !Json::Reader().parse(std::string(out, n), reply) || !reply.isMember("value"))
                    ++badReplies;
                std::free(out);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    failOnMisuse();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(badReplies.load(), 0);
    // Every handle but the current one was finalized on the way.
    EXPECT_EQ(fake().liveCount(), g_npVekObject ? 1u : 0u);
}

TEST_F(Concurrency, VersionAnswersWhileASigningHoldsTheLock) {
    initialize();
    fake().reset();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    fake().script("XQSA_P1Sign").during = [&] {
        entered.set_value();
        released.wait_for(60s);
    };
    std::future<Json::Value> signing =
        std::async(std::launch::async, [] { return portalValue(R"(p1signstring:{"strValue":"held"})"); });
    ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);

    // The signing is inside the toolkit, holding the lock.
    EXPECT_EQ(portalValue("getversion:"), Json::Value("3.0.1.48"));
    EXPECT_EQ(portalValue("getprotocolversion:"), Json::Value("2"));
    EXPECT_EQ(portalValue(R"(setupclient:{})"), Json::Value(0));
    // A handle command waits for the signing to finish before it reaches the toolkit.
    std::future<Json::Value> lastError = std::async(std::launch::async, [] { return portalValue("getlasterror:"); });
    EXPECT_EQ(signing.wait_for(0s), std::future_status::timeout);

    release.set_value();
    ASSERT_EQ(signing.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(lastError.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(signing.get(), Json::Value("P1[held]"));
    EXPECT_EQ(lastError.get(), Json::Value("0"));
    const std::vector<FakeCall> calls = fake().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back().function, "XQSA_GetLastError");
}

}  // namespace
}  // namespace vektest
