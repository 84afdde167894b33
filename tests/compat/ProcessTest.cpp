/*
 * Tests the process, clock and stub Win32 entry points of the VEK interface, plus
 * getCmdLineString, which runs a shell command and returns the last line of its standard output.
 * Calls that could hang, exit, kill or change process-wide state (time zone, process group, PID
 * namespace) run through runInChild. Its ProcessResult reports whether the child exited, its exit
 * code, the signal, and whether the given deadline stopped it. Children report which check failed
 * through distinct exit codes. The getCmdLineString tests also require that a fixed scratch path
 * under /tmp is not left behind when it was absent beforehand.
 */
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace vektest;
using namespace std::chrono;

namespace {

// Each case sets errno and reads it back through both accessors. GetLastError gives it as a DWORD,
// so -1 comes back with every bit set, while WSAGetLastError gives the int unchanged.
TEST(ErrorNumber, IsTheThreadsErrno) {
    const struct {
        int value;
        DWORD last;
    } cases[] = {{0, 0}, {2, 2}, {80, 80}, {-1, ~DWORD(0)}};
    for (const auto& c : cases) {
        errno = c.value;
        EXPECT_EQ(GetLastError(), c.last) << c.value;
        // errno is set again so the second read does not depend on the first call leaving it
        // alone.
        errno = c.value;
        EXPECT_EQ(WSAGetLastError(), c.value);
    }
    // With nothing set up, WSACleanup is still expected to report success.
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(ErrorNumber, BelongsToTheCallingThread) {
    errno = 80;
    // The worker thread writes only its own errno, so the caller's 80 must survive the join.
    std::thread([] { errno = 2; }).join();
    EXPECT_EQ(GetLastError(), 80u);
}

// The tick count must equal seconds since the epoch times 1000, bracketed by time() taken before
// and after. Any epoch second count above 4,294,967 gives a product above 2^32, so the last check
// passes only because DWORD holds more than 32 bits here.
TEST(Clock, TickCountIsWholeSecondsOfTheEpoch) {
    const DWORD before = static_cast<DWORD>(time(nullptr));
    const DWORD ticks = GetTickCount();
    const DWORD after = static_cast<DWORD>(time(nullptr));
    EXPECT_EQ(ticks % 1000, 0u);
    EXPECT_GE(ticks, before * 1000);
    EXPECT_LE(ticks, after * 1000);
    EXPECT_GT(ticks, 0xFFFFFFFFul) << "a millisecond count past 32 bits";
}

// SignalCounter::deliver keeps signalling the sleeping thread until done is set and returns how
// many signals arrived. An interrupted Sleep(400) must still last at least 390 ms in total and end
// well within 3000 ms.
TEST(Clock, SleepWaitsTheWholeTimeThroughSignals) {
    SignalCounter signals;
    long long took = 0;
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        const auto start = steady_clock::now();
        Sleep(400);
        took = elapsedMs(start);
        done = true;
    });
    const int delivered = SignalCounter::deliver(sleeper.native_handle(), 5, done);
    sleeper.join();
    EXPECT_GE(delivered, 1);
    EXPECT_GE(took, 390);
    EXPECT_LT(took, 3000);
}

TEST(Clock, SleepKeepsTheErrorNumber) {
    // errno set before the call must read back unchanged after it.
    errno = 80;
    Sleep(1);
    EXPECT_EQ(GetLastError(), 80u);
}

TEST(Clock, LongSleepDoesNotWrapAround) {
    // 4294968 ms x 1000 overflows 32 bits to well under a millisecond.
    const ProcessResult child = runInChild(
        [] {
            Sleep(4294968);
            return 0;
        },
        milliseconds(300));
    // The deadline stops the child at 300 ms, so timedOut shows that Sleep was still waiting
    // rather than returning after the wrapped, sub-millisecond delay.
    EXPECT_TRUE(child.timedOut);
}

