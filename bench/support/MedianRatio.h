// Runs a program's benchmarks with their repetitions interleaved (a change of machine
// load weighs on all of them alike) and keeps the median real and CPU time of each,
// so a program can print its ratios against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vekbench {

struct Times {
    double real = 0;  // per iteration, in the benchmark's unit
    double cpu = 0;
};

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Medians of the benchmark function `name`; zero when it reported none (or failed).
    Times median(const std::string& name) const;

private:
    std::map<std::string, Times> medians_;
};

// Initializes Google Benchmark from the command line with random interleaving on and
// runs the selected benchmarks through `reporter`. Call benchmark::Shutdown after.
void RunInterleaved(int argc, char** argv, MedianReporter& reporter);

// Prints "<label>: real a/b us = r, cpu c/d us = s" for `measured` over `baseline`;
// nothing when either is missing.
void PrintRatio(const std::string& label, const Times& measured, const Times& baseline);

}  // namespace vekbench
