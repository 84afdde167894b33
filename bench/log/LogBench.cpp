// The log manager against the plain way of logging (fprintf + fflush per line) to the
// same file system in the same run:
//   BM_ManagerCall      time a logging thread spends per line (format + queue)
//   BM_ManagerSustained lines per second until the writer has put all of them in the file
//   BM_FprintfFflush    time per line of the baseline
// The last lines print the ratios.
#include "BenchReport.h"

#include "DebugLogMgr.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace {

std::string g_dir;

std::string logPath() { return g_dir + "/QXLog.txt"; }

// True once the log file ends with the marker entry (the writer keeps queue order).
bool endsWith(const std::string& path, const std::string& marker) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool found = false;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(marker.size())) {
        std::string tail(marker.size(), '\0');
        found = pread(fd, &tail[0], tail.size(), st.st_size - static_cast<off_t>(tail.size())) ==
                    static_cast<ssize_t>(tail.size()) &&
                tail == marker;
    }
    close(fd);
    return found;
}

void waitForWriter(int round) {
    VEK_LOG_INFO(L"marker %d", round);
    const std::string marker = "marker " + std::to_string(round) + "\r\n\r\n";
    while (!endsWith(logPath(), marker)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int g_round = 0;

void BM_ManagerCall(benchmark::State& state) {
    int64_t i = 0;
    for (auto _ : state)
        VEK_LOG_INFO(L"request %lld handled for user %ls in %d ms", static_cast<long long>(i++), L"alice", 12);
    waitForWriter(++g_round);  // untimed: the queue is drained before the next run
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerCall)->Iterations(200000)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ManagerSustained(benchmark::State& state) {
    const int64_t lines = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < lines; ++i)
            VEK_LOG_INFO(L"request %lld handled for user %ls in %d ms", static_cast<long long>(i), L"alice", 12);
        waitForWriter(++g_round);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ManagerSustained)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FprintfFflush(benchmark::State& state) {
    FILE* f = fopen((g_dir + "/baseline.txt").c_str(), "a");
    int64_t i = 0;
    for (auto _ : state) {
        fprintf(f, "[INFO] [P%04d] [T%04d] request %lld handled for user %s in %d ms\r\n\r\n", 1, 2,
                static_cast<long long>(i++), "alice", 12);
        fflush(f);
    }
    fclose(f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush)->Iterations(200000)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/vekbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    setenv("VEK_LOG_FILE", logPath().c_str(), 1);
    setenv("VEK_LOG_INI", (g_dir + "/absent.ini").c_str(), 1);

    const int status = vekbench::RunAndReport(argc, argv, [](const vekbench::RecordingReporter& report) {
        const auto baseline = report.of("BM_FprintfFflush");
        vekbench::PrintRatio("caller cost per line / fprintf+fflush (target well below 1)",
                             report.of("BM_ManagerCall").realTime, baseline.realTime, "ns");
        vekbench::PrintRatio("writer sustained / fprintf+fflush", report.of("BM_ManagerSustained").itemsPerSecond,
                             baseline.itemsPerSecond, "lines/s");
    });
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return status;
}
