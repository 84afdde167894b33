// A device manager of the crypto provider made for one toolkit operation:
// created from the handle's binding, given the handle's key list and initialised.
// The session holds the only reference the toolkit takes and drops it on every
// path out of the operation. One thread; lives inside one call.
#pragma once

#include "SmartList.h"
#include "SmartObject.h"
#include "VEKUsbKey.h"
#include "VekKeyTypes.h"

class CDeviceSession {
public:
    // With bCheckKeyOnce the provider is asked to look for keys once (1) before
    // the key list is added.
    CDeviceSession(CVEKUsbKey* pBinding, CSmartList<tag_VEK_KEY_INFO_EX>& keyInfoList, bool bCheckKeyOnce = false);
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;

    // 0 when the device manager is ready; else kInvalidHandle (no binding),
    // kInvalidObject (no device manager) or the provider's code.
    ULONG Status() const { return m_ulStatus; }
    IVEKDeviceManager* operator->() const { return m_soDeviceManager; }
    IVEKDeviceManager* Get() const { return m_soDeviceManager; }

private:
    CSmartObjPtr<IVEKDeviceManager> m_soDeviceManager;
    ULONG m_ulStatus;
};
