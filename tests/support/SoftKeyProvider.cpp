/*
 * Loads the software key's provider library with dlopen and resolves its four factories and its
 * live-object counter into function pointers. It also wraps them in a Binding whose factory
 * methods forward to them. The constructor either resolves every export or closes the library and
 * throws. unload closes the library once, after which the destructor does nothing.
 */
#include "SoftKeyProvider.h"

#include "TestSupport.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vektest {
namespace {

// Offers the factories the provider's device manager asks its binding for.
class Binding : public IVEKUsbKeyClass {
public:
    // The provider owns this Binding through binding_, so the referenced provider always outlives
    // it.
    explicit Binding(const SoftKeyProvider& provider) : provider_(provider) {}
    // Factories the library exports nothing for return null.
    IVEKDeviceSet* CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE) override { return nullptr; }
    IVEKCertificate* CreateCertificateInstance() override { return nullptr; }
    IVEKKeyAuxClass* CreateAuxClassInstance() override { return provider_.newAuxClass(); }
    IVEKKeyDisplayCertUIEx* CreateCertUIInstance() override { return provider_.newCertUI(); }
    IVEKDeviceManager* CreateDeviceManagerInstance() override { return provider_.newDeviceManager(); }
    IVEKCallQueue* CreateCallQueueInstance() override { return provider_.newCallQueue(); }
    IVEKSessionKey* CreateSessionKeyInstance() override { return nullptr; }
    IVEKTokenPrivileges* CreateTokenPrivilegesInstance() override { return nullptr; }
    IVEKDevice* CreateDeviceInstance(IVEKDeviceSet*) override { return nullptr; }
    IVEKApplication* CreateApplicationInstance(IVEKDevice*) override { return nullptr; }
    IVEKHashKey* CreateHashKeyInstance(IVEKDevice*) override { return nullptr; }
    IVEKContainer* CreateContainerInstance(IVEKDevice*, IVEKApplication*, IVEKHashKey*) override { return nullptr; }

private:
    const SoftKeyProvider& provider_;
};

template <typename T>
T symbol(void* handle, const char* name) {
    void* address = ::dlsym(handle, name);
    // A missing export throws, so the constructor can undo the dlopen.
    if (!address) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<T>(address);
}

}  // namespace

// RTLD_NOW resolves the library's undefined symbols at load time, so an incomplete library fails
// here rather than at a later call.
SoftKeyProvider::SoftKeyProvider() : handle_(::dlopen(builtFile("libVEKCrypto64.so").c_str(), RTLD_NOW)) {
    if (!handle_) throw std::runtime_error(::dlerror());
    try {
        deviceManager_ = symbol<PCreateUsbKeyInstance_DeviceManager>(handle_, "CreateUsbKeyInstance_DeviceManager");
        certUI_ = symbol<PCreateUsbKeyInstance_CertUI>(handle_, "CreateUsbKeyInstance_CertUI");
        auxClass_ = symbol<PCreateUsbKeyInstance_AuxClass>(handle_, "CreateUsbKeyInstance_AuxClass");
        callQueue_ = symbol<PCreateUsbKeyInstance_CallQueue>(handle_, "CreateUsbKeyInstance_CallQueue");
        liveObjects_ = symbol<long (*)()>(handle_, "VEKSoftKey_LiveObjectCount");
    } catch (...) {
        // A destructor does not run when its constructor throws, so the handle is closed here
        // before rethrowing.
        unload();
        throw;
    }
    binding_ = std::make_unique<Binding>(*this);
}

SoftKeyProvider::~SoftKeyProvider() { unload(); }

SoftKeyProvider& SoftKeyProvider::shared() {
    // Heap-allocated and never deleted, so no static teardown closes the library.
    static SoftKeyProvider* provider = new SoftKeyProvider;  // never closed
    return *provider;
}

bool SoftKeyProvider::unload() {
    if (!handle_) return false;
    // handle_ is cleared even when dlclose fails, so a second call returns false.
    const bool closed = ::dlclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace vektest
