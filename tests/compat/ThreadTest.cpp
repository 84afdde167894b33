/*
 * Tests the Vek thread wrappers. It covers waits with finite, zero and infinite timeouts, the exit
 * codes seen while a thread runs and after each of the three ways it can end, the identifier and
 * attributes passed at creation, failures at creation and calls with a null handle. It also checks
 * that thousands of create, wait and close cycles leave the process's memory near where it
 * started. Worker functions get a Gate that holds them until the test opens it, which lets each
 * test look at a thread that is still alive before letting it end. Each test closes its handle
 * only after its last wait.
 */
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace vektest;
using namespace std::chrono;

namespace {

// An event the test opens to let a thread finish.
class Gate {
public:
    Gate() : event_(VekCreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Gate() { VekCloseEventA(event_, nullptr); }
    // Copying is deleted so the one event made in the constructor is closed exactly once, by the
    // destructor.
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open() { VekSetEvent(event_); }
    // The wait has no timeout, so a thread parked here lives until open() is called or the thread
    // is terminated; a test must do one of these before its Gate goes out of scope.
    void pass() { VekWaitForSingleEventObject(event_, INFINITE); }

private:
    HANDLE event_;
};

void* passGate(void* gate) {
    static_cast<Gate*>(gate)->pass();
    return nullptr;
}

void* returnAtOnce(void*) { return nullptr; }

// The parameterised test expects exit code 0 from this thread, so the 7 passed to VekExitThread is
// not what the exit code check sees.
void* exitThroughVek(void* gate) {
    static_cast<Gate*>(gate)->pass();
    VekExitThread(reinterpret_cast<void*>(7));
    return nullptr;
}

// Lives about 50 ms, so the 2000 ms wait below is ended by the thread and not by its timeout; the
// under-1000 ms check tells the two apart.
void* runFiftyMs(void*) {
    std::this_thread::sleep_for(milliseconds(50));
    return nullptr;
}

TEST(ThreadWait, EndedThreadEndsAFiniteWaitAtOnce) {
    HANDLE thread = VekCreateThread(nullptr, 0, runFiftyMs, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const auto start = steady_clock::now();
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, 2000), 0u);
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

TEST(ThreadWait, ExitCodeAndWaitsFollowTheThreadsLife) {
    Gate gate;
    HANDLE thread = VekCreateThread(nullptr, 0, passGate, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_EQ(VekGetExitCodeThread(thread, &code), TRUE);
    // The thread is still held at the gate, so the exit code must read STILL_ACTIVE.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    auto start = steady_clock::now();
    // A 300 ms wait on a live thread must time out. The 270 ms floor allows 30 ms of timer slack,
    // and the 2000 ms ceiling catches a wait that ignores its timeout.
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(elapsedMs(start), 270);
    EXPECT_LT(elapsedMs(start), 2000);

    gate.open();
    start = steady_clock::now();
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, 5000), 0u);
    EXPECT_LT(elapsedMs(start), 4000);
    // Seeded with a nonzero value so a call that left the code untouched would fail the check for
    // 0.
    code = 12345;
    EXPECT_EQ(VekGetExitCodeThread(thread, &code), TRUE);
    EXPECT_EQ(code, 0u);

    // The infinite wait reclaims the thread; waiting again is still fine.
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    // A zero timeout on a thread that has already ended and been reclaimed still reports 0, not
    // WAIT_TIMEOUT.
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, 0), 0u);
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

// Every way out of a thread is seen as its end.
enum class Ending { Returns, VekExitThread, Terminated };

class ThreadEnding : public testing::TestWithParam<Ending> {};

TEST_P(ThreadEnding, IsSeenByWaitAndExitCode) {
    Gate gate;
    const Ending ending = GetParam();
    HANDLE thread =
        VekCreateThread(nullptr, 0, ending == Ending::VekExitThread ? exitThroughVek : passGate, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // In the Terminated case the gate is never opened, so the thread is still blocked in pass()
    // when it is terminated with code 3; all three endings are still expected to give exit code 0.
    if (ending == Ending::Terminated) {
        EXPECT_EQ(VekTerminateThread(thread, 3), TRUE);
    } else {
        gate.open();
    }
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, 5000), 0u);
    DWORD code = 12345;
    EXPECT_EQ(VekGetExitCodeThread(thread, &code), TRUE);
    EXPECT_EQ(code, 0u);
    // Terminating an ended thread is harmless.
    EXPECT_EQ(VekTerminateThread(thread, 3), TRUE);
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

// Indexed by the enumerator's value, so this array must list the names in the same order as
// Ending.
const char* const kEndingNames[] = {"Returns", "VekExitThread", "Terminated"};

// Lets gtest print the parameter by name in failure messages, while endingName gives the
// instantiated tests their names.
void PrintTo(Ending ending, std::ostream* out) { *out << kEndingNames[static_cast<int>(ending)]; }

std::string endingName(const testing::TestParamInfo<Ending>& info) {
    return kEndingNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadEnding,
                         testing::Values(Ending::Returns, Ending::VekExitThread, Ending::Terminated), endingName);

