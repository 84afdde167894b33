// When passes query the update service: the policy period counted in 5-second passes,
// the count restarted by every query and once a year, and the periodic check line.
#include "UpdateBench.h"

#include <gtest/gtest.h>

namespace {

using updatetest::UpdateBench;

// The passes (1-based) whose query was made, over `passes` passes.
std::vector<int> queryingPasses(UpdateBench& bench, int passes) {
    // Each pass runs on its own, so any rise in the query count belongs to the pass that just ran.
    std::vector<int> querying;
    for (int pass = 1; pass <= passes; ++pass) {
        const int before = bench.queries();
        bench.runPasses(1);
        if (bench.queries() > before) querying.push_back(pass);
    }
    return querying;
}

// Holds a policy cycletime in seconds, the number of passes to run, and the pass numbers expected
// to query.
struct CycleCase {
    const char* name;
    int cycleTime;
    int passes;
    std::vector<int> querying;
};

// With 5-second passes, 60 s is 12 passes, so queries fall at 12, 24 and 36 out of 40. Seven
// seconds rounds up to two passes, giving 2, 4 and 6, and zero or negative never queries.
const CycleCase kCycleCases[] = {
    {"SixtySecondsEveryTwelvePasses", 60, 40, {12, 24, 36}},
    {"FiveSecondsEveryPass", 5, 3, {1, 2, 3}},
    {"SevenSecondsRoundsUpToTwoPasses", 7, 6, {2, 4, 6}},
    {"ZeroNever", 0, 40, {}},
    {"NegativeNever", -5, 40, {}},
};

class PassCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(PassCycle, QueriesOncePerPeriodAndEveryQueryRestartsTheCount) {
    UpdateBench bench;
    bench.serveReply("{}");
    bench.writePolicy(GetParam().cycleTime);
    EXPECT_EQ(queryingPasses(bench, GetParam().passes), GetParam().querying);
    // Every pass sleeps once, whether it queried or not.
    EXPECT_EQ(bench.sleeps(), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassCycle, ::testing::ValuesIn(kCycleCases),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

TEST(PassTiming, CheckLineEveryThreeMinutesWithoutPolicy) {
    UpdateBench bench;
    // 35 passes are 175 s, just short of the line, and the 36th reaches 36 × 5 = 180.
    bench.runPasses(35);
    EXPECT_TRUE(bench.lines().empty());
    bench.runPasses(1);
    EXPECT_EQ(bench.lines(), std::vector<std::string>{"[dolvclienthost loop check ...][180]"});
    // The count does not restart at the line: 36 more passes make 72 passes, which is 360 s.
    bench.runPasses(35);
    EXPECT_EQ(bench.lines().size(), 1u);
    bench.runPasses(1);
    EXPECT_EQ(bench.lines().back(), "[dolvclienthost loop check ...][360]");
}

TEST(PassTiming, CountRestartsAfterAYear) {
    UpdateBench bench;
    // One more pass makes 6307200 × 5 = 31536000 s, which logs the line, and the pass after that
    // starts the count again at 1.
    bench.pass().SetCount(6307199);
    bench.runPasses(1);
    EXPECT_EQ(bench.pass().Count(), 6307200);
    EXPECT_EQ(bench.lines(), std::vector<std::string>{"[dolvclienthost loop check ...][31536000]"});
    bench.runPasses(1);
    EXPECT_EQ(bench.pass().Count(), 1);
}

TEST(PassTiming, PolicyWrittenLateQueriesAtTheNextPass) {
    UpdateBench bench;
    bench.serveReply("{}");
    // The 30 passes without a policy already exceed the 12-pass period, so the first pass after
    // the write queries. That query restarts the count, so none of the next 11 passes query.
    bench.runPasses(30);
    bench.writePolicy(60);
    EXPECT_EQ(queryingPasses(bench, 12), (std::vector<int>{1}));
}

}  // namespace
