// The software key's per-call overhead, through the provider as the toolkit loads it:
//   BM_Listing/N     GetCertList over a device holding N certificates;
//   BM_ParseOnly/N   reading and summarising those N files with OpenSSL, the work a
//                    listing would repeat if nothing were kept between calls;
//   BM_SettingsCall  a call whose only work is consulting ui.conf for injected faults;
//   BM_LoadUiConf    reading and parsing ui.conf once.
// The summary prints each listing against its parse-only baseline, and the call
// against one ui.conf load.
#include "BenchReport.h"

#include "CertSummary.h"
#include "FileVersion.h"
#include "Files.h"
#include "SmartList.h"
#include "SmartObject.h"
#include "SoftKeyProvider.h"
#include "SoftKeyStore.h"
#include "UiConfig.h"
#include "VekCryptoProvider.h"
#include "VekKeyTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPin = "1234";
const int kSizes[] = {1, 4, 16};

std::string deviceName(int certificates) { return "dev" + std::to_string(certificates); }
std::string libraryName(int certificates) { return "libbench" + std::to_string(certificates) + ".so"; }

// One device per size, each answering for its own library name; one RSA-2048
// certificate generated, the others imported copies of it (parsing costs the same).
void importCopies(const vektest::SoftKeyTool& tool) {
    for (int size : kSizes) {
        const std::string device = deviceName(size);
        for (int i = 1; i < size; ++i) {
            const std::string name = (i < 10 ? "c0" : "c") + std::to_string(i);
            tool.run({"import", device, name, "--cert", tool.dir() + "/" + device + "/c00.crt"});
        }
    }
}

vektest::SoftKeyStoreLayout storeLayout() {
    vektest::SoftKeyStoreLayout layout{"bench-softkey", {}, {}, importCopies};
    for (int size : kSizes) {
        layout.devices.push_back({deviceName(size), kPin, {"--libname", libraryName(size)}});
        layout.certs.push_back({deviceName(size), "c00", "rsa2048", "CN=Bench Signer,O=Bench Org,C=CN", "sign"});
    }
    return layout;
}

class Store {
public:
    Store() : store_(storeLayout()) {
        store_.writeUiConf("cert=first\npin=1234\ndelay_ms=0\n");
        // Files this fresh are read and compared at every use; the figures are for a
        // store whose files have settled, as an installed one has.
        std::this_thread::sleep_for(std::chrono::seconds(softkey::FileVersion::kSettleSeconds + 1));
    }
    const std::string& root() const { return store_.path(); }

private:
    vektest::SoftKeyStore store_;
};

const Store& store() {
    static const Store instance;
    return instance;
}

// A device manager of the provider for the device of `certificates` certificates.
IVEKDeviceManager* manager(int certificates) {
    IVEKDeviceManager* dm = vektest::SoftKeyProvider::shared().newDeviceManager();
    if (!dm) return nullptr;
    CSmartList<tag_VEK_KEY_INFO_EX> keys;
    tag_VEK_KEY_INFO_EX key;
    key.CryptoInterfaceType = VEK_CRYPTO_INTERFACE_TYPE_SKF;
    std::strncpy(key.InterfaceLibName, libraryName(certificates).c_str(), sizeof(key.InterfaceLibName) - 1);
    keys.AddItem(key);
    dm->AddKeyEx(&keys, TRUE);
    return dm;
}

void BM_Listing(benchmark::State& state) {
    store();
    const int size = static_cast<int>(state.range(0));
    CSmartObjPtr<IVEKDeviceManager> dm(manager(size));
    if (!dm) {
        state.SkipWithError("provider not loadable");
        return;
    }
    for (auto _ : state) {
        CSmartList<tag_VEK_CERT_INFO> certs;
        if (dm->GetCertList(nullptr, &certs) != 0 || certs.GetCount() != size) {
            state.SkipWithError("listing failed");
            break;
        }
    }
}

void BM_ParseOnly(benchmark::State& state) {
    const std::string dir = store().root() + "/" + deviceName(static_cast<int>(state.range(0)));
    const std::vector<std::string> files = softkey::listFiles(dir, ".crt");
    for (auto _ : state) {
        for (const std::string& file : files) {
            std::string pem;
            softkey::readWholeFile(dir + "/" + file, pem);
            benchmark::DoNotOptimize(softkey::parseCertificateFile(pem));
        }
    }
}

void BM_SettingsCall(benchmark::State& state) {
    store();
    CSmartObjPtr<IVEKDeviceManager> dm(manager(1));
    if (!dm) {
        state.SkipWithError("provider not loadable");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(dm->SetForcePinDialog(FALSE));
}

void BM_LoadUiConf(benchmark::State& state) {
    const std::string path = store().root() + "/ui.conf";
    for (auto _ : state) {
        std::string text;
        softkey::readWholeFile(path, text);
        softkey::UiConfig config;
        config.parse(text);
        benchmark::DoNotOptimize(config.has("cert"));
    }
}

BENCHMARK(BM_Listing)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_ParseOnly)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_SettingsCall)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_LoadUiConf)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(argc, argv, [](const vekbench::RecordingReporter& report) {
        const auto median = [&](const std::string& name) { return report.of(name).realTime; };
        for (int size : kSizes) {
            const std::string arg = "/" + std::to_string(size);
            vekbench::PrintRatio("listing/parse-only, " + std::to_string(size) + " certificates",
                                 median("BM_Listing" + arg), median("BM_ParseOnly" + arg), "us");
        }
        vekbench::PrintRatio("settings call/ui.conf load", median("BM_SettingsCall"), median("BM_LoadUiConf"), "us");
    });
}
