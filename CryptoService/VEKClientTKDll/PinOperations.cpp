// PIN change, the preset certificate and PIN, and signing by serial number and
// PIN with its JSON result (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "CertFilters.h"
#include "DebugLogMgr.h"
#include "DeviceSession.h"
#include "PublicFun.h"
#include "ResultCopy.h"
#include "SigningInput.h"
#include "SmartBuffer.h"
#include "VekConvert.h"
#include "VekErrorCodes.h"

#include <vector>

namespace {

// Peers parse these two texts as they stand.
const wchar_t kPinSignFailure[] = L"{\"result\":%d,\"remainretrycount\":%d}";
const wchar_t kPinSignSuccess[] =
    L"{\"result\":%d,\"signdata\":\"%ls\",\"cert\":\"%ls\",\"algid\":\"%ls\",\"signalgid\":\"%ls\"}";

constexpr ULONG kLogoutNotSupported = 0xE0000008;

#define PIN_SIGN_LOG_ERROR VEK_LOG_ERROR_AT(L"VEKClientTKImp.cpp", L"P1SignExWithPin")
#define PIN_SIGN_LOG_INFO VEK_LOG_INFO_AT(L"VEKClientTKImp.cpp", L"P1SignExWithPin")

void WriteFailure(CString& csResult, int remainRetryCount) { csResult.Format(kPinSignFailure, -1, remainRetryCount); }

}  // namespace

HRESULT CVEKClientTKImp::ChangePinCode(LPCSTR lpcCertSn, long pinCodeType, LPCSTR lpcCurrentPin, LPCSTR lpcNewPin) {
    if (!lpcCertSn || !lpcCurrentPin || !lpcNewPin) return VEK_ERR_INVALID_PARAMETER;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    const VEK_PIN_CODE_TYPE pinType = static_cast<VEK_PIN_CODE_TYPE>(pinCodeType);
    if (*lpcCertSn != '\0') {
        return deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, lpcCertSn, pinType,
                                                       lpcCurrentPin, lpcNewPin, nullptr);
    }
    if (m_SelectCertList.GetCount() == 0) return VEK_ERR_NO_CERT_SELECTED;
    const CStringA serial = SigningInput::Narrow(CString(static_cast<const wchar_t*>(m_SelectCertList[0].SerialNumber)));
    return deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, serial, pinType, lpcCurrentPin,
                                                   lpcNewPin, nullptr);
}

ULONG CVEKClientTKImp::SetCert(const CString& strCertSN) {
    m_LastError = 0;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    m_LastError = deviceManager.Status();
    if (m_LastError != 0) return m_LastError;
    CCertFilterList filters = CertFilters::ForSerial(m_CertFilterList, strCertSN);
    CSmartList<tag_VEK_CERT_INFO> certs;
    m_LastError = deviceManager->GetCertList(&filters, &certs);
    if (m_LastError != 0) return m_LastError;
    if (certs.GetCount() == 0) {
        m_LastError = VEK_ERR_CERT_NOT_FOUND;
        return m_LastError;
    }
    // The named certificate is the one that signs next.
    m_SelectCertList.Clear();
    m_SelectCertList.AddItem(certs[0]);
    return 1;
}

ULONG CVEKClientTKImp::SetPinCode(LPCSTR lpPinCode) {
    m_LastError = 0;
    if (!lpPinCode) return VEK_ERR_INVALID_PARAMETER;
    m_szUserPinCode.Empty();
    const int length = MultiByteToWideChar(CP_UTF8, 0, lpPinCode, -1, nullptr, 0);
    if (length > 1) {
        std::vector<wchar_t> wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, lpPinCode, -1, wide.data(), length);
        m_szUserPinCode = wide.data();
    }
    return 1;
}

void CVEKClientTKImp::SetForcePinDialog(BOOL bForcePinDialog) { m_bForcePinDialog = bForcePinDialog; }

BOOL CVEKClientTKImp::P1SignWithPin(LPCSTR lpszSN, LPCSTR lpszPIN, LPCSTR lpszOrg, BOOL bIsBase64) {
    m_LastError = 0;
    if (!lpszSN || !lpszPIN || !lpszOrg) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    m_LastError = P1SignExWithPin(SigningInput::Wide(lpszSN), SigningInput::Wide(lpszPIN), SigningInput::Wide(lpszOrg), bIsBase64, m_csPinSignResult);
    return m_LastError == 0;
}

