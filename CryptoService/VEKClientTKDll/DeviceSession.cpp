#include "DeviceSession.h"

#include "VekErrorCodes.h"

CDeviceSession::CDeviceSession(CVEKUsbKey* pBinding, CSmartList<tag_VEK_KEY_INFO_EX>& keyInfoList,
                               bool bCheckKeyOnce)
    : m_ulStatus(VEK_ERR_INVALID_HANDLE) {
    if (!pBinding) return;
    m_soDeviceManager = pBinding->CreateDeviceManagerInstance();
    if (m_soDeviceManager == nullptr) {
        m_ulStatus = VEK_ERR_INVALID_OBJECT;
        return;
    }
    if (bCheckKeyOnce) m_soDeviceManager->SetKeyCheckTime(1);
    m_ulStatus = m_soDeviceManager->AddKeyEx(&keyInfoList, TRUE);
    if (m_ulStatus != 0) return;
    m_ulStatus = m_soDeviceManager->Initialize(pBinding);
}
