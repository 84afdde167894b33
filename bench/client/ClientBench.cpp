// DolvClient's own cost: P1SignString (sign, sized fetch into a malloc block, free)
// against XQSA_P1Sign and the two-call fetch on a handle of the benchmark's own; same
// RSA-2048 key, SHA256, 1 KiB of text, the dialog answered at once by the software key.
// The last line is the ratio client/toolkit (target below 1.05).
#include "BenchReport.h"
#include "DolvClient.h"
#include "SigningBaseline.h"
#include "SoftKeyStore.h"
#include "XQSA.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kData(1024, 'd');

vekbench::SigningDevice& device() {
    static vekbench::SigningDevice instance("bench-client");
    return instance;
}

void BM_ClientP1SignString(benchmark::State& state) {
    device();
    if (Initialize(nullptr, vektest::softKeyXml().c_str()) != 0 || SetDigestAlg("SHA256") != 0) {
        state.SkipWithError("client not ready");
        return;
    }
    for (auto _ : state) {
        char* signature = P1SignString(kData.c_str());
        if (!signature) {
            state.SkipWithError("P1SignString failed");
            break;
        }
        std::free(signature);
    }
    Finalize();
}
BENCHMARK(BM_ClientP1SignString)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

// The baseline: the toolkit's calls as a caller of XQSA.h makes them.
void BM_ToolkitP1Sign(benchmark::State& state) {
    device();
    vekbench::RunDirectP1Sign(state, kData);
}
BENCHMARK(BM_ToolkitP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            vekbench::PrintTimeRatios("client/toolkit P1Sign + fetch", "target below 1.05",
                                      report.of("BM_ClientP1SignString"), report.of("BM_ToolkitP1Sign"), "us");
        },
        true);
}
