// The service's connection threads: a thread that served a connection takes the next
// one, no more than the limit serve at once (the accepting thread waits for room),
// idle threads end after their limit, and the destructor waits for busy ones.
#include "ConnectionThreads.h"

#include "TestSupport.h"

#include <dirent.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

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

// A connection's stand-in: records its thread and how many ran at once, and holds its
// thread until the test opens the gate.
class Gate {
public:
    static void* Pass(void* self) {
        static_cast<Gate*>(self)->pass();
        return nullptr;
    }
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
    pthread_t lastThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastThread_;
    }

private:
    void pass() {
        const int now = ++running_;
        int most = mostAtOnce_;
        while (now > most && !mostAtOnce_.compare_exchange_weak(most, now)) {
        }
        std::unique_lock<std::mutex> lock(mutex_);
        lastThread_ = pthread_self();
        opened_.wait_for(lock, 20s, [this] { return open_; });
        --running_;
        ++passed_;
    }

    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    pthread_t lastThread_{};
    std::atomic<int> running_{0};
    std::atomic<int> mostAtOnce_{0};
    std::atomic<int> passed_{0};
};

TEST(ConnectionThreads, AThreadThatServedItsConnectionTakesTheNext) {
    Gate gate;
    gate.open();
    ConnectionThreads threads(1, 10s);
    pthread_t first{};
    for (int connection = 0; connection < 5; ++connection) {
        // With room for one, Reserve returns once the thread before has gone idle.
        threads.Reserve();
        ASSERT_TRUE(threads.Run(Gate::Pass, &gate));
        threads.Reserve();
        threads.Cancel();
        if (connection == 0) first = gate.lastThread();
        EXPECT_TRUE(pthread_equal(first, gate.lastThread())) << "connection " << connection;
    }
    EXPECT_EQ(gate.passed(), 5);
}

TEST(ConnectionThreads, NoMoreThanTheLimitServeAndAcceptingWaitsForRoom) {
    constexpr int kLimit = 3;
    constexpr int kConnections = 10;
    Gate gate;
    ConnectionThreads threads(kLimit, 10s);
    std::atomic<int> handedOver{0};
    auto accepting = std::async(std::launch::async, [&] {
        for (int i = 0; i < kConnections; ++i) {
            threads.Reserve();
            if (!threads.Run(Gate::Pass, &gate)) return false;
            ++handedOver;
        }
        return true;
    });
    ASSERT_TRUE(vektest::waitFor([&] { return gate.running() == kLimit; }, 10s));
    // The accepting thread waits for room instead of handing over a fourth.
    EXPECT_EQ(accepting.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(handedOver.load(), kLimit);
    gate.open();
    ASSERT_EQ(accepting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(accepting.get());
    EXPECT_TRUE(vektest::waitFor([&] { return gate.passed() == kConnections; }, 10s));
    EXPECT_EQ(gate.mostAtOnce(), kLimit);
}

TEST(ConnectionThreads, IdleThreadsEndAfterTheirLimitAndTheDestructorWaitsForBusyOnes) {
    const size_t before = threadsAlive();
    {
        Gate gate;
        ConnectionThreads threads(8, 100ms);
        for (int i = 0; i < 4; ++i) {
            threads.Reserve();
            ASSERT_TRUE(threads.Run(Gate::Pass, &gate));
        }
        ASSERT_TRUE(vektest::waitFor([&] { return gate.running() == 4; }, 10s));
        EXPECT_EQ(threadsAlive(), before + 4);
        gate.open();
        EXPECT_TRUE(vektest::waitFor([&] { return threadsAlive() == before; }, 10s)) << threadsAlive();
    }
    Gate held;
    std::thread opener;
    {
        ConnectionThreads threads(8, 10s);
        threads.Reserve();
        ASSERT_TRUE(threads.Run(Gate::Pass, &held));
        ASSERT_TRUE(vektest::waitFor([&] { return held.running() == 1; }, 10s));
        opener = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            held.open();
        });
    }
    EXPECT_EQ(held.passed(), 1) << "the destructor returned before its busy thread was done";
    opener.join();
    EXPECT_TRUE(vektest::waitFor([&] { return threadsAlive() == before; }, 10s)) << threadsAlive();
}

}  // namespace
