// The signing road against its floor, in one run, RSA-2048 over 1 KiB:
//   BM_ToolkitP1Sign        XQSA_P1Sign, the dialog answered at once by the software key;
//   BM_DirectP1Sign         the software key's P1Sign called directly with the same key;
//   BM_ToolkitP1SignWithPin XQSA_P1SignWithPin with the right PIN (log in, sign, log out);
//   BM_RawRsaSign           OpenSSL signing the same data with the same key held in memory;
//   BM_FreshKeyRsaSign      the same with a key object made afresh from the key's
//                           parameters for each signature, blinding set up each time.
// The summary prints toolkit/direct (target below 1.10), XQSA_P1Sign/raw RSA (target at
// most 3), P1SignWithPin/P1Sign (target at most 1.3), and the share of the raw figure
// that a fresh key object costs (fresh/raw) and leaves to the provider (P1Sign/fresh).
#include "BenchReport.h"
#include "SigningBaseline.h"

#include "SmartBuffer.h"
#include "SmartList.h"
#include "SoftKeyStore.h"
#include "TestSupport.h"
#include "VEKUsbKey.h"
#include "VekCryptoProvider.h"
#include "XQSA.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <memory>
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

void BM_ToolkitP1SignWithPin(benchmark::State& state) {
    const std::string serial = device().serial();
    HANDLE handle = XQSA_Initialize(kKeyXml);
    if (!handle) {
        state.SkipWithError("toolkit not ready");
        return;
    }
    for (auto _ : state) {
        if (XQSA_P1SignWithPin(handle, serial.c_str(), vekbench::kSignerPin, kData.c_str(), 0) != 0) {
            state.SkipWithError("XQSA_P1SignWithPin failed");
            break;
        }
    }
    XQSA_Finalize(handle);
}
BENCHMARK(BM_ToolkitP1SignWithPin)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The device's own key, decrypted from its file.
PKey deviceKey() {
    const std::string pem = vektest::readFile(device().keyFile());
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        BIO_free);
    return PKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(vekbench::kSignerPin)),
                EVP_PKEY_free);
}

// The data signed as the provider signs it: SHA-256, PKCS#1 v1.5 padding.
bool signData(EVP_PKEY* key, std::vector<unsigned char>& signature) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pkeyCtx = nullptr;  // owned by md
    signature.resize(EVP_PKEY_get_size(key));
    size_t length = signature.size();
    return md && EVP_DigestSignInit(md.get(), &pkeyCtx, EVP_sha256(), nullptr, key) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(pkeyCtx, RSA_PKCS1_PADDING) == 1 &&
           EVP_DigestSign(md.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(kData.data()),
                          kData.size()) == 1;
}

// The floor: the device's own key, decrypted once and held, signing the same data with
// the same padding and digest.
void BM_RawRsaSign(benchmark::State& state) {
    const PKey key = deviceKey();
    if (!key) {
        state.SkipWithError("key not readable");
        return;
    }
    std::vector<unsigned char> signature;
    for (auto _ : state) {
        if (!signData(key.get(), signature)) {
            state.SkipWithError("RSA sign failed");
            break;
        }
    }
}
BENCHMARK(BM_RawRsaSign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

// Each signature makes a new key object from the same parameters. A new object sets up
// its blinding and Montgomery values at its first signature, which a held key did once.
// The provider also makes a new object from what it keeps in locked memory, but keeps
// the object's blinding values (nothing secret), so it pays only the Montgomery values.
void BM_FreshKeyRsaSign(benchmark::State& state) {
    const PKey held = deviceKey();
    OSSL_PARAM* parameters = nullptr;
    if (!held || EVP_PKEY_todata(held.get(), EVP_PKEY_KEYPAIR, &parameters) != 1) {
        state.SkipWithError("key not exportable");
        return;
    }
    std::vector<unsigned char> signature;
    for (auto _ : state) {
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
            EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, parameters) != 1) {
            state.SkipWithError("key not made");
            break;
        }
        const PKey key(made, EVP_PKEY_free);
        if (!signData(key.get(), signature)) {
            state.SkipWithError("RSA sign failed");
            break;
        }
    }
    OSSL_PARAM_free(parameters);
}
BENCHMARK(BM_FreshKeyRsaSign)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            vekbench::PrintTimeRatios("toolkit/direct P1Sign", "target below 1.10", report.of("BM_ToolkitP1Sign"),
                                      report.of("BM_DirectP1Sign"), "us");
            vekbench::PrintTimeRatios("XQSA_P1Sign/raw RSA-2048 sign", "target at most 3",
                                      report.of("BM_ToolkitP1Sign"), report.of("BM_RawRsaSign"), "us");
            vekbench::PrintTimeRatios("XQSA_P1SignWithPin/XQSA_P1Sign", "target at most 1.3",
                                      report.of("BM_ToolkitP1SignWithPin"), report.of("BM_ToolkitP1Sign"), "us");
            vekbench::PrintTimeRatios("fresh-key/raw RSA-2048 sign",
                                      "a new key object per signature, blinding included",
                                      report.of("BM_FreshKeyRsaSign"), report.of("BM_RawRsaSign"), "us");
            vekbench::PrintTimeRatios("XQSA_P1Sign/fresh-key RSA-2048 sign", "the provider and toolkit above it",
                                      report.of("BM_ToolkitP1Sign"), report.of("BM_FreshKeyRsaSign"), "us");
        },
        true);
}
