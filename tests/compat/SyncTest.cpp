/*
 * Tests the event and mutex wrappers, the critical section and the synchronisation entry points
 * that keep their Win32 names. A parameterised fixture creates an event or mutex in four ways
 * (unnamed or named, narrow or wide). It then replays a script of set, reset and wait steps,
 * checking each wait's result and duration, and closes the object; for a named object it also
 * checks through sem_open that the name is gone. The scripts show events counting sets, where each
 * successful wait takes one and a reset drops them all, and a mutex not created as initial owner
 * starting taken. Other tests cover reopening by name, a forked child, file permissions, close
 * with a mismatched name, bad wide names, NULL handles, cross-thread wakeups and signals arriving
 * during a wait.
 */
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <future>
#include <string>
#include <vector>

using namespace vektest;
using namespace std::chrono;

namespace {

// Set means VekSetEvent for an event and VekReleaseMutex for a mutex; Reset is only used in event
// scripts.
enum class Op { Set, Reset, Wait };

struct Step {
    Op op;
    // timeoutMs and expected are read only by Wait steps.
    DWORD timeoutMs = 0;
    DWORD expected = 0;
};

Step set() { return {Op::Set}; }
Step reset() { return {Op::Reset}; }
Step wait(DWORD ms, DWORD expected) { return {Op::Wait, ms, expected}; }

struct CountingCase {
    const char* name;
    // Selects the mutex calls instead of the event calls; initial is passed as the initial owner
    // for a mutex and as the initial state for an event.
    bool mutex;
    BOOL initial;
    std::vector<Step> steps;
};

// googletest uses this overload to print a case by its name in failure messages.
void PrintTo(const CountingCase& c, std::ostream* out) { *out << c.name; }

// How the object under test is created: unnamed or named, through the narrow or wide form.
enum class Flavour { UnnamedNarrow, UnnamedWide, NamedNarrow, NamedWide };
// Indexed by the Flavour value, so the order must match the enum.
const char* const kFlavourNames[] = {"UnnamedNarrow", "UnnamedWide", "NamedNarrow", "NamedWide"};

void PrintTo(Flavour flavour, std::ostream* out) { *out << kFlavourNames[static_cast<int>(flavour)]; }

// EventStartsUnset shows counting: two sets let exactly two waits through and the third times out.
// The mutex cases show that FALSE for the initial owner starts taken and TRUE starts free for one
// wait.
const CountingCase kCountingCases[] = {
    {"EventStartsUnset",
     false,
     FALSE,
     {wait(100, WAIT_TIMEOUT), set(), set(), wait(100, 0), wait(100, 0), wait(100, WAIT_TIMEOUT)}},
    {"EventStartsSet", false, TRUE, {wait(0, 0), wait(50, WAIT_TIMEOUT)}},
    {"ResetDrainsAccumulatedSets",
     false,
     FALSE,
     {set(), set(), set(), reset(), wait(50, WAIT_TIMEOUT), set(), wait(50, 0)}},
    {"ResetOfUnsetEventKeepsItUnset", false, FALSE, {reset(), wait(50, WAIT_TIMEOUT)}},
    {"InfiniteWaitTakesOne", false, TRUE, {wait(INFINITE, 0), wait(50, WAIT_TIMEOUT)}},
    {"MutexNotInitialOwnerStartsTaken",
     true,
     FALSE,
     {wait(100, WAIT_TIMEOUT), set(), wait(100, 0), wait(50, WAIT_TIMEOUT)}},
    {"MutexInitialOwnerStartsFree", true, TRUE, {wait(50, 0), wait(50, WAIT_TIMEOUT)}},
    {"MutexTwoReleasesLetTwoThrough", true, FALSE, {set(), set(), wait(50, 0), wait(50, 0), wait(50, WAIT_TIMEOUT)}},
};

class Counting : public testing::TestWithParam<std::tuple<CountingCase, Flavour>> {
protected:
    // Closes only when the test ended before its own close(), for example after a failed
    // assertion; close() clears handle_.
    void TearDown() override {
        if (handle_) close();
    }

