// What the benchmark programs that compare with a baseline share: repetitions run
// interleaved, the median real and CPU time per iteration of each benchmark kept, and
// the closing ratio line.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vekbench {

// Keeps the median real and CPU time per iteration of each benchmark (in its unit).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Times median(const std::string& name) const {
        auto it = medians_.find(name);
        return it == medians_.end() ? Times{} : it->second;
    }

private:
    std::map<std::string, Times> medians_;
};

// "<subject>/<what>: real a/b us = r, cpu c/d us = s" from two medians in microseconds;
// nothing when either is missing.
inline void printRatio(const char* subject, const char* what, const MedianReporter::Times& measured,
                       const MedianReporter::Times& base) {
    if (measured.real <= 0 || base.real <= 0) return;
    std::printf("%s/%s: real %.0f/%.0f us = %.3f, cpu %.0f/%.0f us = %.3f\n", subject, what, measured.real, base.real,
                measured.real / base.real, measured.cpu, base.cpu, measured.cpu / base.cpu);
}

// Runs the benchmarks with their repetitions interleaved, so a change of machine load
// during the run weighs on all of them alike.
inline void runInterleaved(int argc, char** argv, MedianReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace vekbench