ULONG CVEKClientTKImp::P1SignExWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg,
                                       BOOL bBase64, CString& csResult) {
    WriteFailure(csResult, -1);
    const ULONG ulResult = SignWithPin(strSN, strPIN, strOrg, bBase64, csResult);
    PIN_SIGN_LOG_INFO(L"Leave,Errorcode:%d", static_cast<int>(ulResult));
    return ulResult;
}

// Every outcome leaves a JSON text in csResult; the caller logs the final code.
ULONG CVEKClientTKImp::SignWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg, BOOL bBase64,
                                   CString& csResult) {
    if (!m_pVekUsbKey || strSN.IsEmpty() || strOrg.IsEmpty()) return VEK_ERR_INVALID_HANDLE;
    ByteVector data;
    ULONG ulResult = SigningInput::Read(true, strOrg, bBase64, data);
    if (ulResult != 0) return ulResult;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();

    CSmartList<tag_VEK_CERT_INFO> certs;
    deviceManager->GetCertList(&m_CertFilterList, &certs);
    int found = -1;
    for (LONG i = 0; i < certs.GetCount() && found < 0; ++i) {
        if (strSN.Compare(static_cast<const wchar_t*>(certs[static_cast<int>(i)].SerialNumber)) == 0) {
            found = static_cast<int>(i);
        }
    }
    if (found < 0) {
        PIN_SIGN_LOG_ERROR(L"普通Key中没有发现证书");
        return VEK_ERR_CERT_NOT_FOUND;
    }
    tag_VEK_CERT_INFO cert = certs[found];
    deviceManager->EnablePinStatusCheck(FALSE);

    const CStringA serial = SigningInput::Narrow(strSN);
    const bool bLogin = !strPIN.IsEmpty();
    VEK_PIN_INFO pinInfo = {};
    if (bLogin) {
        const CStringA pin = SigningInput::Narrow(strPIN);
        ulResult = deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial,
                                                           VEK_PIN_CODE_TYPE_USER, pin, nullptr, &pinInfo);
        if (ulResult != 0) {
            PIN_SIGN_LOG_ERROR(L"KeyPinCodeHandleByCertSN函数失败，登入函数, ulRetValue = 0x%08X",
                               static_cast<unsigned>(ulResult));
            return ulResult;
        }
    }

    // Peers expect SHA1 with RSA keys and SM3 with every other key.
    const bool bRsa = cert.AsymmAlg == VEK_ASYMM_ALG_RSA;
    CSmartBuffer signature;
    ulResult = deviceManager->P1Sign(&cert, bRsa ? VEK_HASH_ALG_SHA1 : VEK_HASH_ALG_SM3, data.data(), data.size(),
                                     &signature);
    if (ulResult != 0) {
        if (!bRsa) {
            VEK_PIN_INFO retryInfo = {};
            if (deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial,
                                                        VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &retryInfo) == 0) {
                WriteFailure(csResult, retryInfo.RemainRetryCount);
            }
        }
        PIN_SIGN_LOG_ERROR(L"P1Sign函数失败, ulRetValue = 0x%08X", static_cast<unsigned>(ulResult));
    } else if (signature.GetSize() == 0) {
        // Success without a signature is no success.
        ulResult = VEK_ERR_FAILED;
    } else {
        const CString signBase64 = SigningInput::ToBase64(signature.GetBytes(), signature.GetSize());
        const CString certBase64(static_cast<const wchar_t*>(cert.CertBase64));
        csResult.Format(kPinSignSuccess, 0, static_cast<LPCTSTR>(signBase64), static_cast<LPCTSTR>(certBase64),
                        bRsa ? L"SHA1" : L"SM3", bRsa ? L"RSA" : L"SM2");
    }

    bool bLogSignatureEmpty = signature.GetSize() == 0;
    if (bLogin) {
        const ULONG ulLogout = deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGOUT, serial,
                                                                       VEK_PIN_CODE_TYPE_USER, nullptr, nullptr,
                                                                       &pinInfo);
        if (ulLogout != 0 && ulLogout != kLogoutNotSupported) {
            PIN_SIGN_LOG_ERROR(L"KeyPinCodeHandleByCertSN函数失败,登出函数, ulRetValue = 0x%08X",
                               static_cast<unsigned>(ulLogout));
            bLogSignatureEmpty = false;
        }
    }
    if (bLogSignatureEmpty) PIN_SIGN_LOG_ERROR(L"签名结果为空，ErrorCode:%d", static_cast<int>(ulResult));
    return ulResult;
}

BOOL CVEKClientTKImp::GetP1SignResultWithPin(char* pResult, INT* pResultLen) {
    m_LastError = ResultCopy::Slot(m_csPinSignResult, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
    return m_LastError == 0;
}
