// How long the loop waits before it asks an update URL again: the period, doubled after
// each update that fetched a package and installed nothing, up to a day; the period again
// after an installed update or for another URL. Then the same through passes against a
// service whose package never ends until it is mended.
#include "UpdateBackOff.h"
#include "UpdateBench.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using updatetest::UpdateBench;

constexpr char kUrlA[] = "http://a.example/update";
constexpr char kUrlB[] = "http://b.example/update";

enum class Event { kNone, kFailed, kSucceeded };

struct BackOffStep {
    const char* what;
    Event event;
    const char* url;  // of the event, and the URL whose wait is read after it
    int cycleTime;    // the policy's period when the wait is read
    long long waitSeconds;
};

const BackOffStep kBackOffSteps[] = {
    {"a fresh URL waits its period", Event::kNone, kUrlA, 5, 5},
    {"one failure doubles it", Event::kFailed, kUrlA, 5, 10},
    {"a second doubles it again", Event::kFailed, kUrlA, 5, 20},
    {"the doubling follows a changed period", Event::kNone, kUrlA, 60, 240},
    {"another URL waits only its period", Event::kNone, kUrlB, 5, 5},
    {"a success brings the period back", Event::kSucceeded, kUrlA, 5, 5},
    {"failures count afresh after it", Event::kFailed, kUrlA, 5, 10},
    {"a failure of another URL starts its own count", Event::kFailed, kUrlB, 5, 10},
    {"and the first URL is back to its period", Event::kNone, kUrlA, 5, 5},
};

TEST(BackOff, FailFailSuccessAndANewUrl) {
    UpdateBackOff backOff;
    for (const BackOffStep& step : kBackOffSteps) {
        SCOPED_TRACE(step.what);
        if (step.event == Event::kFailed) backOff.Failed(step.url);
        if (step.event == Event::kSucceeded) backOff.Succeeded();
        EXPECT_EQ(backOff.WaitSeconds(step.url, step.cycleTime), step.waitSeconds);
    }
}

struct CapCase {
    const char* name;
    int cycleTime;
    int failures;
    long long waitSeconds;
};

const CapCase kCapCases[] = {
    {"FourteenFailuresOfFiveSecondsStayBelowADay", 5, 14, 81920},
    {"FifteenReachADay", 5, 15, UpdateBackOff::kLongestWaitSeconds},
    {"ManyFailuresStayAtADay", 5, 100000, UpdateBackOff::kLongestWaitSeconds},
    {"APeriodOverADayIsNeverShortened", 200000, 3, 200000},
    {"AYearLongPeriodDoesNotOverflow", 31536000, 40, 31536000},
};

class BackOffCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(BackOffCap, TheWaitStopsGrowingAtADay) {
    UpdateBackOff backOff;
    for (int i = 0; i < GetParam().failures; ++i) backOff.Failed(kUrlA);
    EXPECT_EQ(backOff.WaitSeconds(kUrlA, GetParam().cycleTime), GetParam().waitSeconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackOffCap, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });

// A package answered with chunks that never end.
vektest::ResponseScript endlessChunks() {
    const std::string block(64 * 1024, 'e');
    vektest::ResponseScript script;
    script.segments.push_back({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"});
    script.segments.push_back({"10000\r\n" + block + "\r\n", std::chrono::milliseconds(0), size_t(1) << 20});
    return script;
}

struct PassStep {
    const char* what;
    std::function<void(UpdateBench&)> change;  // what the service or the policy does from now on
    int passes;
    std::vector<int> querying;  // the passes (1-based, counted in this step) that query
    std::string lastLine;
};

std::vector<PassStep> passSteps() {
    const auto endless = [](UpdateBench& b) {
        b.serveRaw(std::string("/update/") + UpdateBench::kPackageName, endlessChunks());
    };
    return {
        {"fails at the first pass", endless, 1, {1}, "update failed , next try in [10s]"},
        {"fails again two passes later", nullptr, 2, {2}, "update failed , next try in [20s]"},
        {"answered \"no update\" four passes later",
         [](UpdateBench& b) { b.serveReply("{\"packageName\":\"x.deb\",\"md5\":\"\",\"isUpgrade\":\"false\"}"); },
         4,
         {4},
         "do not need to update"},
        {"mended, installs after the same wait",
         [](UpdateBench& b) { b.serveGoodUpdate(); },
         4,
         {4},
         "End to update ... "},
        {"back to every pass", nullptr, 2, {1, 2}, "End to update ... "},
        {"fails again at the next pass", endless, 1, {1}, "update failed , next try in [10s]"},
        {"a new URL is asked at the next pass",
         [](UpdateBench& b) {
             // The same service under another name.
             std::string url = b.downUrl();
             url.replace(url.find("127.0.0.1"), 9, "localhost");
             b.writePolicyText("{\"downurl\":\"" + url + "\",\"cycletime\":5}\n");
         },
         1,
         {1},
         "update failed , next try in [10s]"},
    };
}

TEST(BackOff, PassesAgainstAServiceThatIsBrokenThenMended) {
    // Each endless download stops at 1 MiB.
    const vektest::ScopedSetting limit("VEK_UPDATE_MAX_MIB", "1");
    UpdateBench bench;
    bench.serveGoodUpdate();
    bench.writePolicy(5);
    for (const PassStep& step : passSteps()) {
        SCOPED_TRACE(step.what);
        if (step.change) step.change(bench);
        std::vector<int> querying;
        for (int pass = 1; pass <= step.passes; ++pass) {
            const int before = bench.queries();
            bench.runPasses(1);
            if (bench.queries() > before) querying.push_back(pass);
        }
        EXPECT_EQ(querying, step.querying);
        ASSERT_FALSE(bench.lines().empty());
        EXPECT_EQ(bench.lines().back(), step.lastLine) << testing::PrintToString(bench.lines());
    }
    EXPECT_TRUE(bench.updateDirEntries() == std::vector<std::string>{"dpkg.log"});
}

}  // namespace
