// DolvClient's own cost: P1SignString (sign, sized fetch into a malloc block, free)
// against XQSA_P1Sign and the two-call fetch on a handle of the benchmark's own; same
// RSA-2048 key, SHA256, 1 KiB of text, the dialog answered at once by the software key.
// The last line is the ratio client/toolkit (target below 1.05).
#include "BenchReport.h"
#include "DolvClient.h"
#include "SoftKeyStore.h"
#include "XQSA.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kPin[] = "12345678";
const std::string kData(1024, 'd');

// One device with one RSA-2048 signing certificate, and dialog answers that choose it at once.
class Device {
public:
    Device()
        : store_({"bench-client",
                  {{"bench", kPin}},
                  {{"bench", "signer", "rsa2048", "CN=Client Bench Signer,O=Dolv Bench", "sign"}}}) {
        store_.answerWith(store_.serialOf("bench", "signer"), kPin);
    }

private:
    vektest::SoftKeyStore store_;
};

Device& device() {
    static Device instance;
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
    HANDLE handle = XQSA_Initialize(vektest::softKeyXml().c_str());
    if (!handle || XQSA_SetDigestAlg(handle, "SHA256") != 0) {
        state.SkipWithError("toolkit not ready");
        return;
    }
    for (auto _ : state) {
        int length = 0;
        if (XQSA_P1Sign(handle, kData.c_str(), 0) != 0 || XQSA_GetP1SignResult(handle, nullptr, &length) != 0) {
            state.SkipWithError("XQSA_P1Sign failed");
            break;
        }
        std::vector<char> signature(static_cast<size_t>(length), '\0');
        if (XQSA_GetP1SignResult(handle, signature.data(), &length) != 0) {
            state.SkipWithError("XQSA_GetP1SignResult failed");
            break;
        }
        benchmark::DoNotOptimize(signature.data());
    }
    XQSA_Finalize(handle);
}
BENCHMARK(BM_ToolkitP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            const auto client = report.of("BM_ClientP1SignString");
            const auto toolkit = report.of("BM_ToolkitP1Sign");
            vekbench::PrintRatio("client/toolkit P1Sign + fetch, real (target below 1.05)", client.realTime,
                                 toolkit.realTime, "us");
            vekbench::PrintRatio("client/toolkit P1Sign + fetch, cpu", client.cpuTime, toolkit.cpuTime, "us");
        },
        true);
}
