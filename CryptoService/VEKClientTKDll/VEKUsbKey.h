// CVEKUsbKey: the binding of the crypto provider library. It opens the library,
// resolves its twelve factories in a fixed order and offers them as IVEKUsbKeyClass;
// the provider's device manager calls back into it. Owned by one toolkit handle; the
// library stays open until UnloadDll or destruction.
#pragma once

#include "VEKType.h"
#include "VEKUsbKeyDll.h"

class CVEKUsbKey : public IVEKUsbKeyClass {
public:
    CVEKUsbKey();
    ~CVEKUsbKey() override;
    CVEKUsbKey(const CVEKUsbKey&) = delete;
    CVEKUsbKey& operator=(const CVEKUsbKey&) = delete;

    // 0 when the library opened and all twelve factories were found, else -1 (a library
    // opened before the missing factory stays open until the next load or unload).
    DWORD LoadDll(LPCTSTR pszDllPath);
    void UnloadDll();

    IVEKDeviceSet* CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE interfaceType) override;
    IVEKCertificate* CreateCertificateInstance() override;
    IVEKKeyAuxClass* CreateAuxClassInstance() override;
    IVEKKeyDisplayCertUIEx* CreateCertUIInstance() override;
    IVEKDeviceManager* CreateDeviceManagerInstance() override;
    IVEKCallQueue* CreateCallQueueInstance() override;
    IVEKSessionKey* CreateSessionKeyInstance() override;
    IVEKTokenPrivileges* CreateTokenPrivilegesInstance() override;
    IVEKDevice* CreateDeviceInstance(IVEKDeviceSet* pDeviceSet) override;
    IVEKApplication* CreateApplicationInstance(IVEKDevice* pDevice) override;
    IVEKHashKey* CreateHashKeyInstance(IVEKDevice* pDevice) override;
    IVEKContainer* CreateContainerInstance(IVEKDevice* pDevice, IVEKApplication* pApplication,
                                           IVEKHashKey* pHashKey) override;

private:
    void* m_hDllInstance;
    PCreateUsbKeyInstance_DeviceSet m_CreateUsbKeyInstance_DeviceSet;
    PCreateUsbKeyInstance_Certificate m_CreateUsbKeyInstance_Certificate;
    PCreateUsbKeyInstance_AuxClass m_CreateUsbKeyInstance_AuxClass;
    PCreateUsbKeyInstance_CertUI m_CreateUsbKeyInstance_CertUI;
    PCreateUsbKeyInstance_DeviceManager m_CreateUsbKeyInstance_DeviceManager;
    PCreateUsbKeyInstance_CallQueue m_CreateUsbKeyInstance_CallQueue;
    PCreateUsbKeyInstance_SessionKey m_CreateUsbKeyInstance_SessionKey;
    PCreateUsbKeyInstance_TokenPrivileges m_CreateUsbKeyInstance_TokenPrivileges;
    PCreateUsbKeyInstance_Device m_CreateUsbKeyInstance_Device;
    PCreateUsbKeyInstance_Application m_CreateUsbKeyInstance_Application;
    PCreateUsbKeyInstance_HashKey m_CreateUsbKeyInstance_HashKey;
    PCreateUsbKeyInstance_Container m_CreateUsbKeyInstance_Container;
};
