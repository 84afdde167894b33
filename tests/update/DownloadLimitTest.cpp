// A pass in a process of its own against an update service that lies about the package's
// size, streams without end, stalls or cuts the body: the process's peak memory stays
// small, no file in the download directory ever holds more than the service has sent of
// the body, and the failed download is logged and leaves the directory empty. A whole
// package still passes every check to the installer.
#include "BackgroundProgram.h"
#include "UpdateBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using updatetest::builtPackage;
using updatetest::UpdateBench;
using vektest::ResponseEnd;
using vektest::ResponseScript;

// The package download's deadline in the pass: long enough for the default 64 MiB limit
// on a loaded machine, short for the case that stalls (which fails after it).
constexpr unsigned kDeadlineMs = 60000;
constexpr unsigned kStallDeadlineMs = 2000;
constexpr long kPeakLimitKiB = 64 * 1024;
const std::string kBlock(64 * 1024, 'x');

struct DownloadCase {
    const char* name;
    std::string head;  // the package response's status line and headers, through the empty line
    std::vector<vektest::ResponseSegment> body;
    ResponseEnd end;
    std::string outcome;  // the beginning of the line that tells how the update ended
    unsigned deadlineMs = kDeadlineMs;
};

std::string sizedHead(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string failed(const std::string& reason) { return "download failed , do not update [" + reason + "]"; }

std::vector<DownloadCase> downloadCases() {
    const std::string& package = builtPackage();
    const std::string half(512 * 1024, 'h');
    return {
        {"AnnouncesSixtyMiBSendsSixtyFourKiB",
         sizedHead(60 << 20),
         {{kBlock}},
         ResponseEnd::Close,
         failed("response ended early") + "[65536 bytes]"},
        {"SevenHundredMiBWithoutLength",
         "HTTP/1.1 200 OK\r\n\r\n",
         {{kBlock, std::chrono::milliseconds(0), 700 * 16}},
         ResponseEnd::Close,
         failed("over the size limit")},
        {"StallsAfterAThousandBytes",
         sizedHead(100000),
         {{kBlock.substr(0, 1000)}},
         ResponseEnd::Stall,
         failed("timed out") + "[1000 bytes]",
         kStallDeadlineMs},
        {"CutInHalf",
         sizedHead(2 * half.size()),
         {{half}},
         ResponseEnd::Close,
         failed("response ended early") + "[524288 bytes]"},
        {"ResetInHalf", sizedHead(2 * half.size()), {{half}}, ResponseEnd::Reset, failed("response ended early")},
        {"WholePackage", sizedHead(package.size()), {{package}}, ResponseEnd::Close, "End to update ... "},
    };
}

void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

// Samples the download directory while a pass runs: the largest excess of a file's size
// over what the service has sent of the package's body at that moment.
class DirectoryWatch {
public:
    DirectoryWatch(const UpdateBench& bench, size_t headLength)
        : thread_([this, &bench, headLength] {
              while (!stop_) {
                  std::error_code ec;
                  for (const auto& entry : std::filesystem::directory_iterator(bench.updateDir(), ec)) {
                      std::error_code sizeError;
                      const auto size = static_cast<long long>(entry.file_size(sizeError));
                      const long long body =
                          static_cast<long long>(bench.packageBytesSent()) - static_cast<long long>(headLength);
                      if (!sizeError && size - std::max(body, 0LL) > excess_) excess_ = size - std::max(body, 0LL);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~DirectoryWatch() { stop(); }

    long long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return excess_;
    }

private:
    std::atomic<bool> stop_{false};
    long long excess_ = 0;  // written by the thread until it is joined
    std::thread thread_;
};

class PackageDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(PackageDownload, StaysSmallAndLeavesNothingWhenItFails) {
    const DownloadCase& c = GetParam();
    UpdateBench bench;
    bench.serveGoodUpdate();
    ResponseScript script;
    script.segments.push_back({c.head});
    script.segments.insert(script.segments.end(), c.body.begin(), c.body.end());
    script.end = c.end;
    bench.serveRaw(std::string("/update/") + UpdateBench::kPackageName, script);
    bench.writePolicy(5);

    DirectoryWatch watch(bench, c.head.size());
    const auto start = std::chrono::steady_clock::now();
    vektest::BackgroundProgram pass({vektest::builtFile("update_pass"), std::to_string(c.deadlineMs)},
                                    bench.environment());
    ASSERT_TRUE(pass.started());
    std::vector<std::string> lines;
    std::string line;
    while (pass.readLine(line, std::chrono::seconds(90)) && line != "pass done") lines.push_back(line);
    const auto took = std::chrono::steady_clock::now() - start;
    const long peak = vektest::statusKiB(pass.pid(), "VmHWM");
    const long long excess = watch.stop();
    pass.terminate();

    ASSERT_EQ(line, "pass done") << testing::PrintToString(lines);
    // A failed download puts the URL's next try off; a whole package ends the update.
    const bool failed = c.outcome.rfind("download failed", 0) == 0;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - (failed ? 2 : 1)], ::testing::StartsWith(c.outcome))
        << testing::PrintToString(lines);
    if (failed) {
        EXPECT_EQ(lines.back(), "update failed , next try in [10s]");
    }
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB);
    EXPECT_EQ(excess, 0) << "a file held more than the service had sent of the body";
    // A stalled read waits for the deadline, not for the socket's own 20 seconds.
    EXPECT_LT(took, std::chrono::milliseconds(c.deadlineMs) + std::chrono::seconds(10));
    const std::vector<std::string> left = bench.updateDirEntries();
    EXPECT_EQ(left, failed ? std::vector<std::string>{} : std::vector<std::string>{"dpkg.log"});
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageDownload, ::testing::ValuesIn(downloadCases()),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

}  // namespace
