// Base64 of 1 MiB: our encoder and decoder (wide text) beside OpenSSL's
// EVP_EncodeBlock/EVP_DecodeBlock (narrow text) in the same run. Bytes per second
// are counted on the binary side for both, so the rates compare directly; the
// summary prints ours / OpenSSL.
#include "base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<unsigned char>& input() {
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
        std::string t(4 * ((kSize + 2) / 3) + 1, '\0');
        t.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&t[0]), input().data(), static_cast<int>(kSize)));
        return t;
    }();
    return text;
}

const std::wstring& wideText() {
    static const std::wstring text(narrowText().begin(), narrowText().end());
    return text;
}

void BM_EncodeOurs(benchmark::State& state) {
    CBase64 b64;
    for (auto _ : state) benchmark::DoNotOptimize(b64.Encode(input().data(), kSize, 0, 64));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_EncodeOpenSsl(benchmark::State& state) {
    std::vector<unsigned char> out(narrowText().size() + 1);
    for (auto _ : state) benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), input().data(), static_cast<int>(kSize)));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeOurs(benchmark::State& state) {
    CBase64 b64;
    DWORD n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(b64.Decode(wideText().c_str(), &n));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeOpenSsl(benchmark::State& state) {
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

// Collects bytes per second by benchmark name for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printRatio("encode", "BM_EncodeOurs", "BM_EncodeOpenSsl");
        printRatio("decode", "BM_DecodeOurs", "BM_DecodeOpenSsl");
    }

private:
    void printRatio(const char* what, const std::string& ours, const std::string& theirs) {
        if (rates_.count(ours) && rates_.count(theirs) && rates_[theirs] > 0)
            std::printf("%s 1 MiB: ours / OpenSSL = %.2fx\n", what, rates_[ours] / rates_[theirs]);
    }
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
