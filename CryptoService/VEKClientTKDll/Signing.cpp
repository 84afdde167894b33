// PKCS#1 and PKCS#7 signing, the result slots, the provider's call journal and
// the message of the last error (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "DebugLogMgr.h"
#include "DeviceSession.h"
#include "PublicFun.h"
#include "ResultCopy.h"
#include "SigningInput.h"
#include "SmartBuffer.h"
#include "VekErrorCodes.h"
#include "VekUsbKeyErrorMessage.h"

#include <string.h>

namespace {

// Clears the PIN handed to the provider when the signing step ends, however it ends.
class CProviderPinGuard {
public:
    CProviderPinGuard(IVEKDeviceManager* pDeviceManager, tag_VEK_CERT_INFO& cert)
        : m_pDeviceManager(pDeviceManager), m_cert(cert) {}
    ~CProviderPinGuard() {
        wchar_t empty[1] = {L'\0'};
        m_pDeviceManager->SetPinCode(VEK_PIN_CODE_TYPE_USER, empty, &m_cert);
    }
    CProviderPinGuard(const CProviderPinGuard&) = delete;
    CProviderPinGuard& operator=(const CProviderPinGuard&) = delete;

private:
    IVEKDeviceManager* m_pDeviceManager;
    tag_VEK_CERT_INFO& m_cert;
};

}  // namespace

BOOL CVEKClientTKImp::P1Sign(LPCSTR lpszValue, BOOL bIsBase64) {
    m_LastError = 0;
    if (!lpszValue) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    m_LastError = P1SignEx(SigningInput::Wide(lpszValue), bIsBase64, m_P1SignResultBase64);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::P7Sign(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    if (!lpszValue) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    m_LastError = P7SignEx(SigningInput::Wide(lpszValue), bIsBase64, bIsDetach, bIncludeCert, m_P7SignResultBase64);
    return m_LastError == 0;
}

ULONG CVEKClientTKImp::P7SignForManager(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    if (!lpszValue) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    m_LastError = P7SignForManagerEx(SigningInput::Wide(lpszValue), bIsBase64, bIsDetach, bIncludeCert, m_P7SignResultBase64);
    return m_LastError == 0;
}

ULONG CVEKClientTKImp::SignInDialog(const CString& orgData, BOOL bBase64, BOOL bPkcs7, BOOL bDetach,
                                    BOOL bIncludeCert, CString& SignBase64) {
    ByteVector data;
    ULONG ulResult = SigningInput::Read(m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (ulResult != 0) return ulResult;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    ulResult = SelectCertInDialog(&*deviceManager, bPkcs7);
    if (ulResult != 0) return ulResult;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    ulResult = GetDigestAlgEnumEx(hashAlg);
    if (ulResult != 0) return ulResult;

    deviceManager->SetForcePinDialog(m_bForcePinDialog);
    tag_VEK_CERT_INFO cert = m_SelectCertList[0];
    CSmartBuffer signature;
    ulResult = bPkcs7 ? deviceManager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(),
                                              &signature)
                      : deviceManager->P1Sign(&cert, hashAlg, data.data(), data.size(), &signature);
    if (ulResult != 0) {
        RetryTimes = deviceManager->GetPinRetryTimes();
        return ulResult;
    }
    if (signature.GetSize() == 0) return VEK_ERR_FAILED;
    SignBase64 = SigningInput::ToBase64(signature.GetBytes(), signature.GetSize());
    return 0;
}

ULONG CVEKClientTKImp::P1SignEx(const CString& orgData, BOOL bBase64, CString& SignBase64) {
    return SignInDialog(orgData, bBase64, FALSE, FALSE, FALSE, SignBase64);
}

ULONG CVEKClientTKImp::P7SignEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                CString& SignBase64) {
    return SignInDialog(orgData, bBase64, TRUE, bDetach, bIncludeCert, SignBase64);
}

ULONG CVEKClientTKImp::P7SignForManagerEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                          CString& SignBase64) {
    ByteVector data;
    ULONG ulResult = SigningInput::Read(m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (ulResult != 0) return ulResult;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    if (m_SelectCertList.GetCount() == 0) return VEK_ERR_NO_CERT_SELECTED;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    ulResult = GetDigestAlgEnumEx(hashAlg);
    if (ulResult != 0) return ulResult;

    tag_VEK_CERT_INFO cert = m_SelectCertList[0];
    CProviderPinGuard pinGuard(&*deviceManager, cert);
    ulResult = deviceManager->SetPinCode(VEK_PIN_CODE_TYPE_USER, m_szUserPinCode.GetBuffer(), &cert);
    if (ulResult != 0) return ulResult;
    CSmartBuffer signature;
    ulResult = deviceManager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(), &signature);
    if (ulResult != 0) {
        RetryTimes = deviceManager->GetPinRetryTimes();
        return ulResult;
    }
    if (signature.GetSize() == 0) return VEK_ERR_FAILED;
    SignBase64 = SigningInput::ToBase64(signature.GetBytes(), signature.GetSize());
    return 0;
}

