// The provider library's exported factories and its test hook. A factory returns a new
// object with reference count 0, or NULL for kinds the software key does not make (and
// for kinds switched off with "factory.<Kind>=null" in ui.conf, and once the library closed).
#include "AuxClass.h"
#include "CallQueue.h"
#include "CertDialog.h"
#include "DeviceManager.h"
#include "ProviderEntry.h"
#include "ProviderState.h"
#include "VEKUsbKeyDll.h"
#include "VekExport.h"

#include <new>

namespace softkey {

std::atomic<long>& liveProviderObjects() {
    static std::atomic<long> count{0};
    return count;
}

namespace {

template <typename Object>
Object* make(const char* kind) {
    const ProviderEntry entry;
    if (!entry) return nullptr;
    try {
        if (currentUiConfig()->factoryDisabled(kind)) return nullptr;
        return new (std::nothrow) Object;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

}  // namespace softkey

using namespace softkey;

VEK_API IVEKDeviceSet* CreateUsbKeyInstance_DeviceSet(DWORD32) { return nullptr; }
VEK_API IVEKCertificate* CreateUsbKeyInstance_Certificate() { return nullptr; }
VEK_API IVEKKeyAuxClass* CreateUsbKeyInstance_AuxClass() { return make<AuxClass>("AuxClass"); }
VEK_API IVEKKeyDisplayCertUIEx* CreateUsbKeyInstance_CertUI() { return make<CertDialog>("CertUI"); }
VEK_API IVEKDeviceManager* CreateUsbKeyInstance_DeviceManager() { return make<DeviceManager>("DeviceManager"); }
VEK_API IVEKCallQueue* CreateUsbKeyInstance_CallQueue() { return make<CallQueue>("CallQueue"); }
VEK_API IVEKSessionKey* CreateUsbKeyInstance_SessionKey() { return nullptr; }
VEK_API IVEKTokenPrivileges* CreateUsbKeyInstance_TokenPrivileges() { return nullptr; }
VEK_API IVEKDevice* CreateUsbKeyInstance_Device(IVEKDeviceSet*) { return nullptr; }
VEK_API IVEKApplication* CreateUsbKeyInstance_Application(IVEKDevice*) { return nullptr; }
VEK_API IVEKHashKey* CreateUsbKeyInstance_HashKey(IVEKDevice*) { return nullptr; }
VEK_API IVEKContainer* CreateUsbKeyInstance_Container(IVEKDevice*, IVEKApplication*, IVEKHashKey*) { return nullptr; }

// Test hook: provider objects alive in this process.
VEK_API long VEKSoftKey_LiveObjectCount() { return liveProviderObjects().load(); }
