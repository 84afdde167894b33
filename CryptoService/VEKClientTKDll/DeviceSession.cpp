/*
 * Builds a device manager from the binding and records in the status the first step that fails.
 * Each later step runs only while every earlier one returned 0.
 */
#include "DeviceSession.h"

#include "VekErrorCodes.h"

CDeviceSession::CDeviceSession(CVEKUsbKey* pBinding, CSmartList<tag_VEK_KEY_INFO_EX>& keyInfoList, bool bCheckKeyOnce)
    : m_ulStatus(VekError::kInvalidHandle) {
    if (!pBinding) return;
    m_soDeviceManager = pBinding->CreateDeviceManagerInstance();
    if (m_soDeviceManager == nullptr) {
        m_ulStatus = VekError::kInvalidObject;
        return;
    }
    if (bCheckKeyOnce) m_soDeviceManager->SetKeyCheckTime(1);
    m_ulStatus = m_soDeviceManager->AddKeyEx(&keyInfoList, TRUE);
    if (m_ulStatus != 0) return;
    m_ulStatus = m_soDeviceManager->Initialize(pBinding);
}
