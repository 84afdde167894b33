// PIN change, the preset certificate, and signing by serial number and PIN with
// its JSON result (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "CertFilters.h"
#include "DeviceSession.h"
#include "LocaleText.h"
#include "SecretText.h"
#include "SigningInput.h"
#include "SmartBuffer.h"
#include "VekErrorCodes.h"
#include "VekNamedLog.h"
#include "XQSA.h"

#include <cstring>
#include <string>

using namespace vektk;
using namespace VekError;

namespace {

// Peers parse these two texts as they stand.
const wchar_t kFailureJson[] = L"{\"result\":%d,\"remainretrycount\":%d}";
const wchar_t kSuccessJson[] =
    L"{\"result\":%d,\"signdata\":\"%ls\",\"cert\":\"%ls\",\"algid\":\"%ls\",\"signalgid\":\"%ls\"}";

const wchar_t kUnit[] = L"VEKClientTKImp";
const wchar_t kPinSignFunction[] = L"P1SignExWithPin";

// Always writes result -1. For example, WriteFailure(cs, 3) gives
// {"result":-1,"remainretrycount":3}.
void WriteFailure(CString& csResult, int remainRetryCount) { csResult.Format(kFailureJson, -1, remainRetryCount); }

// Only the enumeration's values reach the provider: another long has no PIN type.
bool IsPinCodeType(long pinCodeType) {
    return pinCodeType == VEK_PIN_CODE_TYPE_UNKNOWN || pinCodeType == VEK_PIN_CODE_TYPE_ADMIN ||
           pinCodeType == VEK_PIN_CODE_TYPE_USER;
}

}  // namespace

// The provider's code is returned as the HRESULT. Every argument check runs before a device
// session is opened, so bad input never touches the device.
HRESULT CVEKClientTKImp::ChangePinCode(LPCSTR lpcCertSn, long pinCodeType, LPCSTR lpcCurrentPin, LPCSTR lpcNewPin) {
    if (!lpcCertSn || !lpcCurrentPin || !lpcNewPin || !IsPinCodeType(pinCodeType) ||
        !LocaleText::IsConvertible(lpcCurrentPin) || !LocaleText::IsConvertible(lpcNewPin))
        return static_cast<HRESULT>(kInvalidParameter);
    // A nonzero status from the session means it could not be opened, and that status becomes the
    // result.
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return static_cast<HRESULT>(deviceManager.Status());
    // An empty serial number names the selected certificate, whatever its length.
    CStringA selectedSerial;
    if (*lpcCertSn == '\0') {
        if (m_SelectCertList.GetCount() == 0) return static_cast<HRESULT>(kNoCertSelected);
        // selectedSerial owns the narrowed bytes, so it must stay alive until the provider call
        // below, because lpcCertSn now points into it.
        selectedSerial = GetUTF8StringEx(m_SelectCertList.GetItem(0).SerialNumber);
        lpcCertSn = selectedSerial.GetString();
    }
    // A change needs both PINs and asks for no PIN information back, so the last argument is
    // nullptr.
    return static_cast<HRESULT>(deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, lpcCertSn,
                                                                        static_cast<VEK_PIN_CODE_TYPE>(pinCodeType),
                                                                        lpcCurrentPin, lpcNewPin, nullptr));
}

// Success returns 1, not 0. Each failure is stored in m_LastError and returned.
ULONG CVEKClientTKImp::SetCert(const CString& strCertSN) {
    m_LastError = 0;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    m_LastError = deviceManager.Status();
    if (m_LastError != 0) return m_LastError;
    // Only certificates that pass both the stored filters and the given serial are listed.
    CCertFilterList filters = CertFilters::ForSerial(m_CertFilterList, strCertSN);
    CSmartList<tag_VEK_CERT_INFO> certs;
    m_LastError = deviceManager->GetCertList(&filters, &certs);
    if (m_LastError != 0) return m_LastError;
    // An empty listing stores kCertNotFound and returns it.
    if (certs.GetCount() == 0) return m_LastError = kCertNotFound;
    // The certificate named last is the one that signs next.
    m_SelectCertList.Clear();
    // Only the first match is kept. P7SignForManagerEx and the dialog signing read entry 0 of
    // m_SelectCertList.
    m_SelectCertList.AddItem(certs.GetItem(0));
    return 1;
}

