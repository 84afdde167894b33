// The software key's provider library (libVEKCrypto64 of this build tree) opened with
// dlopen as the toolkit opens it: its factories, a binding that offers them to a device
// manager, and its count of live provider objects.
#pragma once

#include "VEKUsbKeyDll.h"
#include "VekCryptoProvider.h"

#include <memory>

namespace vektest {

class SoftKeyProvider {
public:
    // Opens the library; throws when it or one of its exports is missing.
    SoftKeyProvider();
    // Closes this reference unless unload() did already.
    ~SoftKeyProvider();
    SoftKeyProvider(const SoftKeyProvider&) = delete;
    SoftKeyProvider& operator=(const SoftKeyProvider&) = delete;

    // One reference kept for the whole process, so the count stays readable across
    // handles. Loading it early also lets the toolkit find it under AddressSanitizer,
    // whose dlopen interceptor hides the toolkit's own run path.
    static SoftKeyProvider& shared();

    IVEKDeviceManager* newDeviceManager() const { return deviceManager_(); }
    IVEKKeyDisplayCertUIEx* newCertUI() const { return certUI_(); }
    IVEKKeyAuxClass* newAuxClass() const { return auxClass_(); }
    IVEKCallQueue* newCallQueue() const { return callQueue_(); }
    // Provider objects alive in this process now.
    long liveObjects() const { return liveObjects_(); }
    // Creates provider objects through this library, for IVEKDeviceManager::Initialize.
    IVEKUsbKeyClass* binding() const { return binding_.get(); }

    // Drops this reference now; true when dlclose succeeded.
    bool unload();

private:
    void* handle_ = nullptr;
    PCreateUsbKeyInstance_DeviceManager deviceManager_ = nullptr;
    PCreateUsbKeyInstance_CertUI certUI_ = nullptr;
    PCreateUsbKeyInstance_AuxClass auxClass_ = nullptr;
    PCreateUsbKeyInstance_CallQueue callQueue_ = nullptr;
    long (*liveObjects_)() = nullptr;
    std::unique_ptr<IVEKUsbKeyClass> binding_;
};

}  // namespace vektest
