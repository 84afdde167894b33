// Cost of one HeapAlloc + HeapSize + HeapFree with 10, 10 000 and 100 000 other
// live blocks; the last line is the ratio of the largest to the smallest, which
// stays near 1 while the registry answers in constant time.
#include "BenchReport.h"

#include "VEKInterface.h"

#include <benchmark/benchmark.h>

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

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(argc, argv, [](const vekbench::RecordingReporter& report) {
        vekbench::PrintRatio("100000/10 live blocks (target below 1.5)", report.of("BM_AllocSizeFree/100000").realTime,
                             report.of("BM_AllocSizeFree/10").realTime, "ns");
    });
}
