#include "SigningBaseline.h"

#include "ToolkitCalls.h"

#include <thread>

namespace vekbench {

const char kSignerPin[] = "12345678";

SigningDevice::SigningDevice(const std::string& storeName)
    : store_({storeName,
              {{"bench", kSignerPin}},
              {{"bench", "signer", "rsa2048", "CN=Bench Signer,O=Dolv Bench", "sign"}}}) {
    store_.answerWith(store_.serialOf("bench", "signer"), kSignerPin);
}

void RunDirectP1Sign(benchmark::State& state, const std::string& text, std::chrono::microseconds idleBefore) {
    vektest::Toolkit toolkit(vektest::softKeyXml());
    if (!toolkit || XQSA_SetDigestAlg(toolkit.get(), "SHA256") != 0) {
        state.SkipWithError("toolkit not ready");
        return;
    }
    const bool paced = idleBefore.count() > 0;
    for (auto _ : state) {
        if (paced) std::this_thread::sleep_for(idleBefore);
        const auto start = std::chrono::steady_clock::now();
        if (XQSA_P1Sign(toolkit.get(), text.c_str(), 0) != 0) {
            state.SkipWithError("XQSA_P1Sign failed");
            break;
        }
        const vektest::Fetched signature = toolkit.p1Result();
        if (paced)
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (signature.code != 0 || signature.text.empty()) {
            state.SkipWithError("XQSA_GetP1SignResult failed");
            break;
        }
        benchmark::DoNotOptimize(signature.text.data());
    }
}

}  // namespace vekbench