// Runs in a child with a fixed zone eight hours east of UTC, so local time and UTC differ.
TEST(Clock, SystemTimeIsLocalTime) {
    const ProcessResult child = runInChild([] {
        setenv("TZ", "XYZ-8", 1);
        tzset();
        for (int attempt = 0; attempt < 5; ++attempt) {
            SYSTEMTIME st;
            // Sentinels in the two fields GetSystemTime is expected to leave untouched: day of
            // week and milliseconds.
            st.wDayOfWeek = 77;
            st.wMilliseconds = 999;
            const time_t before = time(nullptr);
            GetSystemTime(&st);
            // Without this retry, a second boundary between the two time() calls could make a
            // correct answer look wrong.
            if (time(nullptr) != before) continue;  // a second boundary passed: ask again
            // Under TZ "XYZ-8" local time is UTC plus 8 hours, so gmtime_r on the shifted count
            // yields the expected local fields without consulting the zone.
            const time_t shifted = before + 8 * 3600;
            struct tm expected;
            gmtime_r(&shifted, &expected);
            const bool same = st.wYear == expected.tm_year + 1900 && st.wMonth == expected.tm_mon + 1 &&
                              st.wDay == expected.tm_mday && st.wHour == expected.tm_hour &&
                              st.wMinute == expected.tm_min && st.wSecond == expected.tm_sec;
            if (!same) return 1;
            // Exit code 1 means a date or time field differed from local time, and 2 means a
            // sentinel field was overwritten.
            return st.wDayOfWeek == 77 && st.wMilliseconds == 999 ? 0 : 2;
        }
        // Exit code 3 means all five attempts straddled a second boundary.
        return 3;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
}

TEST(Win32Names, ProcessNamesReturnFixedValues) {
    SYSTEMTIME st;
    memset(&st, 0x5A, sizeof st);
    GetLocalTime(&st);
    // GetLocalTime must write nothing: every byte of the 0x5A fill must survive. The later calls
    // return fixed zero, FALSE or null results and leave every out-parameter as the caller set it.
    for (size_t i = 0; i < sizeof st; ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(&st)[i], 0x5A);
    EXPECT_EQ(GetCurrentProcessId(), 0u);
    EXPECT_EQ(GetCurrentThreadId(), 0u);
    OutputDebugStringA("x");
    OutputDebugStringW(L"x");
    EXPECT_EQ(GetVersionExA(nullptr), FALSE);
    EXPECT_EQ(GetVersionExW(nullptr), FALSE);
    EXPECT_EQ(GetParent(reinterpret_cast<HWND>(1)), nullptr);
    EXPECT_EQ(SendMessageA(nullptr, 1, 2, 3), 0);
    EXPECT_EQ(SendMessageW(nullptr, 1, 2, 3), 0);
    EXPECT_EQ(CoInitialize(nullptr), 0);
    char descriptor[64] = {};
    EXPECT_EQ(InitializeSecurityDescriptor(descriptor, 1), FALSE);
    EXPECT_EQ(SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE), FALSE);
    BOOL present = 9, defaulted = 9;
    PACL acl = reinterpret_cast<PACL>(descriptor);
    EXPECT_EQ(GetSecurityDescriptorSacl(descriptor, &present, &acl, &defaulted), FALSE);
    EXPECT_EQ(present, 9);
    EXPECT_EQ(acl, reinterpret_cast<PACL>(descriptor));
    EXPECT_EQ(SetSecurityDescriptorSacl(descriptor, TRUE, nullptr, FALSE), FALSE);
    PSECURITY_DESCRIPTOR out = nullptr;
    ULONG outSize = 5;
    EXPECT_EQ(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", 1, &out, &outSize), FALSE);
    EXPECT_EQ(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", 1, &out, &outSize), FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 5u);
    char name[8] = "keep";
    wchar_t wname[8] = L"keep";
    EXPECT_EQ(CertNameToStrA(1, nullptr, 2, name, sizeof name), 0u);
    EXPECT_EQ(CertNameToStrW(1, nullptr, 2, wname, 8), 0u);
    EXPECT_STREQ(name, "keep");
    EXPECT_STREQ(wname, L"keep");
    DWORD encoded = 3;
    EXPECT_EQ(CertStrToNameA(1, "CN=a", 2, nullptr, nullptr, &encoded, nullptr), FALSE);
    EXPECT_EQ(CertStrToNameW(1, L"CN=a", 2, nullptr, nullptr, &encoded, nullptr), FALSE);
    EXPECT_EQ(encoded, 3u);
}

TEST(VekExitProcess, EndsWithTheCodeAndRunsExitHandlers) {
    TempDir dir;
    // atexit takes a plain function pointer, so the handler lambda cannot capture anything. The
    // path therefore lives in a static that the lambda can reach.
    static std::string marker;
    marker = dir.file("exit-handler-ran");
    const ProcessResult child = runInChild([] {
        atexit([] { writeFile(marker, "yes"); });
        VekExitProcess(7);
        return 0;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 7);
    // The marker exists only if exit handlers ran before the child ended with code 7.
    EXPECT_EQ(readFile(marker), "yes");
}

// Waits up to `timeout` for `pid` to end; its wait status, or -1 when it did not.
int reapWithin(pid_t pid, milliseconds timeout) {
    int status = -1;
    // Polling with WNOHANG means a child that never ends cannot block the test.
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        // On timeout the child is killed and then reaped with a blocking wait, so no zombie is
        // left behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return status;
}

TEST(VekTerminateProcess, KillsAProcess) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child does nothing but pause, so only a signal can end it.
        for (;;) pause();
    }
    int target = pid;
    // VekTerminateProcess takes a pointer to the process id, and the child must then die by
    // SIGKILL.
    EXPECT_EQ(VekTerminateProcess(&target, 0), TRUE);
    const int status = reapWithin(pid, seconds(5));
    ASSERT_NE(status, -1) << "the child is still alive";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // Gone now: there is nothing left to signal.
    EXPECT_EQ(VekTerminateProcess(&target, 0), FALSE);
    // A null pointer is refused as well.
    EXPECT_EQ(VekTerminateProcess(nullptr, 0), FALSE);
}

// 0 and -1 would signal a whole process group or every process. The refusal runs in a
// throw-away child with its own process group inside a fresh PID namespace, so even a
// broken refusal can hit nothing outside it.
TEST(VekTerminateProcess, RefusesGroupAndBroadcastIds) {
    constexpr int kNoNamespace = 77;
    const ProcessResult child = runInChild(
        [] {
            // A new process group for this child means a group-wide signal lands only on its own
            // group.
            setpgid(0, 0);
            // unshare(CLONE_NEWPID) places only processes forked afterwards in the new namespace,
            // which is why the calls run in the inner child. Exit code 77 means the namespace
            // could not be made.
            if (unshare(CLONE_NEWPID) != 0) return kNoNamespace;
            const ProcessResult inner = runInChild(
                [] {
                    int group = 0;
                    int everyone = -1;
                    // Any id below -1 would name the process group of its absolute value for kill.
                    int below = -12345;
                    const bool refused = !VekTerminateProcess(&group, 0) && !VekTerminateProcess(&everyone, 0) &&
                                         !VekTerminateProcess(&below, 0);
                    return refused ? 0 : 1;
                },
                seconds(10));
            // 98 marks an inner child that did not exit normally, for example one stopped by its
            // deadline.
            return inner.exited ? inner.exitCode : 98;
        },
        seconds(20));
    if (child.exited && child.exitCode == kNoNamespace) GTEST_SKIP() << "no PID namespace (needs root)";
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.exitCode, 0);
}

// getCmdLineString must not leave a file at this path when none existed before the call.
const char* const kScratchFile = "/tmp/cmd_result.txt";

// maxlen is passed as the buffer size. expected is the buffer's content up to its first NUL.
struct CommandCase {
    const char* label;
    std::string command;
    int maxlen;
    std::string expected;
};

// Lets GoogleTest print a parameter by its label instead of its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.label; }

class CommandOutput : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandOutput, KeepsTheLastLine) {
    const CommandCase& c = GetParam();
    // A buffer of 1 + maxlen + 16 '#' bytes. For "Truncated", maxlen 4 leaves room for "abc" plus
    // the terminator, and nothing may change beyond that.
    std::string result(1 + std::max(c.maxlen, 0) + 16, '#');
    const bool scratchBefore = fileExists(kScratchFile);
    EXPECT_EQ(getCmdLineString(c.command.c_str(), result.data(), c.maxlen), 0);
    // Cut at the first NUL, or keep the whole buffer when the call wrote none, so an untouched
    // buffer compares as all '#'.
    result.resize(result.find('\0') == std::string::npos ? result.size() : result.find('\0'));
    EXPECT_EQ(result, c.expected);
    if (!scratchBefore) {
        EXPECT_FALSE(fileExists(kScratchFile));
    }
}

