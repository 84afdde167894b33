// Every fork-held mutex alive at a fork, whichever were made and gone before it, is held
// across the fork, released on both sides, and runs its child hook once in the child.
#include "PosixKit/ForkHeldMutex.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

TEST(ForkHeldMutex, MutexesMadeAndGoneInAnyOrderAreAllHeldAcrossAFork) {
    constexpr size_t kMade = 6;
    std::array<int, kMade> hooksRun{};
    std::vector<std::unique_ptr<PosixKit::ForkHeldMutex>> mutexes;
    for (size_t i = 0; i + 1 < kMade; ++i)
        mutexes.push_back(std::make_unique<PosixKit::ForkHeldMutex>([&hooksRun, i] { ++hooksRun[i]; }));
    for (size_t gone : {0, 2, 4}) mutexes[gone].reset();  // the first, one between, the last
    mutexes.push_back(std::make_unique<PosixKit::ForkHeldMutex>([&hooksRun] { ++hooksRun[kMade - 1]; }));

    const auto allFree = [&] {
        for (auto& mutex : mutexes) {
            if (!mutex) continue;
            if (!mutex->try_lock()) return false;
            mutex->unlock();
        }
        return true;
    };
    const vektest::ProcessResult child = vektest::runInChild(
        [&] {
            if (hooksRun != std::array<int, kMade>{0, 1, 0, 1, 0, 1}) return 1;
            return allFree() ? 0 : 2;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(child.exitCode, 0) << "1: a hook ran for a mutex gone, or not once for one alive; 2: one stayed held";
    EXPECT_EQ(hooksRun, (std::array<int, kMade>{})) << "no hook runs in the parent";
    EXPECT_TRUE(allFree());
}

}  // namespace