// The JSON outcome lands in m_csPinSignResult, which GetP1SignResultWithPin hands out later. The
// BOOL mirrors the code that Outcome records.
BOOL CVEKClientTKImp::P1SignWithPin(LPCSTR lpszSN, LPCSTR lpszPIN, LPCSTR lpszOrg, BOOL bIsBase64) {
    m_LastError = 0;
    // An unconvertible PIN is rejected here, because converting it would give an empty PIN, and an
    // empty PIN means no login.
    if (!lpszSN || !lpszPIN || !lpszOrg || !LocaleText::IsConvertible(lpszPIN)) return Outcome(kInvalidParameter);
    // Converted in place as GetUnicodeStringEx converts, and wiped however the signing ends.
    const CSecretText<CString> pin(lpszPIN);
    return Outcome(P1SignExWithPin(GetUnicodeStringEx(lpszSN), pin.Get(), GetUnicodeStringEx(lpszOrg), bIsBase64,
                                   m_csPinSignResult));
}

ULONG CVEKClientTKImp::P1SignExWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg, BOOL bBase64,
                                       CString& csResult) {
    // Written first so that every early return below leaves {"result":-1,"remainretrycount":-1}.
    WriteFailure(csResult, -1);
    const ULONG code = SignWithPin(strSN, strPIN, strOrg, bBase64, csResult);
    VEK_NAMED_INFO(kUnit, kPinSignFunction, VekNamedLog::Wformat(L"Leave,Errorcode:%d", static_cast<int>(code)));
    return code;
}

