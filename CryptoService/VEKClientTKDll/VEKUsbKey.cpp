/*
 * Binds a provider shared library through dlopen and resolves twelve exported factory functions
 * from it. Each Create…Instance method forwards to its factory, or returns null when that factory
 * pointer is null. LoadDll must succeed before any factory yields an object. Loading again first
 * closes the previous library. The destructor closes the library through UnloadDll.
 */
#include "VEKUsbKey.h"

#include "VEKCstring.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// Longest library name the binding accepts, in narrow bytes.
constexpr size_t kMaxNameBytes = 127;

// Resolves one factory; false (member untouched) when the loader reports an error.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& member) {
    // Clears any pending loader error first, because dlsym may return null for a symbol that
    // exists; only dlerror tells failure apart.
    dlerror();
    void* symbol = dlsym(library, name);
    if (dlerror() != nullptr) return false;
    member = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

// Every factory pointer starts null, so each Create method returns null until LoadDll resolves it.
CVEKUsbKey::CVEKUsbKey()
    : m_hDllInstance(nullptr),
      m_CreateUsbKeyInstance_DeviceSet(nullptr),
      m_CreateUsbKeyInstance_Certificate(nullptr),
      m_CreateUsbKeyInstance_AuxClass(nullptr),
      m_CreateUsbKeyInstance_CertUI(nullptr),
      m_CreateUsbKeyInstance_DeviceManager(nullptr),
      m_CreateUsbKeyInstance_CallQueue(nullptr),
      m_CreateUsbKeyInstance_SessionKey(nullptr),
      m_CreateUsbKeyInstance_TokenPrivileges(nullptr),
      m_CreateUsbKeyInstance_Device(nullptr),
      m_CreateUsbKeyInstance_Application(nullptr),
      m_CreateUsbKeyInstance_HashKey(nullptr),
      m_CreateUsbKeyInstance_Container(nullptr) {}

CVEKUsbKey::~CVEKUsbKey() { UnloadDll(); }

DWORD CVEKUsbKey::LoadDll(LPCTSTR pszDllPath) {
    // Loading while a library is open closes that library first.
    if (m_hDllInstance) UnloadDll();
    const CStringA narrow(pszDllPath);
    // A longer name would be cut and could name another library: refuse it instead.
    if (static_cast<size_t>(narrow.GetLength()) > kMaxNameBytes) return static_cast<DWORD>(-1);
    char name[kMaxNameBytes + 1] = {};
    std::memcpy(name, narrow.GetString(), static_cast<size_t>(narrow.GetLength()));

    m_hDllInstance = dlopen(name, RTLD_LAZY);
    if (!m_hDllInstance) {
        const char* why = dlerror();
        // The loader's reason goes to stdout and is flushed at once.
        std::printf("err %s", why ? why : "");
        std::fflush(stdout);
        return static_cast<DWORD>(-1);
    }
    void* lib = m_hDllInstance;
    // The && chain stops at the first missing symbol. Factories resolved before it keep their new
    // addresses, the library stays open, and the call still returns -1.
    const bool all = resolve(lib, "CreateUsbKeyInstance_DeviceSet", m_CreateUsbKeyInstance_DeviceSet) &&
                     resolve(lib, "CreateUsbKeyInstance_Certificate", m_CreateUsbKeyInstance_Certificate) &&
                     resolve(lib, "CreateUsbKeyInstance_AuxClass", m_CreateUsbKeyInstance_AuxClass) &&
                     resolve(lib, "CreateUsbKeyInstance_CertUI", m_CreateUsbKeyInstance_CertUI) &&
                     resolve(lib, "CreateUsbKeyInstance_DeviceManager", m_CreateUsbKeyInstance_DeviceManager) &&
                     resolve(lib, "CreateUsbKeyInstance_CallQueue", m_CreateUsbKeyInstance_CallQueue) &&
                     resolve(lib, "CreateUsbKeyInstance_SessionKey", m_CreateUsbKeyInstance_SessionKey) &&
                     resolve(lib, "CreateUsbKeyInstance_TokenPrivileges", m_CreateUsbKeyInstance_TokenPrivileges) &&
                     resolve(lib, "CreateUsbKeyInstance_Device", m_CreateUsbKeyInstance_Device) &&
                     resolve(lib, "CreateUsbKeyInstance_Application", m_CreateUsbKeyInstance_Application) &&
                     resolve(lib, "CreateUsbKeyInstance_HashKey", m_CreateUsbKeyInstance_HashKey) &&
                     resolve(lib, "CreateUsbKeyInstance_Container", m_CreateUsbKeyInstance_Container);
    return all ? 0 : static_cast<DWORD>(-1);
}

