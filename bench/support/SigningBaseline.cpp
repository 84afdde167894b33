/*
 * Sets up the signing benchmarks' device and times the baseline signature. SigningDevice makes a
 * software key store with one account and one certificate and pre-answers its PIN. DirectSigner
 * opens its own toolkit handle set to SHA256, signs, then fetches the result. RunDirectP1Sign
 * loops over that, sleeping and timing by hand when paced.
 */
#include "SigningBaseline.h"

#include <thread>
#include <utility>

namespace vekbench {

const char kSignerPin[] = "12345678";

SigningDevice::SigningDevice(const std::string& storeName)
    : store_({storeName,
              {{"bench", kSignerPin}},
              {{"bench", "signer", "rsa2048", "CN=Bench Signer,O=Dolv Bench", "sign"}}}) {
    store_.answerWith(store_.serialOf("bench", "signer"), kSignerPin);
}

DirectSigner::DirectSigner()
    : toolkit_(vektest::softKeyXml()), ready_(toolkit_ && XQSA_SetDigestAlg(toolkit_.get(), "SHA256") == 0) {}

std::string DirectSigner::sign(const std::string& text, const char** failed) {
    if (XQSA_P1Sign(toolkit_.get(), text.c_str(), 0) != 0) {
        *failed = "XQSA_P1Sign failed";
        return {};
    }
    vektest::Fetched signature = toolkit_.p1Result();
    if (signature.code != 0 || signature.text.empty()) {
        *failed = "XQSA_GetP1SignResult failed";
        return {};
    }
    return std::move(signature.text);
}

void RunDirectP1Sign(benchmark::State& state, const std::string& text, std::chrono::microseconds idleBefore) {
    DirectSigner signer;
    if (!signer.ready()) {
        state.SkipWithError("toolkit not ready");
        return;
    }
    const bool paced = idleBefore.count() > 0;
    for (auto _ : state) {
        if (paced) std::this_thread::sleep_for(idleBefore);
        const auto start = std::chrono::steady_clock::now();
        const char* failed = nullptr;
        const std::string signature = signer.sign(text, &failed);
        if (paced)
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (signature.empty()) {
            state.SkipWithError(failed);
            break;
        }
        benchmark::DoNotOptimize(signature.data());
    }
}

}  // namespace vekbench