// Every outcome leaves a JSON text in csResult; the caller logs the final code.
ULONG CVEKClientTKImp::SignWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg, BOOL bBase64,
                                   CString& csResult) {
    // These checks run before the input is read or a session is opened, so no device work happens
    // for bad arguments.
    if (!m_pVekUsbKey || strSN.IsEmpty() || strOrg.IsEmpty()) return kInvalidHandle;
    ByteVector data;
    // Passing true is sound because the binding was checked just above.
    ULONG code = SigningInput::Read(true, strOrg, bBase64, data);
    if (code != 0) return code;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();

    CSmartList<tag_VEK_CERT_INFO> certs;
    deviceManager->GetCertList(&m_CertFilterList, &certs);
    int found = -1;
    // The loop stops at the first certificate whose serial compares equal to strSN.
    for (LONG i = 0; i < certs.GetCount() && found < 0; ++i) {
        if (certs.GetItem(static_cast<int>(i)).SerialNumber.Compare(strSN, FALSE) == 0) found = static_cast<int>(i);
    }
    if (found < 0) {
        VEK_NAMED_ERROR(kUnit, kPinSignFunction, L"普通Key中没有发现证书");
        return kCertNotFound;
    }
    // This copy is used both for signing and for the certificate text in the success JSON.
    tag_VEK_CERT_INFO cert = certs.GetItem(found);
    deviceManager->EnablePinStatusCheck(FALSE);

    const CStringA serial = GetUTF8StringEx(strSN);
    // An empty PIN skips both login and logout, leaving authentication to the provider.
    const bool bLogin = !strPIN.IsEmpty();
    VEK_PIN_INFO pinInfo;
    std::memset(&pinInfo, 0, sizeof(pinInfo));
    if (bLogin) {
        // The narrowed PIN exists only inside this block and is wiped when the block ends, after
        // the login call.
        const CSecretText<CStringA> pin(static_cast<LPCTSTR>(strPIN));
        code = deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial, VEK_PIN_CODE_TYPE_USER,
                                                       pin.Get().GetString(), nullptr, &pinInfo);
        if (code != 0) {
            VEK_NAMED_ERROR(kUnit, kPinSignFunction,
                            VekNamedLog::Wformat(L"KeyPinCodeHandleByCertSN函数失败，登入函数, ulRetValue = 0x%08X",
                                                 static_cast<unsigned>(code)));
            // On a login failure the JSON still holds the failure text from the start, with retry
            // count -1.
            return code;
        }
    }

    // Peers read SHA1 with RSA keys and SM3 with every other key.
    const bool bRsa = cert.AsymmAlg == VEK_ASYMM_ALG_RSA;
    CSmartBuffer signature;
    // The hash follows the key: an RSA certificate signs with SHA1, any other key with SM3.
    code =
        deviceManager->P1Sign(&cert, bRsa ? VEK_HASH_ALG_SHA1 : VEK_HASH_ALG_SM3, data.data(), data.size(), &signature);
    if (code != 0) {
        VEK_PIN_INFO retryInfo;
        std::memset(&retryInfo, 0, sizeof(retryInfo));
        // Only a non-RSA signing failure reports the retries left. If that query fails too, the
        // JSON keeps -1.
        if (!bRsa &&
            deviceManager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial, VEK_PIN_CODE_TYPE_USER,
                                                    nullptr, nullptr, &retryInfo) == 0) {
            WriteFailure(csResult, retryInfo.RemainRetryCount);
        }
        VEK_NAMED_ERROR(kUnit, kPinSignFunction,
                        VekNamedLog::Wformat(L"P1Sign函数失败, ulRetValue = 0x%08X", static_cast<unsigned>(code)));
    } else if (signature.GetSize() == 0) {
        // Success without a signature is a failure.
        code = kFailed;
    } else {
        const CString signData = SigningInput::ToBase64(signature.GetBytes(), signature.GetSize());
        // The success JSON names the algorithms. An RSA certificate gives algid "SHA1" and
        // signalgid "RSA"; any other key gives "SM3" and "SM2".
        csResult.Format(kSuccessJson, 0, static_cast<LPCTSTR>(signData), static_cast<const wchar_t*>(cert.CertBase64),
                        bRsa ? L"SHA1" : L"SM3", bRsa ? L"RSA" : L"SM2");
    }

    // The value is true both after a signing failure and after an empty signature. A logout error
    // logged below suppresses this second log line.
    bool bReportEmpty = signature.GetSize() == 0;
    if (bLogin) {
        // Logout runs after the signing outcome is settled, whether signing succeeded or failed.
        const ULONG logout = deviceManager->KeyPinCodeHandleByCertSN(
            VEK_PIN_CODE_OPER_TYPE_LOGOUT, serial, VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &pinInfo);
        // kNotSupported from the provider counts as a clean logout. A logout error never changes
        // the returned code.
        if (logout != 0 && logout != kNotSupported) {
            VEK_NAMED_ERROR(kUnit, kPinSignFunction,
                            VekNamedLog::Wformat(L"KeyPinCodeHandleByCertSN函数失败,登出函数, ulRetValue = 0x%08X",
                                                 static_cast<unsigned>(logout)));
            bReportEmpty = false;
        }
    }
    if (bReportEmpty)
        VEK_NAMED_ERROR(kUnit, kPinSignFunction,
                        VekNamedLog::Wformat(L"签名结果为空，ErrorCode:%d", static_cast<int>(code)));
    return code;
}

BOOL CVEKClientTKImp::GetP1SignResultWithPin(char* pResult, int* pResultLen) {
    // A slot that was never filled fails with XQSA_ERROR_P1SIGN_RESULT_INVALID. After any signing
    // attempt it holds some JSON text.
    return CopySlot(m_csPinSignResult, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
}