// 81 '#' bytes, the untouched buffer for a maxlen of 64.
const std::string kUnchanged(1 + 64 + 16, '#');

// MaxlenOne leaves room only for the terminator, giving "". ZeroMaxlen must leave all 17 '#'
// bytes. In LongLineIsOneLine, seq 3000 makes printf emit 3000 'x' on one line, and maxlen 2001
// keeps 2000 of them.
INSTANTIATE_TEST_SUITE_P(getCmdLineString, CommandOutput,
                         testing::Values(CommandCase{"ThreeLines", "printf 'one\\ntwo\\nthree\\n'", 64, "three"},
                                         CommandCase{"MaxlenOne", "printf 'one\\ntwo\\nthree\\n'", 1, ""},
                                         CommandCase{"Truncated", "echo abcdef", 4, "abc"},
                                         CommandCase{"NoFinalNewline", "printf 'a\\nlast'", 64, "last"},
                                         CommandCase{"EmptyLastLine", "printf 'a\\n\\n'", 64, ""},
                                         CommandCase{"StandardErrorIsNotOutput", "echo out; echo err >&2", 64, "out"},
                                         CommandCase{"NoOutputLeavesResult", "true", 64, kUnchanged},
                                         CommandCase{"ZeroMaxlenWritesNothing", "echo x", 0, std::string(1 + 16, '#')},
                                         CommandCase{"LongLineIsOneLine", "printf 'x%.0s' $(seq 3000); echo", 2001,
                                                     std::string(2000, 'x')}),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.label); });

