// Cost of one HeapAlloc + HeapSize + HeapFree with 10, 10 000 and 100 000 other
// live blocks; the last line is the ratio of the largest to the smallest, which
// stays near 1 while the registry answers in constant time.
#include "VEKInterface.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

void BM_AllocSizeFree(benchmark::State& state) {
    std::vector<void*> live;
    live.reserve(static_cast<size_t>(state.range(0)));
    for (int64_t i = 0; i < state.range(0); ++i) live.push_back(HeapAlloc(nullptr, 0, 64));
    for (auto _ : state) {
        void* p = HeapAlloc(nullptr, 0, 64);
        benchmark::DoNotOptimize(HeapSize(nullptr, 0, p));
        HeapFree(nullptr, 0, p);
    }
    for (void* p : live) HeapFree(nullptr, 0, p);
}
BENCHMARK(BM_AllocSizeFree)->Arg(10)->Arg(10000)->Arg(100000);

// Keeps each run's time per iteration so the ratio can be printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) nanos_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = nanos_.find(name);
        return it == nanos_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> nanos_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double small = reporter.time("BM_AllocSizeFree/10");
    const double large = reporter.time("BM_AllocSizeFree/100000");
    if (small > 0 && large > 0) std::printf("ratio 100000/10 live blocks: %.2f (target below 1.5)\n", large / small);
    benchmark::Shutdown();
    return 0;
}
