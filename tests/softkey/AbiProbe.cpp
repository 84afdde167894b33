/*
 * Provides stub provider objects whose methods only store their own vtable index in lastSlot and
 * return a dummy value, so a test that calls a raw vtable entry can tell which override it
 * reached. Counted supplies slots 0 to 2 (Destroy, AddRef, Release) for the four smart-object
 * types, and each derived class stores, in every override, the slot its interface puts it at. All
 * stubs, plus a real CSmartBuffer and CSmartList, live in one lazily created Probes bundle.
 * releaseAll destroys that bundle, so the next accessor call builds fresh objects and pointers
 * handed out earlier dangle.
 */
#include "AbiProbe.h"

#include <memory>

namespace abiprobe {

// -1 means that no probe method has been reached since the last reset.
int lastSlot = -1;

namespace {

template <typename Interface>
class Counted : public Interface {
public:
    // These overrides do nothing besides record the slot, and Release frees nothing, so the
    // objects stay owned by Probes whatever counts a caller sees.
    void Destroy() override { lastSlot = 0; }
    ULONG AddRef() override {
        lastSlot = 1;
        return 1;
    }
    ULONG Release() override {
        lastSlot = 2;
        return 0;
    }
};

class DeviceManager : public Counted<IVEKDeviceManager> {
public:
    // The assignment both records the slot and returns it as the ULONG result.
    ULONG EnablePinStatusCheck(BOOL) override { return lastSlot = 3; }
    ULONG Initialize(IVEKUsbKeyClass*) override { return lastSlot = 4; }
    ULONG GetCertList(ISmartList<tag_VEK_CERT_FILTER_ITEM>*, ISmartList<tag_VEK_CERT_INFO>*) override {
        return lastSlot = 7;
    }
    ULONG KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE, LPCSTR, VEK_PIN_CODE_TYPE, LPCSTR, LPCSTR,
                                   VEK_PIN_INFO*) override {
        return lastSlot = 10;
    }
    ULONG P1Sign(VEK_CERT_INFO*, VEK_HASH_ALG, BYTE*, DWORD, IBuffer*) override { return lastSlot = 18; }
    ULONG P7Sign(VEK_CERT_INFO*, VEK_HASH_ALG, BOOL, BOOL, BYTE*, DWORD, IBuffer*) override { return lastSlot = 19; }
    void SetKeyCheckTime(ULONG) override { lastSlot = 58; }
    ULONG AddKeyEx(ISmartList<tag_VEK_KEY_INFO_EX>*, BOOL) override { return lastSlot = 60; }
    ULONG SetForcePinDialog(BOOL) override { return lastSlot = 66; }
    ULONG SetPinCode(VEK_PIN_CODE_TYPE, LPWSTR, VEK_CERT_INFO*) override { return lastSlot = 67; }
    int GetPinRetryTimes() override { return lastSlot = 68; }
};

class CertUI : public Counted<IVEKKeyDisplayCertUIEx> {
public:
    ULONG RefreshDisplayCerts(ISmartList<tag_VEK_CERT_INFO>*) override { return lastSlot = 3; }
    ULONG DisplayUI(BOOL, ISmartList<tag_VEK_CERT_INFO>*, ISmartList<tag_VEK_CERT_INFO>*) override {
        return lastSlot = 4;
    }
    ULONG EnableSingleCertSkipUI(BOOL) override { return lastSlot = 5; }
};

class AuxClass : public Counted<IVEKKeyAuxClass> {
public:
    ULONG AssembleP1DataToP7Data(VEK_P1_TO_P7_PARAM*, BYTE*, DWORD*) override { return lastSlot = 9; }
};

class CallQueue : public Counted<IVEKCallQueue> {
public:
    ULONG Enable(BOOL, BOOL) override { return lastSlot = 3; }
    ULONG Clear() override { return lastSlot = 4; }
    LPCWSTR Get() override {
        lastSlot = 5;
        return L"";
    }
};

// This class derives from the interface directly, not from Counted, so its numbering starts at 0
// with CreateDeviceSetInstance.
class UsbKeyClass : public IVEKUsbKeyClass {
public:
    IVEKDeviceSet* CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE) override { return record<IVEKDeviceSet>(0); }
    IVEKCertificate* CreateCertificateInstance() override { return record<IVEKCertificate>(1); }
    IVEKKeyAuxClass* CreateAuxClassInstance() override { return record<IVEKKeyAuxClass>(2); }
    IVEKKeyDisplayCertUIEx* CreateCertUIInstance() override { return record<IVEKKeyDisplayCertUIEx>(3); }
    IVEKDeviceManager* CreateDeviceManagerInstance() override { return record<IVEKDeviceManager>(4); }
    IVEKCallQueue* CreateCallQueueInstance() override { return record<IVEKCallQueue>(5); }
    IVEKSessionKey* CreateSessionKeyInstance() override { return record<IVEKSessionKey>(6); }
    IVEKTokenPrivileges* CreateTokenPrivilegesInstance() override { return record<IVEKTokenPrivileges>(7); }
    IVEKDevice* CreateDeviceInstance(IVEKDeviceSet*) override { return record<IVEKDevice>(8); }
    IVEKApplication* CreateApplicationInstance(IVEKDevice*) override { return record<IVEKApplication>(9); }
    IVEKHashKey* CreateHashKeyInstance(IVEKDevice*) override { return record<IVEKHashKey>(10); }
    IVEKContainer* CreateContainerInstance(IVEKDevice*, IVEKApplication*, IVEKHashKey*) override {
        return record<IVEKContainer>(11);
    }

private:
    template <typename T>
    T* record(int slot) {
        lastSlot = slot;
        return nullptr;
    }
};

struct Probes {
    DeviceManager deviceManager;
    CertUI certUI;
    AuxClass auxClass;
    CallQueue callQueue;
    UsbKeyClass usbKeyClass;
    CSmartBuffer buffer;
    CSmartList<tag_VEK_CERT_FILTER_ITEM> filterList;
};

// The bundle is made on first use and again after releaseAll has reset it.
std::unique_ptr<Probes>& probes() {
    static std::unique_ptr<Probes> instance;
    if (!instance) instance = std::make_unique<Probes>();
    return instance;
}

}  // namespace

IVEKDeviceManager* deviceManager() { return &probes()->deviceManager; }
IVEKKeyDisplayCertUIEx* certUI() { return &probes()->certUI; }
IVEKKeyAuxClass* auxClass() { return &probes()->auxClass; }
IVEKCallQueue* callQueue() { return &probes()->callQueue; }
IVEKUsbKeyClass* usbKeyClass() { return &probes()->usbKeyClass; }
IBuffer* buffer() { return &probes()->buffer; }
ISmartList<tag_VEK_CERT_FILTER_ITEM>* filterList() { return &probes()->filterList; }
void releaseAll() { probes().reset(); }

}  // namespace abiprobe
