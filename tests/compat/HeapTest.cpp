/*
 * Exercises the process-heap emulation through HeapAlloc, HeapReAlloc, HeapSize and HeapFree, with
 * HeapSize doubling as the probe of the size registry: it answers 0 for any address the registry
 * holds no record of. The registry can also be driven directly through list_insert, list_search
 * and list_delete with kList, while CoTaskMemAlloc gives blocks that bypass it. The heap handle is
 * NULL or GetProcessHeap(), which itself returns NULL. The last tests load the registry from
 * several threads at once and across fork to check that its shared state and locking hold up.
 */
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

// Failed-allocation cases need the sanitizer allocators to answer NULL, as malloc does.
// (Visible, so the sanitizer runtime library finds them.)
#define VEK_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))
// Each sanitizer runtime reads only its own hook, so both are defined to give the same option
// string in either sanitizer build.
VEK_SANITIZER_HOOK const char* __asan_default_options() { return "allocator_may_return_null=1"; }
VEK_SANITIZER_HOOK const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Any non-NULL list argument names the process registry.
int g_listTag;
// The address of a file-local int gives a non-NULL pointer without allocating anything.
void* const kList = &g_listTag;

// Scans byte by byte; n == 0 yields true, so a zero-sized block counts as zeroed.
bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Writes seed, seed+1, … wrapping modulo 256, so seed 7 over 3 bytes gives 7, 8, 9; because the
// pattern depends on the offset, bytes that land at the wrong offset after a resize do not match.
void fill(void* p, size_t n, unsigned char seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i);
}

// Checks the pattern that fill wrote with the same seed; n == 0 is always true.
bool hasFill(const void* p, size_t n, unsigned char seed) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(seed + i)) return false;
    return true;
}

// A size no allocator can grant, kept 4096 short of SIZE_MAX.
constexpr SIZE_T kImpossible = SIZE_MAX - 4096;

}  // namespace

// Each row: allocate, fill, resize, check size and kept contents, free.
TEST(Heap, AllocReallocFreeSizes) {
    // The rows cover growth, shrinkage, zero in either position, one byte to one byte, and moves
    // up to and down from a megabyte.
    struct Row {
        SIZE_T first;
        SIZE_T second;
    } rows[] = {{16, 40}, {40, 16}, {0, 8}, {8, 0}, {1, 1}, {4096, 1 << 20}, {1 << 20, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " -> " << row.second);
        // HEAP_ZERO_MEMORY is checked by allZero below; for size 0 that check passes trivially.
        void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, row.first);
        ASSERT_NE(p, nullptr);
        // The recorded size is exactly the requested size; for a zero-size block the 0 is told
        // apart from "unknown" only by the non-NULL pointer.
        EXPECT_EQ(HeapSize(nullptr, 0, p), row.first);
        EXPECT_TRUE(allZero(p, row.first));
        fill(p, row.first, 7);

        // Only min(first, second) bytes must survive, e.g. 40 -> 16 keeps the first 16 bytes,
        // valued 7 through 22.
        void* q = HeapReAlloc(nullptr, 0, p, row.second);
        ASSERT_NE(q, nullptr);  // a resize to 0 keeps a live block
        EXPECT_EQ(HeapSize(nullptr, 0, q), row.second);
        EXPECT_TRUE(hasFill(q, std::min(row.first, row.second), 7));

        EXPECT_TRUE(HeapFree(nullptr, 0, q));
        // Once freed, q has no registry record, so HeapSize answers 0 for it.
        EXPECT_EQ(HeapSize(nullptr, 0, q), 0u);
    }
}

