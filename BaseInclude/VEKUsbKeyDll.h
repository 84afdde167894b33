// The crypto provider's factory interface: the binding offers the provider's twelve
// exported factories as these slots, and the provider's device manager calls them on
// the binding it is given. The slot order is a binary contract.
#pragma once

#include "VEKType.h"
#include "VekCryptoProvider.h"
#include "VekKeyTypes.h"

// Provider objects that only pass through the binding.
class IVEKDeviceSet;
class IVEKCertificate;
class IVEKSessionKey;
class IVEKTokenPrivileges;
class IVEKDevice;
class IVEKApplication;
class IVEKHashKey;
class IVEKContainer;

class IVEKUsbKeyClass {
public:
    virtual IVEKDeviceSet* CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE interfaceType) = 0;
    virtual IVEKCertificate* CreateCertificateInstance() = 0;
    virtual IVEKKeyAuxClass* CreateAuxClassInstance() = 0;
    virtual IVEKKeyDisplayCertUIEx* CreateCertUIInstance() = 0;
    virtual IVEKDeviceManager* CreateDeviceManagerInstance() = 0;
    virtual IVEKCallQueue* CreateCallQueueInstance() = 0;
    virtual IVEKSessionKey* CreateSessionKeyInstance() = 0;
    virtual IVEKTokenPrivileges* CreateTokenPrivilegesInstance() = 0;
    virtual IVEKDevice* CreateDeviceInstance(IVEKDeviceSet* pDeviceSet) = 0;
    virtual IVEKApplication* CreateApplicationInstance(IVEKDevice* pDevice) = 0;
    virtual IVEKHashKey* CreateHashKeyInstance(IVEKDevice* pDevice) = 0;
    virtual IVEKContainer* CreateContainerInstance(IVEKDevice* pDevice, IVEKApplication* pApplication,
                                                   IVEKHashKey* pHashKey) = 0;
    virtual ~IVEKUsbKeyClass() {}
};

// The provider library's exported factories (plain C names).
typedef IVEKDeviceSet* (*PCreateUsbKeyInstance_DeviceSet)(DWORD32 interfaceType);
typedef IVEKCertificate* (*PCreateUsbKeyInstance_Certificate)();
typedef IVEKKeyAuxClass* (*PCreateUsbKeyInstance_AuxClass)();
typedef IVEKKeyDisplayCertUIEx* (*PCreateUsbKeyInstance_CertUI)();
typedef IVEKDeviceManager* (*PCreateUsbKeyInstance_DeviceManager)();
typedef IVEKCallQueue* (*PCreateUsbKeyInstance_CallQueue)();
typedef IVEKSessionKey* (*PCreateUsbKeyInstance_SessionKey)();
typedef IVEKTokenPrivileges* (*PCreateUsbKeyInstance_TokenPrivileges)();
typedef IVEKDevice* (*PCreateUsbKeyInstance_Device)(IVEKDeviceSet* pDeviceSet);
typedef IVEKApplication* (*PCreateUsbKeyInstance_Application)(IVEKDevice* pDevice);
typedef IVEKHashKey* (*PCreateUsbKeyInstance_HashKey)(IVEKDevice* pDevice);
typedef IVEKContainer* (*PCreateUsbKeyInstance_Container)(IVEKDevice* pDevice, IVEKApplication* pApplication,
                                                          IVEKHashKey* pHashKey);