    void create(const CountingCase& c, Flavour flavour) {
        mutex_ = c.mutex;
        const bool named = flavour == Flavour::NamedNarrow || flavour == Flavour::NamedWide;
        wide_ = flavour == Flavour::UnnamedWide || flavour == Flavour::NamedWide;
        // An unnamed flavour keeps name_ empty, so the wide forms then pass an empty wide string
        // while the narrow forms pass nullptr.
        name_ = named ? uniqueSemaphoreName("count") : "";
        wideName_.assign(name_.begin(), name_.end());
        if (wide_) {
            handle_ = mutex_ ? VekCreateMutexW(nullptr, c.initial, wideName_.c_str())
                             : VekCreateEventW(nullptr, FALSE, c.initial, wideName_.c_str());
        } else {
            const char* name = named ? name_.c_str() : nullptr;
            handle_ =
                mutex_ ? VekCreateMutexA(nullptr, c.initial, name) : VekCreateEventA(nullptr, FALSE, c.initial, name);
        }
        ASSERT_NE(handle_, nullptr);
    }

    // A wait expected to time out must last at least 90% of its timeout (90 ms for 100). Every
    // wait must return within 1500 ms plus its timeout, so a successful INFINITE wait gets 1500
    // ms.
    void run(const Step& step, size_t index) {
        SCOPED_TRACE("step " + std::to_string(index));
        switch (step.op) {
            case Op::Set:
                EXPECT_EQ(mutex_ ? VekReleaseMutex(handle_) : VekSetEvent(handle_), TRUE);
                break;
            case Op::Reset:
                EXPECT_EQ(VekReSetEvent(handle_), TRUE);
                break;
            case Op::Wait: {
                const auto start = steady_clock::now();
                const DWORD result = mutex_ ? VekWaitForSingleMutexObject(handle_, step.timeoutMs)
                                            : VekWaitForSingleEventObject(handle_, step.timeoutMs);
                const long long took = elapsedMs(start);
                EXPECT_EQ(result, step.expected);
                if (step.expected == WAIT_TIMEOUT) {
                    EXPECT_GE(took, static_cast<long long>(step.timeoutMs) * 9 / 10);
                }
                EXPECT_LT(took, 1500 + (step.timeoutMs == INFINITE ? 0 : static_cast<long long>(step.timeoutMs)));
                break;
            }
        }
    }

    void close() {
        BOOL closed;
        if (wide_) {
            closed = mutex_ ? VekCloseMutexW(handle_, wideName_.c_str()) : VekCloseEventW(handle_, wideName_.c_str());
        } else {
            const char* name = name_.empty() ? nullptr : name_.c_str();
            closed = mutex_ ? VekCloseMutexA(handle_, name) : VekCloseEventA(handle_, name);
        }
        // Cleared before the result is checked, so TearDown never closes the same handle a second
        // time.
        handle_ = nullptr;
        EXPECT_EQ(closed, TRUE);
        if (!name_.empty()) {
            // Closing with the name removed it from the system.
            errno = 0;
            // Opening without O_CREAT must fail with ENOENT once the name has been removed.
            EXPECT_EQ(sem_open(name_.c_str(), 0), SEM_FAILED);
            EXPECT_EQ(errno, ENOENT);
        }
    }