// Every lookup of NULL or of an address the registry never recorded gives the neutral answer: size
// 0, FALSE or NULL.
TEST(Heap, UnknownAndNullBlocks) {
    int onStack = 0;
    EXPECT_EQ(HeapSize(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(HeapSize(nullptr, 0, &onStack), 0u);
    EXPECT_FALSE(HeapFree(nullptr, 0, nullptr));
    EXPECT_EQ(HeapReAlloc(nullptr, 0, nullptr, 16), nullptr);
    EXPECT_EQ(list_search(nullptr, &onStack), 0u);
    EXPECT_EQ(list_search(kList, nullptr), 0u);
    EXPECT_EQ(GetProcessHeap(), nullptr);
}

TEST(Heap, FailedAllocationsKeepEverything) {
    // A request that cannot be met returns NULL instead of aborting the process.
    EXPECT_EQ(HeapAlloc(nullptr, 0, kImpossible), nullptr);

    void* p = HeapAlloc(nullptr, 0, 24);
    ASSERT_NE(p, nullptr);
    fill(p, 24, 3);
    EXPECT_EQ(HeapReAlloc(nullptr, 0, p, kImpossible), nullptr);
    // The caller still owns the old block, with its contents and its size.
    EXPECT_EQ(HeapSize(nullptr, 0, p), 24u);
    EXPECT_TRUE(hasFill(p, 24, 3));
    EXPECT_TRUE(HeapFree(nullptr, 0, p));
}

// A block released behind the heap's back leaves a stale record; a new record for
// the same address replaces it, and one removal forgets the address.
TEST(Heap, NewRecordReplacesStaleOne) {
    // CoTaskMemAlloc gives a block with no record, so the two list_insert calls alone set its
    // entries: the stale 99 first, then 32 for the same address.
    void* block = CoTaskMemAlloc(32);
    ASSERT_NE(block, nullptr);
    list_insert(kList, block, 99);
    list_insert(kList, block, 32);
    EXPECT_EQ(HeapSize(nullptr, 0, block), 32u);
    EXPECT_EQ(list_search(kList, block), 32u);
    // A single delete leaves no record at all, which shows that the second insert replaced the
    // first rather than adding a duplicate.
    list_delete(kList, block);
    EXPECT_EQ(HeapSize(nullptr, 0, block), 0u);
    // The block is released the same way it was obtained, outside the heap functions.
    CoTaskMemFree(block);
}

// Each thread keeps its own list of (block, size) pairs and, after every step, checks that
// HeapSize still reports the size it last set, so updates by other threads to the shared registry
// must not disturb its records; failures are summed in an atomic and checked once after the joins.
TEST(Heap, ThreadsMixingOperationsOnTheirOwnBlocks) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Seeding with the thread index makes each thread's sequence of operations repeat from
            // run to run.
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<std::pair<void*, SIZE_T>> mine;
            for (int round = 0; round < kRounds; ++round) {
                // Sizes fall in 0..511, so zero-size blocks and resizes to zero also occur.
                const SIZE_T size = rng() % 512;
                // With nothing held the only choice is to allocate; otherwise allocate, resize and
                // free are equally likely.
                switch (mine.empty() ? 0 : rng() % 3) {
                    case 0: {
                        void* p = HeapAlloc(nullptr, 0, size);
                        if (!p) {
                            ++failures;
                            break;
                        }
                        mine.emplace_back(p, size);
                        break;
                    }
                    case 1: {
                        auto& block = mine[rng() % mine.size()];
                        void* q = HeapReAlloc(nullptr, 0, block.first, size);
                        if (!q) {
                            ++failures;
                            break;
                        }
                        // Once HeapReAlloc succeeds the old pointer is no longer valid, so the
                        // entry takes the new pointer and size.
                        block = {q, size};
                        break;
                    }
                    default: {
                        const size_t i = rng() % mine.size();
                        if (!HeapFree(nullptr, 0, mine[i].first)) ++failures;
                        mine.erase(mine.begin() + static_cast<long>(i));
                        break;
                    }
                }
                // Checking every held block each round catches a record that another thread's
                // operation lost or overwrote in between.
                for (const auto& block : mine)
                    if (HeapSize(nullptr, 0, block.first) != block.second) ++failures;
            }
            // Blocks left at the end are released without counting, since the per-round checks
            // already covered them.
            for (const auto& block : mine) HeapFree(nullptr, 0, block.first);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Children forked while another thread works the registry must never inherit its
// lock held: each child allocates and exits, and all are reaped in bounded time.
TEST(Heap, ForkWhileAnotherThreadAllocates) {
    std::atomic<bool> stop{false};
    // The worker allocates, resizes and frees in a loop until stop is set, so the registry is busy
    // the whole time the parent forks.
    std::thread worker([&stop] {
        while (!stop.load()) {
            void* p = HeapAlloc(nullptr, 0, 48);
            // The result is unused; the call only adds one more registry lookup to each loop.
            HeapSize(nullptr, 0, p);
            p = HeapReAlloc(nullptr, 0, p, 96);
            HeapFree(nullptr, 0, p);
        }
    });

    constexpr int kChildren = 200;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        // The child contains only the forking thread, so a lock copied while the worker held it
        // would never be released there and its HeapAlloc would hang; the parent's 30-second wait
        // catches that.
        const pid_t pid = fork();
        if (pid == 0) {
            void* p = HeapAlloc(nullptr, 0, 64);
            const bool ok = p && HeapSize(nullptr, 0, p) == 64 && HeapFree(nullptr, 0, p);
            // _exit skips the atexit handlers and test-framework state inherited from the parent,
            // and the exit code carries the child's verdict.
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }

    int failed = 0;
    std::vector<pid_t> running = children;
    // The lambda reaps finished children with WNOHANG and reports whether any are left; allDone is
    // waitFor's result against the 30-second limit.
    const bool allDone = vektest::waitFor(
        [&] {
            for (auto it = running.begin(); it != running.end();) {
                int status = 0;
                // waitpid returns 0 while the child is still running; any result other than the
                // child's pid leaves it in the list for the next pass.
                if (waitpid(*it, &status, WNOHANG) != *it) {
                    ++it;
                    continue;
                }
                // A child that ended by a signal or exited with 1 counts as a failure.
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
                it = running.erase(it);
            }
            return running.empty();
        },
        std::chrono::seconds(30));
    // The worker is stopped only after the waiting is over, so every child was forked while it was
    // running.
    stop = true;
    worker.join();
    // Children still alive after the timeout are killed and reaped, so that no stray process or
    // zombie outlives the test.
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(allDone) << running.size() << " of " << kChildren << " children still running";
    EXPECT_EQ(failed, 0);
}

// Memory from CoTaskMemAlloc and from StrDupA is never entered in the registry; HeapSize knows
// nothing of it, and LocalFree returns NULL for a StrDupA string.
TEST(Heap, UnrecordedAllocations) {
    void* p = CoTaskMemAlloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(nullptr, 0, p), 0u);
    CoTaskMemFree(p);
    EXPECT_EQ(LocalFree(StrDupA("x")), nullptr);
}
