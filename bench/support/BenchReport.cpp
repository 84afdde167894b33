/*
 * Collects what Google Benchmark reports while still printing every run to the console, so a
 * program can print ratios against a baseline measured in the same run. ReportRuns filters the
 * runs and keep stores their figures under several names. of reads them back, with zero figures
 * for an unknown name. RunAndReport calls the ratios callback before Shutdown, and PrintRatio
 * skips any pair with a missing figure.
 */
#include "BenchReport.h"

#include <cstdio>

namespace vekbench {
namespace {

// A counter the run did not set counts as 0, which PrintRatio treats as not measured.
double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : static_cast<double>(it->second);
}

}  // namespace

void RecordingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // Mean, stddev and any other aggregates are dropped; only single iterations and medians
        // are kept.
        if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") keep(run);
    }
    ConsoleReporter::ReportRuns(runs);
}

void RecordingReporter::keep(const Run& run) {
    const Figures measured{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), counter(run, "items_per_second"),
                           counter(run, "bytes_per_second")};
    // Repetitions come before their aggregates, so a median replaces the single runs.
    figures_[run.run_name.function_name] = measured;
    // Every key is overwritten by later runs, so benchmarks sharing a function name leave the last
    // one under the bare name.
    if (!run.run_name.args.empty()) figures_[run.run_name.function_name + "/" + run.run_name.args] = measured;
    figures_[run.run_name.str()] = measured;
}

Figures RecordingReporter::of(const std::string& name) const {
    const auto it = figures_.find(name);
    return it == figures_.end() ? Figures{} : it->second;
}

int RunAndReport(int argc, char** argv, const std::function<void(const RecordingReporter&)>& ratios,
                 bool interleaveRepetitions) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (interleaveRepetitions) args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    // count is passed by pointer because Initialize removes the flags it recognises from the
    // arguments.
    benchmark::Initialize(&count, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ratios(reporter);
    benchmark::Shutdown();
    return 0;
}

void PrintRatio(const std::string& what, double measured, double baseline, const char* unit) {
    // Example: measured 12.0 and baseline 10.0 with unit "ns" print "x: 12.0 / 10.0 ns = 1.200".
    if (measured > 0 && baseline > 0)
        std::printf("%s: %.1f / %.1f %s = %.3f\n", what.c_str(), measured, baseline, unit, measured / baseline);
}

void PrintTimeRatios(const std::string& what, const std::string& target, const Figures& measured,
                     const Figures& baseline, const char* unit) {
    PrintRatio(what + ", real (" + target + ")", measured.realTime, baseline.realTime, unit);
    PrintRatio(what + ", cpu", measured.cpuTime, baseline.cpuTime, unit);
}

}  // namespace vekbench