BOOL CVEKClientTKImp::P7SignFromP1(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach) {
    m_LastError = 0;
    if (!lpszValue) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    const CString orgData = SigningInput::Wide(lpszValue);
    m_LastError = P1SignEx(orgData, bIsBase64, m_P1SignResultBase64);
    if (m_LastError != 0 || m_P1SignResultBase64.IsEmpty()) {
        m_P7SignResultBase64.Empty();
        return FALSE;
    }
    CSmartObjPtr<IVEKKeyAuxClass> soAux(m_pVekUsbKey->CreateAuxClassInstance());
    if (soAux == nullptr) {
        m_LastError = VEK_ERR_INVALID_OBJECT;
        return FALSE;
    }
    // The assembly gets the very bytes the PKCS#1 step signed.
    ByteVector data;
    SigningInput::Read(true, orgData, bIsBase64, data);
    ByteVector signature = SigningInput::FromBase64(m_P1SignResultBase64);
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    m_LastError = GetDigestAlgEnumEx(hashAlg);
    if (m_LastError != 0) return FALSE;
    CString certBase64;
    m_LastError = GetSignCertBase64Ex(certBase64);
    if (m_LastError != 0) return FALSE;
    ByteVector certDer = SigningInput::FromBase64(certBase64);

    VEK_P1_TO_P7_PARAM param;
    memset(&param, 0, sizeof(param));
    param.DetachType = bIsDetach;
    param.HashAlg = hashAlg;
    param.OrgDataBuffer = data.data();
    param.OrgDataLen = data.size();
    param.P1DataBuffer = signature.data();
    param.P1DataLen = signature.size();
    param.CertBuffer = certDer.data();
    param.CertLen = certDer.size();

    DWORD size = 0;
    m_LastError = soAux->AssembleP1DataToP7Data(&param, nullptr, &size);
    if (m_LastError != 0) return FALSE;
    ByteVector p7(size, 0);
    m_LastError = soAux->AssembleP1DataToP7Data(&param, p7.data(), &size);
    if (m_LastError != 0) return FALSE;
    m_P7SignResultBase64 = SigningInput::ToBase64(p7.data(), size);
    return TRUE;
}

BOOL CVEKClientTKImp::GetP1SignResult(char* pResult, INT* pResultLen) {
    m_LastError = ResultCopy::Slot(m_P1SignResultBase64, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::GetP7SignResult(char* pResult, INT* pResultLen) {
    m_LastError = ResultCopy::Slot(m_P7SignResultBase64, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::GetP7SignFromP1Result(char* pResult, INT* pResultLen) {
    m_LastError = ResultCopy::Slot(m_P7SignResultBase64, XQSA_ERROR_P7SIGN_RESULT_INVALID, pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::CallQueueEnable(BOOL bCallQueueEnable, BOOL bHeadInfoEnable) {
    m_LastError = 0;
    if (m_soCallQueue == nullptr) {
        m_LastError = VEK_ERR_INVALID_HANDLE;
        return FALSE;
    }
    m_LastError = m_soCallQueue->Enable(bCallQueueEnable, bHeadInfoEnable);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::CallQueueClear() {
    m_LastError = 0;
    if (m_soCallQueue == nullptr) {
        m_LastError = VEK_ERR_INVALID_HANDLE;
        return FALSE;
    }
    m_LastError = m_soCallQueue->Clear();
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::CallQueueGet(char* pResult, INT* pResultLen) {
    m_LastError = 0;
    if (m_soCallQueue == nullptr) {
        m_LastError = VEK_ERR_INVALID_HANDLE;
        return FALSE;
    }
    if (!pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Declared wide, but the journal is narrow text.
    const char* journal = reinterpret_cast<const char*>(m_soCallQueue->Get());
    const int length = journal ? static_cast<int>(strlen(journal)) : 0;
    if (length == 0) {
        m_LastError = VEK_ERR_DATA_NOT_READY;
        return FALSE;
    }
    m_LastError = ResultCopy::ZeroFilled(journal, length, pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::GetLastErrorMessage(char* pResult, INT* pResultLen) {
    VEK_LOG_ERROR_AT(L"VEKClientTKImp.cpp", L"GetLastErrorMessage")(L"获取错误信息描述");
    if (!pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    CVEKErrorMessage::retrytimes = RetryTimes;
    CString message;
    CVEKErrorMessage::GetErrorcodeMessage(m_LastError, message);
    if (message.IsEmpty()) {
        *pResultLen = 0;
        return FALSE;
    }
    const CStringA narrow = SigningInput::Narrow(message);
    const ULONG ulCopied = ResultCopy::Plain(narrow, narrow.GetLength(), pResult, pResultLen);
    if (ulCopied != 0) m_LastError = ulCopied;
    return ulCopied == 0;
}