struct IdProbe {
    Gate gate;
    pthread_t self{};
};

void* recordSelf(void* probe) {
    auto* p = static_cast<IdProbe*>(probe);
    p->self = pthread_self();
    return nullptr;
}

TEST(ThreadCreate, StoresTheThreadIdentifier) {
    IdProbe probe;
    pthread_t id{};
    HANDLE thread = VekCreateThread(nullptr, 0, recordSelf, &probe, 0, &id);
    ASSERT_NE(thread, nullptr);
    // The infinite wait comes first so the thread has written probe.self before it is compared.
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    EXPECT_TRUE(pthread_equal(id, probe.self));
    // The handle's block starts with the same identifier.
    EXPECT_TRUE(pthread_equal(*static_cast<pthread_t*>(thread), probe.self));
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

TEST(ThreadCreate, ExFormStoresNoIdentifier) {
    // Every byte is filled with 0xAB, so any write by VekCreateThreadEx into the identifier
    // argument would show up in the loop below.
    unsigned char untouched[sizeof(pthread_t)];
    memset(untouched, 0xAB, sizeof untouched);
    HANDLE thread = VekCreateThreadEx(nullptr, 0, returnAtOnce, nullptr, 0, untouched);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    for (unsigned char b : untouched) EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

void* reportDetachState(void* state) {
    pthread_attr_t attr;
    // If the attributes can't be read, state keeps the test's -1 and the detach state check fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, static_cast<int*>(state));
        pthread_attr_destroy(&attr);
    }
    return nullptr;
}

TEST(ThreadCreate, UsesTheGivenAttributes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int state = -1;
    HANDLE thread = VekCreateThread(&attr, 0, reportDetachState, &state, 0, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_NE(thread, nullptr);
    // A detached thread cannot be joined; the infinite wait still sees its end.
    EXPECT_EQ(VekWaitForSingleThreadObject(thread, INFINITE), 0u);
    EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
    EXPECT_EQ(VekCloseThreadHandle(thread), TRUE);
}

// Checks that a failed creation returns null and leaves a nonzero error, and that a null start
// routine gives EINVAL; errno is cleared before each call so the values seen come from that call.
TEST(ThreadCreate, FailureLeavesTheErrorNumber) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // No system can map a stack this large.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t(1) << 60), 0);
    errno = 0;
    EXPECT_EQ(VekCreateThread(&attr, 0, returnAtOnce, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    pthread_attr_destroy(&attr);

    errno = 0;
    EXPECT_EQ(VekCreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

// With a null handle, both waits report 0, closing reports FALSE, terminating reports TRUE, and
// getting the exit code reports FALSE and leaves the output (here 5) unchanged.
TEST(ThreadHandles, NullIsHarmless) {
    EXPECT_EQ(VekWaitForSingleThreadObject(nullptr, INFINITE), 0u);
    EXPECT_EQ(VekWaitForSingleThreadObject(nullptr, 10), 0u);
    EXPECT_EQ(VekCloseThreadHandle(nullptr), FALSE);
    EXPECT_EQ(VekTerminateThread(nullptr, 0), TRUE);
    DWORD code = 5;
    EXPECT_EQ(VekGetExitCodeThread(nullptr, &code), FALSE);
    EXPECT_EQ(code, 5u);
}

// Reads a named status field, such as VmRSS or VmSize, of this process in kB through statusKiB.
long statusKb(const char* field) { return vektest::statusKiB(getpid(), field); }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps a record of every thread and quarantines freed memory.
constexpr long kResidentAllowanceKb = 24 * 1024;
#else
// 4096 kB spread over 2000 cycles allows about 2 kB of resident growth per thread, far below one
// thread stack left mapped.
constexpr long kResidentAllowanceKb = 4 * 1024;
#endif

// Closing a handle without an infinite wait must still let the system reclaim the thread.
TEST(ThreadHandles, ManyCyclesDoNotGrowTheProcess) {
    auto cycle = [] {
        HANDLE thread = VekCreateThread(nullptr, 0, returnAtOnce, nullptr, 0, nullptr);
        // The wait is finite, not INFINITE, so reclaiming the thread is left to
        // VekCloseThreadHandle.
        if (!thread) return false;
        const bool ended = VekWaitForSingleThreadObject(thread, 2000) == 0;
        return VekCloseThreadHandle(thread) == TRUE && ended;
    };
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(cycle());  // warm the allocator and stack cache
    const long rssBefore = statusKb("VmRSS");
    const long sizeBefore = statusKb("VmSize");
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const long rssGrowth = statusKb("VmRSS") - rssBefore;
    const long sizeGrowth = statusKb("VmSize") - sizeBefore;
    // An unreclaimed thread keeps its whole stack mapped (megabytes each); a new malloc
    // arena may legitimately reserve address space, so the mapped size gets more room.
    EXPECT_LT(rssGrowth, kResidentAllowanceKb) << "kB";
    // The mapped-size limit is 512 MiB, well above the resident allowance.
    EXPECT_LT(sizeGrowth, 512 * 1024) << "kB";
}

}  // namespace
