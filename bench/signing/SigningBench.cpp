// The toolkit's own cost on the main road: XQSA_P1Sign (RSA-2048, SHA256, 1 KiB,
// the dialog answered at once by the software key) against the software key's
// P1Sign called directly with the same key and data. The last line is the ratio
// toolkit/direct (target below 1.10).
#include "BenchReport.h"
#include "SigningBaseline.h"

#include "SmartBuffer.h"
#include "SmartList.h"
#include "SoftKeyStore.h"
#include "VEKUsbKey.h"
#include "VekCryptoProvider.h"
#include "XQSA.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kData(1024, 'd');
// dllname is base64 of "libsoftkey.so", the library name the device answers for.
const char kKeyXml[] =
    "<authinfo><liblist><lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
    "<algid val=\"SHA256\" sm2_hashalg=\"SM3\"/></lib></liblist></authinfo>";

vekbench::SigningDevice& device() {
    static vekbench::SigningDevice instance("bench-signing");
    return instance;
}

void BM_ToolkitP1Sign(benchmark::State& state) {
    device();
    HANDLE handle = XQSA_Initialize(kKeyXml);
    if (!handle || XQSA_SetDigestAlg(handle, "SHA256") != 0) {
        state.SkipWithError("toolkit not ready");
        return;
    }
    for (auto _ : state) {
        if (XQSA_P1Sign(handle, kData.c_str(), 0) != 0) {
            state.SkipWithError("XQSA_P1Sign failed");
            break;
        }
    }
    XQSA_Finalize(handle);
}
BENCHMARK(BM_ToolkitP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

// The baseline: the provider's P1Sign alone, on a certificate listed once.
void BM_DirectP1Sign(benchmark::State& state) {
    device();
    CVEKUsbKey binding;
    CSmartList<tag_VEK_KEY_INFO_EX> keys;
    tag_VEK_KEY_INFO_EX key;
    key.CryptoInterfaceType = VEK_CRYPTO_INTERFACE_TYPE_SKF;
    std::strcpy(key.InterfaceLibName, "libsoftkey.so");
    key.RSAHashALg = VEK_HASH_ALG_SHA256;
    key.SM2HashALg = VEK_HASH_ALG_SM3;
    keys.AddItem(key);
    if (binding.LoadDll(L"libVEKCrypto64.so") != 0) {
        state.SkipWithError("provider not loadable");
        return;
    }
    CSmartObjPtr<IVEKDeviceManager> manager(binding.CreateDeviceManagerInstance());
    CSmartList<tag_VEK_CERT_FILTER_ITEM> filters;
    CSmartList<tag_VEK_CERT_INFO> certs;
    if (!manager || manager->AddKeyEx(&keys, TRUE) != 0 || manager->Initialize(&binding) != 0 ||
        manager->GetCertList(&filters, &certs) != 0 || certs.GetCount() != 1) {
        state.SkipWithError("provider not ready");
        return;
    }
    tag_VEK_CERT_INFO cert = certs.GetItem(0);
    BYTE* data = reinterpret_cast<BYTE*>(const_cast<char*>(kData.data()));
    for (auto _ : state) {
        CSmartBuffer signature;
        if (manager->P1Sign(&cert, VEK_HASH_ALG_SHA256, data, kData.size(), &signature) != 0) {
            state.SkipWithError("P1Sign failed");
            break;
        }
    }
}
BENCHMARK(BM_DirectP1Sign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            vekbench::PrintTimeRatios("toolkit/direct P1Sign", "target below 1.10", report.of("BM_ToolkitP1Sign"),
                                      report.of("BM_DirectP1Sign"), "us");
        },
        true);
}