TEST(CommandOutputConcurrency, EachCallerGetsItsOwnLastLine) {
    const bool scratchBefore = fileExists(kScratchFile);
    auto run = [](const char* tag) {
        // Five lines printed 20 ms apart keep the two calls running at the same time.
        const std::string command = std::string("for i in 1 2 3 4 5; do echo ") + tag + "$i; sleep 0.02; done";
        char result[32] = {};
        const int rc = getCmdLineString(command.c_str(), result, sizeof result);
        // A nonzero result becomes "failed", so it cannot pass for a line.
        return rc == 0 ? std::string(result) : std::string("failed");
    };
    std::string first, second;
    std::thread a([&] { first = run("alpha"); });
    std::thread b([&] { second = run("beta"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "alpha5");
    EXPECT_EQ(second, "beta5");
    if (!scratchBefore) {
        EXPECT_FALSE(fileExists(kScratchFile));
    }
}

TEST(CommandOutputBackground, ABackgroundJobHoldingTheOutputDoesNotHoldTheCall) {
    // The job keeps the command's standard output open long after the shell ends.
    const ProcessResult child = runInChild(
        [] {
            char result[16] = {};
            // The job's standard error goes to /dev/null, so "done" is the only output line.
            const int rc = getCmdLineString("sleep 30 2>/dev/null & echo done", result, sizeof result);
            return rc == 0 && std::string(result) == "done" ? 0 : 1;
        },
        seconds(5));
    // The 5 s deadline is far below the job's 30 s sleep, so the call must return once the shell
    // itself ends.
    EXPECT_FALSE(child.timedOut);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
}

TEST(CommandOutputErrors, NullCommandIsRefused) {
    char result[8] = "keep";
    // A null command gives -1 and leaves the buffer untouched.
    EXPECT_EQ(getCmdLineString(nullptr, result, sizeof result), -1);
    EXPECT_STREQ(result, "keep");
}

}  // namespace
