// What the benchmarks of one program measured, kept so the program can print its
// ratios against the baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vekbench {

// One benchmark's figures per iteration, in its own time unit; 0 when not measured.
struct Figures {
    double realTime = 0;
    double cpuTime = 0;
    double itemsPerSecond = 0;
    double bytesPerSecond = 0;
};

// Records every benchmark under its function name ("BM_X", or "fetch/tls" for a
// capture), its function name with arguments ("BM_X/16") and its full run name.
// A repeated benchmark keeps its median; otherwise the run itself counts.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    Figures of(const std::string& name) const;

private:
    void keep(const Run& run);
    std::map<std::string, Figures> figures_;
};

// Runs every benchmark of the program (repetitions interleaved when asked, so a change of
// machine load weighs on all of them alike), then hands what was recorded to `ratios`.
// Returns the program's exit status.
int RunAndReport(int argc, char** argv, const std::function<void(const RecordingReporter&)>& ratios,
                 bool interleaveRepetitions = false);

// Prints "what: measured / baseline unit = ratio" when both were measured.
void PrintRatio(const std::string& what, double measured, double baseline, const char* unit);

// The real-time ratio of `measured` over `baseline` (with `target` in its label), then the CPU-time one.
void PrintTimeRatios(const std::string& what, const std::string& target, const Figures& measured,
                     const Figures& baseline, const char* unit);

}  // namespace vekbench
