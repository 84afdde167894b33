// The command layer's own cost on the main road: getPortalContent of "p1signstring"
// (1 KiB text, RSA-2048, SHA256, the dialog answered at once by the software key, INFO
// logging into a temporary file) against the toolkit calls it makes, XQSA_P1Sign with
// the size query and fetch of its result, on the same key and text. The last line is
// the ratio dispatcher/direct (target below 1.05).
#include "BenchReport.h"
#include "PortalContent.h"
#include "SigningBaseline.h"
#include "SoftKeyStore.h"
#include "TestSupport.h"
#include "XQSA.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kText(1024, 't');

// One device with one RSA-2048 signing certificate, dialog answers that choose it at
// once, and the log manager writing INFO lines into a directory of this run.
class Device {
public:
    Device() : signer_("bench-dispatcher") {
        ::setenv("VEK_LOG_FILE", logs_.file("QXLog.txt").c_str(), 1);
        ::setenv("VEK_LOG_INI", logs_.file("absent.ini").c_str(), 1);  // none: INFO level
    }

private:
    vektest::TempDir logs_;
    vekbench::SigningDevice signer_;
};

Device& device() {
    static Device instance;
    return instance;
}

// `text` as a JSON string's contents (the key XML quotes its attributes).
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One body through the command layer; its reply text ("" when none came).
std::string post(const std::string& body) {
    char* block = nullptr;
    const int length = getPortalContent(body.c_str(), &block);
    std::string reply = block && length > 0 ? std::string(block, static_cast<size_t>(length)) : std::string();
    std::free(block);
    return reply;
}

void BM_DispatcherP1Sign(benchmark::State& state) {
    device();
    const std::string initialize =
        "initialize:{\"strAlgType\":\"RSA\",\"strAuxParam\":\"" + jsonEscaped(vektest::softKeyXml()) + "\"}";
    const std::string sign = "p1signstring:{\"strValue\":\"" + kText + "\"}";
    if (post(initialize).find("\"value\" : 1") == std::string::npos ||
        post("setdigestalg:{\"strDigestAlg\":\"SHA256\"}").find("\"value\" : 0") == std::string::npos) {
        state.SkipWithError("dispatcher not ready");
        return;
    }
    for (auto _ : state) {
        const std::string reply = post(sign);
        if (reply.size() < 300) {  // "" or a code: no signature
            state.SkipWithError("p1signstring gave no signature");
            break;
        }
    }
    post("finalize:");
}
BENCHMARK(BM_DispatcherP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

// The baseline: what the command does with the toolkit, called directly.
void BM_DirectP1Sign(benchmark::State& state) {
    device();
    vekbench::RunDirectP1Sign(state, kText);
}
BENCHMARK(BM_DirectP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            vekbench::PrintTimeRatios("dispatcher/direct P1Sign", "target below 1.05", report.of("BM_DispatcherP1Sign"),
                                      report.of("BM_DirectP1Sign"), "us");
        },
        true);
}
