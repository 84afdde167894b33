// The service's connection threads on a real listener: one thread serves
// one-after-another connections, a connection that keeps its thread has a spare take
// over accepting (up to the limit, the rest wait in the backlog), threads no longer
// needed end after their idle limit, and Stop waits for busy ones.
#include "ConnectionThreads.h"

#include "LoopbackSockets.h"
#include "TestSupport.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Threads of this process, by /proc/self/task.
size_t threadsAlive() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// The connections' stand-in server: records the thread of each connection and how many
// ran at once, and holds each until the test opens the gate; then closes it.
class Gate {
public:
    static void Serve(int fd) { current.load()->serve(fd); }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int passed() const { return passed_; }
    int mostAtOnce() const { return mostAtOnce_; }
    int running() const { return running_; }
    std::set<pid_t> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    // The gate the connection threads pass through; the test moves it between gates.
    static std::atomic<Gate*> current;

private:
    void serve(int fd) {
        const int now = ++running_;
        int most = mostAtOnce_;
        while (now > most && !mostAtOnce_.compare_exchange_weak(most, now)) {
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            threads_.insert(gettid());
            opened_.wait_for(lock, 20s, [this] { return open_; });
        }
        --running_;
        ++passed_;
        close(fd);
    }

    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::set<pid_t> threads_;
    std::atomic<int> running_{0};
    std::atomic<int> mostAtOnce_{0};
    std::atomic<int> passed_{0};
};
std::atomic<Gate*> Gate::current{nullptr};

// A listener served by ConnectionThreads with the gate, Run on a thread of its own.
class ConnectionThreadsTest : public ::testing::Test {
protected:
    void start(int maxThreads, std::chrono::milliseconds idleLimit,
               std::chrono::microseconds takeOver = std::chrono::milliseconds(2)) {
        Gate::current = &gate_;
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        ASSERT_TRUE(listener_.Valid());
        port_ = vektest::localPort(listener_.Get());
        threads_ = std::make_unique<ConnectionThreads>(listener_.Get(), Gate::Serve, maxThreads, idleLimit, takeOver);
        runner_ = std::thread([this] { threads_->Run(); });
        withRun_ = threadsAlive();
    }
    void TearDown() override {
        gate_.open();
        if (threads_) threads_->Stop();
        if (runner_.joinable()) runner_.join();
        Gate::current = nullptr;
    }
    // A client connection; the server's close shows as end of stream.
    vektest::UniqueFd connect() { return vektest::UniqueFd(vektest::connectTo("127.0.0.1", port_)); }
    static bool endsWithin(int fd, std::chrono::seconds limit) {
        const timeval timeout{static_cast<time_t>(limit.count()), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char byte;
        return recv(fd, &byte, 1, 0) == 0;
    }

    // Threads of the process once Run's thread is up (a sanitizer's own thread, if any,
    // starts with the first thread, so it is counted here too).
    size_t withRun_ = 0;
    Gate gate_;
    vektest::UniqueFd listener_;
    uint16_t port_ = 0;
    std::unique_ptr<ConnectionThreads> threads_;
    std::thread runner_;
};

TEST_F(ConnectionThreadsTest, OneAfterAnotherConnectionsAreAllServedByOneThread) {
    gate_.open();
    // No connection is held long enough for a take-over, however slow the build.
    start(64, 10s, 10s);
    for (int connection = 0; connection < 20; ++connection) {
        const vektest::UniqueFd client = connect();
        ASSERT_TRUE(client.Valid());
        ASSERT_TRUE(endsWithin(client.Get(), 10s)) << "connection " << connection;
    }
    EXPECT_EQ(gate_.passed(), 20);
    EXPECT_EQ(gate_.threads().size(), 1u);
    // Run's thread and the spare it started when it took the first connection.
    EXPECT_EQ(threadsAlive(), withRun_ + 1);
}

TEST_F(ConnectionThreadsTest, HeldConnectionsHaveSparesTakeOverUpToTheLimitAndTheRestWaitInTheBacklog) {
    constexpr int kLimit = 3;
    constexpr int kConnections = 10;
    start(kLimit, 10s);
    std::vector<vektest::UniqueFd> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(clients.back().Valid());
    }
    ASSERT_TRUE(vektest::waitFor([&] { return gate_.running() == kLimit; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gate_.running(), kLimit);
    EXPECT_EQ(threadsAlive(), withRun_ + kLimit - 1);
    gate_.open();
    for (const auto& client : clients) EXPECT_TRUE(endsWithin(client.Get(), 10s));
    EXPECT_EQ(gate_.passed(), kConnections);
    EXPECT_EQ(gate_.mostAtOnce(), kLimit);
}

TEST_F(ConnectionThreadsTest, ThreadsNoLongerNeededEndAfterTheirIdleLimitAndStopWaitsForBusyOnes) {
    start(8, 100ms);
    std::vector<vektest::UniqueFd> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(connect());
    ASSERT_TRUE(vektest::waitFor([&] { return gate_.running() == 4; }, 10s));
    // Four busy and a spare for the next take-over.
    EXPECT_TRUE(vektest::waitFor([&] { return threadsAlive() == withRun_ + 4; }, 10s)) << threadsAlive();
    gate_.open();
    for (const auto& client : clients) EXPECT_TRUE(endsWithin(client.Get(), 10s));
    // Run's thread stays, and one thread accepts (Run's, or another beside it).
    EXPECT_TRUE(vektest::waitFor([&] { return threadsAlive() <= withRun_ + 1; }, 10s)) << threadsAlive();
    const vektest::UniqueFd stillServed = connect();
    EXPECT_TRUE(endsWithin(stillServed.Get(), 10s));

    Gate held;
    Gate::current = &held;
    const vektest::UniqueFd client = connect();
    ASSERT_TRUE(vektest::waitFor([&] { return held.running() == 1; }, 10s));
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        held.open();
    });
    threads_->Stop();
    EXPECT_EQ(held.passed(), 1) << "Stop returned before its busy thread was done";
    opener.join();
    runner_.join();
    EXPECT_TRUE(vektest::waitFor([&] { return threadsAlive() == withRun_ - 1; }, 10s)) << threadsAlive();
    // A stopped listener takes no more connections.
    EXPECT_FALSE(connect().Valid());
}

}  // namespace
