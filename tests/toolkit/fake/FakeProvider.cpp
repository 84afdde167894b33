// A stand-in crypto provider for the toolkit's binding tests. It counts its live
// objects, answers the journal with a result the test chooses, and appends every key
// list it is handed to the file named by FAKE_PROVIDER_TRACE, one record per line.
// Built twice: complete, and without the last factory (FAKE_WITHOUT_CONTAINER).
#include "VEKUsbKeyDll.h"
#include "VekCryptoProvider.h"
#include "VekErrorCodes.h"
#include "VekExport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// `g_live` is raised by every `Counted` constructor and lowered by every destructor. The two
// journal globals feed every `FakeCallQueue`, so setting them affects all live queues at once.
std::atomic<long> g_live{0};
std::atomic<ULONG> g_journalResult{0};
std::string g_journalText;

// The reference count starts at 0, so the first `AddRef` returns 1 and the `Release` that brings
// it back to 0 deletes the object. `Destroy` deletes it regardless of the count.
template <typename Interface>
class Counted : public Interface {
public:
    Counted() { ++g_live; }
    virtual ~Counted() { --g_live; }
    void Destroy() override { delete this; }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override {
        const long left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<long> m_refs{0};
};

class FakeCallQueue : public Counted<IVEKCallQueue> {
public:
    ULONG Enable(BOOL, BOOL) override { return g_journalResult; }
    ULONG Clear() override { return g_journalResult; }
    // Returns a pointer into `g_journalText`'s storage. It changes when
    // `FakeProvider_SetJournalText` assigns new text.
    LPCWSTR Get() override { return reinterpret_cast<LPCWSTR>(g_journalText.c_str()); }
};

// Does nothing if the variable is unset or the file can't be opened. It appends a "keys=" header
// and then one line per key, so successive `AddKeyEx` calls pile up in the same file. The
// `strnlen` bound keeps `namelen` within the name array, and `%.1024s` limits how many name bytes
// are printed.
void traceKeyList(ISmartList<tag_VEK_KEY_INFO_EX>* keys) {
    const char* path = std::getenv("FAKE_PROVIDER_TRACE");
    if (!path) return;
    FILE* out = std::fopen(path, "a");
    if (!out) return;
    std::fprintf(out, "keys=%ld\n", keys->GetCount());
    for (LONG i = 0; i < keys->GetCount(); ++i) {
        const tag_VEK_KEY_INFO_EX& k = keys->GetItem(static_cast<int>(i));
        std::fprintf(
            out, "kiv=%#lx type=%d version=%lu rsa=%d sm2=%d ref=%lu is64=%d pvid=%d:%.32s namelen=%zu name=%.1024s\n",
            k.KeyInfoVersion, static_cast<int>(k.CryptoInterfaceType), k.LibVersion, static_cast<int>(k.RSAHashALg),
            static_cast<int>(k.SM2HashALg), k.Reference, k.LibIs64Bit, k.PVIDEnable, k.PVID,
            strnlen(k.InterfaceLibName, sizeof(k.InterfaceLibName)), k.InterfaceLibName);
    }
    std::fclose(out);
}

// Only `AddKeyEx` records anything. The PIN handling and both signing calls return
// `kNotSupported`, and the remaining calls succeed with 0 and do nothing.
class FakeDeviceManager : public Counted<IVEKDeviceManager> {
public:
    ULONG EnablePinStatusCheck(BOOL) override { return 0; }
    ULONG Initialize(IVEKUsbKeyClass*) override { return 0; }
    ULONG GetCertList(ISmartList<tag_VEK_CERT_FILTER_ITEM>*, ISmartList<tag_VEK_CERT_INFO>*) override { return 0; }
    ULONG KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE, LPCSTR, VEK_PIN_CODE_TYPE, LPCSTR, LPCSTR,
                                   VEK_PIN_INFO*) override {
        return VekError::kNotSupported;
    }
    ULONG P1Sign(VEK_CERT_INFO*, VEK_HASH_ALG, BYTE*, DWORD, IBuffer*) override { return VekError::kNotSupported; }
    ULONG P7Sign(VEK_CERT_INFO*, VEK_HASH_ALG, BOOL, BOOL, BYTE*, DWORD, IBuffer*) override {
        return VekError::kNotSupported;
    }
    void SetKeyCheckTime(ULONG) override {}
    ULONG AddKeyEx(ISmartList<tag_VEK_KEY_INFO_EX>* keys, BOOL) override {
        traceKeyList(keys);
        return 0;
    }
    ULONG SetForcePinDialog(BOOL) override { return 0; }
    ULONG SetPinCode(VEK_PIN_CODE_TYPE, LPWSTR, VEK_CERT_INFO*) override { return 0; }
    int GetPinRetryTimes() override { return 0; }
};

}  // namespace

// Of all these factories, only the device manager and the call queue return a fake object; every
// other one returns NULL.
VEK_API IVEKDeviceSet* CreateUsbKeyInstance_DeviceSet(DWORD32) { return nullptr; }
VEK_API IVEKCertificate* CreateUsbKeyInstance_Certificate() { return nullptr; }
VEK_API IVEKKeyAuxClass* CreateUsbKeyInstance_AuxClass() { return nullptr; }
VEK_API IVEKKeyDisplayCertUIEx* CreateUsbKeyInstance_CertUI() { return nullptr; }
VEK_API IVEKDeviceManager* CreateUsbKeyInstance_DeviceManager() { return new FakeDeviceManager(); }
VEK_API IVEKCallQueue* CreateUsbKeyInstance_CallQueue() { return new FakeCallQueue(); }
VEK_API IVEKSessionKey* CreateUsbKeyInstance_SessionKey() { return nullptr; }
VEK_API IVEKTokenPrivileges* CreateUsbKeyInstance_TokenPrivileges() { return nullptr; }
VEK_API IVEKDevice* CreateUsbKeyInstance_Device(IVEKDeviceSet*) { return nullptr; }
VEK_API IVEKApplication* CreateUsbKeyInstance_Application(IVEKDevice*) { return nullptr; }
VEK_API IVEKHashKey* CreateUsbKeyInstance_HashKey(IVEKDevice*) { return nullptr; }
#ifndef FAKE_WITHOUT_CONTAINER
// Left out when `FAKE_WITHOUT_CONTAINER` is defined, giving the build that lacks this last
// factory.
VEK_API IVEKContainer* CreateUsbKeyInstance_Container(IVEKDevice*, IVEKApplication*, IVEKHashKey*) { return nullptr; }
#endif

// Test hooks.
VEK_API long FakeProvider_LiveObjects() { return g_live; }
VEK_API void FakeProvider_SetJournalResult(ULONG code) { g_journalResult = code; }
// NULL clears the journal text to empty.
VEK_API void FakeProvider_SetJournalText(const char* text) { g_journalText = text ? text : ""; }
