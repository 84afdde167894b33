/*
 * Keeps each benchmark function's median real and CPU time while forwarding all output to the
 * console. It runs the selected benchmarks with random interleaving and prints a
 * measured-over-baseline ratio line from two kept medians.
 */
#include "MedianRatio.h"

#include <cstdio>

namespace vekbench {

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const auto& run : runs) {
        // Keyed by function name alone, so a later benchmark of the same function with other
        // arguments replaces the earlier median.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
            medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
}

Times MedianReporter::median(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? Times{} : it->second;
}

void RunInterleaved(int argc, char** argv, MedianReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

void PrintRatio(const std::string& label, const Times& measured, const Times& baseline) {
    // Only the real times are checked; for example, 1500 over 1000 prints a ratio of 1.500.
    if (measured.real <= 0 || baseline.real <= 0) return;
    std::printf("%s: real %.0f/%.0f us = %.3f, cpu %.0f/%.0f us = %.3f\n", label.c_str(), measured.real, baseline.real,
                measured.real / baseline.real, measured.cpu, baseline.cpu, measured.cpu / baseline.cpu);
}

}  // namespace vekbench
