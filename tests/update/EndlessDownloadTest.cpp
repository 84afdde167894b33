// Passes in a process of their own against an update service whose package never ends,
// chunked or without a length, with a 2 MiB package limit: over 16 passes (80 seconds of
// the daemon's time, period 5 s) the package is fetched only at the passes the back-off
// allows, each failure is logged, and the process writes little more than the limit
// times those downloads in all (read from /proc/PID/io), with small peak memory.
#include "BackgroundProgram.h"
#include "UpdateBench.h"

#include <gtest/gtest.h>

namespace {

using updatetest::UpdateBench;

constexpr long long kLimitBytes = 2 << 20;
constexpr int kPasses = 16;
constexpr long kPeakLimitKiB = 64 * 1024;
// Passes 1, 3, 7 and 15: after each failure the wait doubles from 10 seconds.
const std::vector<std::string> kNextTries = {"10", "20", "40", "80"};

struct EndlessCase {
    const char* name;
    std::string head;   // status line and headers, through the empty line
    std::string block;  // repeated without end
};

std::vector<EndlessCase> endlessCases() {
    const std::string data(64 * 1024, 'e');
    return {
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10000\r\n" + data + "\r\n"},
        {"Unsized", "HTTP/1.1 200 OK\r\n\r\n", data},
    };
}

void PrintTo(const EndlessCase& c, std::ostream* out) { *out << c.name; }

int linesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    int count = 0;
    for (const std::string& line : lines) count += line.rfind(start, 0) == 0;
    return count;
}

class EndlessPackage : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessPackage, IsFetchedOnlyAsTheBackOffAllowsAndWritesLittle) {
    UpdateBench bench;
    bench.serveGoodUpdate();
    vektest::ResponseScript script;
    script.segments = {{GetParam().head}, {GetParam().block, std::chrono::milliseconds(0), size_t(1) << 20}};
    bench.serveRaw(std::string("/update/") + UpdateBench::kPackageName, script);
    bench.writePolicy(5);

    std::vector<std::string> environment = bench.environment();
    environment.push_back("VEK_UPDATE_MAX_MIB=" + std::to_string(kLimitBytes >> 20));
    vektest::BackgroundProgram passes({vektest::builtFile("update_pass"), "60000", std::to_string(kPasses)},
                                      environment);
    ASSERT_TRUE(passes.started());
    std::vector<std::string> lines;
    std::string line;
    while (passes.readLine(line, std::chrono::seconds(90)) && line != "pass done") lines.push_back(line);
    const long long written = vektest::ioBytes(passes.pid(), "wchar");
    const long peak = vektest::statusKiB(passes.pid(), "VmHWM");
    passes.terminate();

    ASSERT_EQ(line, "pass done") << testing::PrintToString(lines);
    EXPECT_EQ(linesStartingWith(lines, "request down info URL["), 4);
    EXPECT_EQ(linesStartingWith(lines, "download failed , do not update [over the size limit]"), 4)
        << testing::PrintToString(lines);
    std::vector<std::string> nextTries;
    const std::string nextTry = "update failed , next try in [";
    for (const std::string& l : lines)
        if (l.rfind(nextTry, 0) == 0) nextTries.push_back(l.substr(nextTry.size(), l.size() - nextTry.size() - 2));
    EXPECT_EQ(nextTries, kNextTries);
    // Each download stopped at the limit; little else is written (log lines, requests).
    EXPECT_GE(written, kLimitBytes);
    EXPECT_LE(written, 4 * kLimitBytes + (1 << 20));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB);
    EXPECT_TRUE(bench.updateDirEntries().empty()) << testing::PrintToString(bench.updateDirEntries());
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessPackage, ::testing::ValuesIn(endlessCases()),
                         [](const ::testing::TestParamInfo<EndlessCase>& info) { return info.param.name; });

}  // namespace
