// Base64 of 1 MiB: our encoder and decoder (wide text) beside OpenSSL's
// EVP_EncodeBlock/EVP_DecodeBlock (narrow text) in the same run. Bytes per second
// are counted on the binary side for both, so the rates compare directly; the
// summary prints ours / OpenSSL.
#include "BenchReport.h"

#include "base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// 1 << 20 is 1048576 bytes.
constexpr size_t kSize = 1 << 20;

const std::vector<unsigned char>& input() {
    // Built once with the fixed seed 7, so every run encodes the same bytes.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kSize);
        std::mt19937 rng(7);
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

const std::string& narrowText() {
    static const std::string text = [] {
        // 4 * ceil(n / 3) text characters plus one byte for the NUL that EVP_EncodeBlock writes:
        // 1048576 gives 1398104 + 1.
        std::string t(4 * ((kSize + 2) / 3) + 1, '\0');
        // EVP_EncodeBlock returns the length without the NUL, so the string shrinks to 1398104.
        t.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&t[0]), input().data(), static_cast<int>(kSize)));
        return t;
    }();
    return text;
}

const std::wstring& wideText() {
    // Each char is widened one for one; base64 text is ASCII, so the values do not change.
    static const std::wstring text(narrowText().begin(), narrowText().end());
    return text;
}

void BM_EncodeOurs(benchmark::State& state) {
    CBase64 b64;
    // DoNotOptimize keeps the call from being dropped, since its result is not used otherwise.
    for (auto _ : state) benchmark::DoNotOptimize(b64.Encode(input().data(), kSize, 0, 64));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_EncodeOpenSsl(benchmark::State& state) {
    // One extra byte for the NUL the encoder appends.
    std::vector<unsigned char> out(narrowText().size() + 1);
    for (auto _ : state) benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), input().data(), static_cast<int>(kSize)));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeOurs(benchmark::State& state) {
    CBase64 b64;
    DWORD n = 0;
    // `n` receives the decoded length and is overwritten on every pass.
    for (auto _ : state) benchmark::DoNotOptimize(b64.Decode(wideText().c_str(), &n));
    // Counted as kSize and not the text length, the same as the encode runs.
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeOpenSsl(benchmark::State& state) {
    // EVP_DecodeBlock writes 3 bytes per 4 characters, padding included (1048578 here), which fits
    // within the text's 1398104 bytes.
    std::vector<unsigned char> out(narrowText().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                                 reinterpret_cast<const unsigned char*>(narrowText().data()),
                                                 static_cast<int>(narrowText().size())));
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeOpenSsl);
BENCHMARK(BM_DecodeOurs);
BENCHMARK(BM_DecodeOpenSsl);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(argc, argv, [](const vekbench::RecordingReporter& report) {
        // Bytes per second divided by 1048576 gives MiB/s.
        const auto rate = [&](const char* name) { return report.of(name).bytesPerSecond / (1 << 20); };
        vekbench::PrintRatio("encode 1 MiB, ours / OpenSSL", rate("BM_EncodeOurs"), rate("BM_EncodeOpenSsl"), "MiB/s");
        vekbench::PrintRatio("decode 1 MiB, ours / OpenSSL", rate("BM_DecodeOurs"), rate("BM_DecodeOpenSsl"), "MiB/s");
    });
}