void CVEKUsbKey::UnloadDll() {
    // m_hDllInstance is reset, so a later UnloadDll or the destructor does not close the library a
    // second time.
    if (m_hDllInstance) dlclose(m_hDllInstance);
    m_hDllInstance = nullptr;
}

IVEKDeviceSet* CVEKUsbKey::CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE interfaceType) {
    // interfaceType is passed to the factory as a DWORD32.
    return m_CreateUsbKeyInstance_DeviceSet ? m_CreateUsbKeyInstance_DeviceSet(static_cast<DWORD32>(interfaceType))
                                            : nullptr;
}
IVEKCertificate* CVEKUsbKey::CreateCertificateInstance() {
    return m_CreateUsbKeyInstance_Certificate ? m_CreateUsbKeyInstance_Certificate() : nullptr;
}
IVEKKeyAuxClass* CVEKUsbKey::CreateAuxClassInstance() {
    return m_CreateUsbKeyInstance_AuxClass ? m_CreateUsbKeyInstance_AuxClass() : nullptr;
}
IVEKKeyDisplayCertUIEx* CVEKUsbKey::CreateCertUIInstance() {
    return m_CreateUsbKeyInstance_CertUI ? m_CreateUsbKeyInstance_CertUI() : nullptr;
}
IVEKDeviceManager* CVEKUsbKey::CreateDeviceManagerInstance() {
    return m_CreateUsbKeyInstance_DeviceManager ? m_CreateUsbKeyInstance_DeviceManager() : nullptr;
}
IVEKCallQueue* CVEKUsbKey::CreateCallQueueInstance() {
    return m_CreateUsbKeyInstance_CallQueue ? m_CreateUsbKeyInstance_CallQueue() : nullptr;
}
IVEKSessionKey* CVEKUsbKey::CreateSessionKeyInstance() {
    return m_CreateUsbKeyInstance_SessionKey ? m_CreateUsbKeyInstance_SessionKey() : nullptr;
}
IVEKTokenPrivileges* CVEKUsbKey::CreateTokenPrivilegesInstance() {
    return m_CreateUsbKeyInstance_TokenPrivileges ? m_CreateUsbKeyInstance_TokenPrivileges() : nullptr;
}
IVEKDevice* CVEKUsbKey::CreateDeviceInstance(IVEKDeviceSet* pDeviceSet) {
    return m_CreateUsbKeyInstance_Device ? m_CreateUsbKeyInstance_Device(pDeviceSet) : nullptr;
}
IVEKApplication* CVEKUsbKey::CreateApplicationInstance(IVEKDevice* pDevice) {
    return m_CreateUsbKeyInstance_Application ? m_CreateUsbKeyInstance_Application(pDevice) : nullptr;
}
IVEKHashKey* CVEKUsbKey::CreateHashKeyInstance(IVEKDevice* pDevice) {
    return m_CreateUsbKeyInstance_HashKey ? m_CreateUsbKeyInstance_HashKey(pDevice) : nullptr;
}
IVEKContainer* CVEKUsbKey::CreateContainerInstance(IVEKDevice* pDevice, IVEKApplication* pApplication,
                                                   IVEKHashKey* pHashKey) {
    return m_CreateUsbKeyInstance_Container ? m_CreateUsbKeyInstance_Container(pDevice, pApplication, pHashKey)
                                            : nullptr;
}