    HANDLE handle_ = nullptr;
    bool mutex_ = false;
    bool wide_ = false;
    std::string name_;
    std::wstring wideName_;
};

TEST_P(Counting, FollowsTheScript) {
    const auto& [c, flavour] = GetParam();
    create(c, flavour);
    for (size_t i = 0; i < c.steps.size(); ++i) run(c.steps[i], i);
    close();
}

std::string countingCaseName(const testing::TestParamInfo<Counting::ParamType>& info) {
    // Joins case and flavour, e.g. "EventStartsSet_NamedWide".
    return std::string(std::get<0>(info.param).name) + "_" + kFlavourNames[static_cast<int>(std::get<1>(info.param))];
}

// Eight scripts times four flavours give 32 test instances.
INSTANTIATE_TEST_SUITE_P(EventsAndMutexes, Counting,
                         testing::Combine(testing::ValuesIn(kCountingCases),
                                          testing::Values(Flavour::UnnamedNarrow, Flavour::UnnamedWide,
                                                          Flavour::NamedNarrow, Flavour::NamedWide)),
                         countingCaseName);

TEST(NamedEvent, SecondCreateKeepsTheFirstCount) {
    const std::string name = uniqueSemaphoreName("twice");
    HANDLE first = VekCreateEventA(nullptr, FALSE, 2, name.c_str());
    // Creating an existing name opens it: the second call's initial count 0 is ignored and the
    // first call's 2 remains, so two zero-timeout waits succeed and the third times out.
    HANDLE second = VekCreateEventA(nullptr, FALSE, 0, name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VekWaitForSingleEventObject(second, 0), 0u);
    EXPECT_EQ(VekWaitForSingleEventObject(second, 0), 0u);
    EXPECT_EQ(VekWaitForSingleEventObject(second, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // The second handle closes without the name so the name survives until the first handle's
    // close removes it.
    EXPECT_EQ(VekCloseEventA(second, nullptr), TRUE);
    EXPECT_EQ(VekCloseEventA(first, name.c_str()), TRUE);
}

TEST(NamedEvent, SetInAForkedChildIsSeenByTheParent) {
    const std::string name = uniqueSemaphoreName("fork");
    HANDLE event = VekCreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    const ProcessResult child = runInChild(
        [&] {
            // The child reaches the parent's event by creating the same name; exit codes 1 and 2
            // tell a failed open from a failed set.
            HANDLE opened = VekCreateEventA(nullptr, FALSE, FALSE, name.c_str());
            if (!opened) return 1;
            const BOOL set = VekSetEvent(opened);
            VekCloseEventA(opened, nullptr);
            return set ? 0 : 2;
        },
        seconds(10));
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    // Succeeds only if the child's set reached the object the parent holds.
    EXPECT_EQ(VekWaitForSingleEventObject(event, 2000), 0u);
    EXPECT_EQ(VekCloseEventA(event, name.c_str()), TRUE);
}

TEST(NamedEvent, OnlyTheOwnerMayOpenIt) {
    const std::string name = uniqueSemaphoreName("mode");
    HANDLE event = VekCreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(event, nullptr);
    struct stat st;
    // The backing file is looked up under /dev/shm as "sem." plus the name without its leading
    // slash; its mode must grant nothing to group or others.
    ASSERT_EQ(stat(("/dev/shm/sem." + name.substr(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(VekCloseMutexA(event, name.c_str()), TRUE);
}

// The close decides from what was created, not from the name the caller passes.
TEST(CloseMismatch, UnnamedClosedWithANameLeavesThatNameAlone) {
    const std::string name = uniqueSemaphoreName("bystander");
    HANDLE bystander = VekCreateEventA(nullptr, FALSE, 1, name.c_str());
    HANDLE unnamed = VekCreateEventA(nullptr, FALSE, 0, nullptr);
    ASSERT_NE(bystander, nullptr);
    ASSERT_NE(unnamed, nullptr);
    // Closing the unnamed event with another object's name returns TRUE but must not unlink that
    // name, so the bystander can still be opened.
    EXPECT_EQ(VekCloseEventA(unnamed, name.c_str()), TRUE);
    sem_t* reopened = sem_open(name.c_str(), 0);
    EXPECT_NE(reopened, SEM_FAILED);
    if (reopened != SEM_FAILED) sem_close(reopened);
    EXPECT_EQ(VekCloseEventA(bystander, name.c_str()), TRUE);
}

TEST(CloseMismatch, NamedClosedWithoutANameKeepsItsName) {
    const std::string name = uniqueSemaphoreName("keep");
    HANDLE named = VekCreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(VekCloseMutexA(named, nullptr), TRUE);
    // Still there for other processes; a later create sees its count.
    HANDLE again = VekCreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VekWaitForSingleMutexObject(again, 0), 0u);
    EXPECT_EQ(VekCloseMutexA(again, name.c_str()), TRUE);
}

TEST(CloseMismatch, SecondCloseOfAnUnnamedEventIsRefused) {
    HANDLE event = VekCreateEventA(nullptr, FALSE, 0, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(VekCloseEventA(event, nullptr), TRUE);
    // A handle already closed is refused, not closed twice.
    EXPECT_EQ(VekCloseEventA(event, nullptr), FALSE);
}

TEST(WideNames, UnconvertibleNameCreatesNothing) {
    // A name that cannot be converted to the narrow form makes both creates return nullptr.
    const wchar_t bad[] = {L'/', static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(VekCreateEventW(nullptr, FALSE, 0, bad), nullptr);
    EXPECT_EQ(VekCreateMutexW(nullptr, TRUE, bad), nullptr);
}

TEST(WideNames, UnconvertibleNameAtCloseKeepsTheName) {
    const std::string name = uniqueSemaphoreName("widebad");
    HANDLE event = VekCreateEventA(nullptr, FALSE, 0, name.c_str());
    ASSERT_NE(event, nullptr);
    const wchar_t bad[] = {L'/', static_cast<wchar_t>(0xD800), L'\0'};
    // The close fails on the bad name and leaves the name in place, so the test removes it itself
    // with sem_unlink.
    EXPECT_EQ(VekCloseEventW(event, bad), FALSE);
    EXPECT_EQ(sem_unlink(name.c_str()), 0) << "the name should still exist";
}

TEST(NullHandles, AreHarmless) {
    // NULL handles make the set, release and close calls return FALSE, and the waits return 0 at
    // once.
    EXPECT_EQ(VekSetEvent(nullptr), FALSE);
    EXPECT_EQ(VekReSetEvent(nullptr), FALSE);
    EXPECT_EQ(VekReleaseMutex(nullptr), FALSE);
    EXPECT_EQ(VekWaitForSingleEventObject(nullptr, INFINITE), 0u);
    EXPECT_EQ(VekWaitForSingleMutexObject(nullptr, 10), 0u);
    EXPECT_EQ(VekCloseEventA(nullptr, "/x"), FALSE);
    EXPECT_EQ(VekCloseEventW(nullptr, L"/x"), FALSE);
    EXPECT_EQ(VekCloseMutexA(nullptr, nullptr), FALSE);
    EXPECT_EQ(VekCloseMutexW(nullptr, nullptr), FALSE);
}

TEST(CrossThread, SetFromAnotherThreadEndsAnInfiniteWait) {
    HANDLE event = VekCreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return VekWaitForSingleEventObject(event, INFINITE); });
    // The 100 ms timeout shows the infinite wait is still blocked before the set.
    EXPECT_EQ(waiter.wait_for(milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(VekSetEvent(event), TRUE);
    ASSERT_EQ(waiter.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0u);
    EXPECT_EQ(VekCloseEventA(event, nullptr), TRUE);
}

// A signal handled by the waiting thread must neither end the wait early nor turn
// into an error: an infinite wait goes on until the set, a timed one until its deadline.
class SignalDuringWait : public testing::TestWithParam<DWORD> {};

TEST_P(SignalDuringWait, KeepsWaiting) {
    const DWORD timeout = GetParam();
    SignalCounter signals;
    HANDLE event = VekCreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<bool> done{false};
    DWORD result = 12345;
    long long took = 0;
    std::thread waiter([&] {
        const auto start = steady_clock::now();
        result = VekWaitForSingleEventObject(event, timeout);
        took = elapsedMs(start);
        done = true;
    });
    // Signals are sent to the waiting thread while it blocks; for the infinite case, done is read
    // before the set so an early return is caught.
    const int delivered = SignalCounter::deliver(waiter.native_handle(), 5, done);
    const bool endedEarly = timeout == INFINITE && done.load();
    if (timeout == INFINITE) VekSetEvent(event);
    const bool ended = waitFor([&] { return done.load(); }, seconds(5));
    // A second set so join() cannot block forever if the wait did not end within 5 s.
    if (!ended) VekSetEvent(event);  // never leave the thread blocked
    waiter.join();
    EXPECT_GE(delivered, 1);
    EXPECT_FALSE(endedEarly) << "result " << result;
    EXPECT_TRUE(ended);
    if (timeout == INFINITE) {
        EXPECT_EQ(result, 0u);
    } else {
        EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
        // The timed case (600 ms) must time out and last at least 540 ms despite the signals.
        EXPECT_GE(took, static_cast<long long>(timeout) * 9 / 10);
    }
    EXPECT_EQ(VekCloseEventA(event, nullptr), TRUE);
}

std::string waitName(const testing::TestParamInfo<DWORD>& info) {
    // Gives names such as "Infinite" and "Timed600ms".
    return info.param == INFINITE ? "Infinite" : "Timed" + std::to_string(info.param) + "ms";
}

// One infinite wait and one timed 600 ms wait.
INSTANTIATE_TEST_SUITE_P(EventWait, SignalDuringWait, testing::Values(static_cast<DWORD>(INFINITE), 600), waitName);

TEST(CriticalSection, KeepsIncrementsApart) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    constexpr int kPerThread = 200000;
    auto work = [&] {
        for (int i = 0; i < kPerThread; ++i) {
            EnterCriticalSection(&section);
            // A read-modify-write that loses updates unless the section excludes.
            const long seen = counter;
            counter = seen + 1;
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    DeleteCriticalSection(&section);
    // Three threads of 200000 increments each must total exactly 600000.
    EXPECT_EQ(counter, 3L * kPerThread);
}

TEST(Win32Names, SynchronisationNamesDoNothing) {
    // These entry points create nothing and report failure, and the infinite wait returns 0 at
    // once, within 1 s.
    EXPECT_EQ(CreateEventA(TRUE, TRUE, "x"), nullptr);
    EXPECT_EQ(CreateEventW(TRUE, TRUE, L"x"), nullptr);
    EXPECT_EQ(SetEvent(reinterpret_cast<HANDLE>(1)), FALSE);
    const auto start = steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(1), INFINITE), 0u);
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, "x"), nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, L"x"), nullptr);
}

}  // namespace
