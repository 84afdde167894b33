// PKCS#1 and PKCS#7 signing, the result slots, the provider's call journal and
// the message of the last error (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "DeviceSession.h"
#include "ResultCopy.h"
#include "SigningInput.h"
#include "SmartBuffer.h"
#include "VekErrorCodes.h"
#include "VekNamedLog.h"
#include "VekUsbKeyErrorMessage.h"
#include "XQSA.h"

#include <cstring>
#include <string>

using namespace vektk;
using namespace VekError;

namespace {

// Clears the PIN handed to the provider however the signing ends.
class CProviderPinGuard {
public:
    // The guard keeps a reference, so the certificate must outlive it.
    CProviderPinGuard(IVEKDeviceManager* pDeviceManager, tag_VEK_CERT_INFO& cert)
        : m_pDeviceManager(pDeviceManager), m_cert(cert) {}
    ~CProviderPinGuard() {
        wchar_t noPin[] = L"";
        // On destruction the provider receives an empty user PIN for the certificate, and the
        // result of that call is ignored.
        m_pDeviceManager->SetPinCode(VEK_PIN_CODE_TYPE_USER, noPin, &m_cert);
    }
    CProviderPinGuard(const CProviderPinGuard&) = delete;
    CProviderPinGuard& operator=(const CProviderPinGuard&) = delete;

private:
    IVEKDeviceManager* m_pDeviceManager;
    tag_VEK_CERT_INFO& m_cert;
};

// After the provider's signing call: a refusal keeps the retries the device has
// left, success without bytes is a failure, a signature becomes base64.
ULONG SigningOutcome(ULONG code, IVEKDeviceManager* pDeviceManager, CSmartBuffer& signature, int& retryTimes,
                     CString& SignBase64) {
    if (code != 0) {
        // The retry count lands in the caller's counter, which GetLastErrorMessage passes along
        // with the code.
        retryTimes = pDeviceManager->GetPinRetryTimes();
        return code;
    }
    if (signature.GetSize() == 0) return kFailed;
    SignBase64 = SigningInput::ToBase64(signature.GetBytes(), signature.GetSize());
    return 0;
}

}  // namespace

// The base64 signature goes to m_P1SignResultBase64, and the code goes to m_LastError through
// Outcome.
BOOL CVEKClientTKImp::P1Sign(LPCSTR lpszValue, BOOL bIsBase64) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    return Outcome(P1SignEx(GetUnicodeStringEx(lpszValue), bIsBase64, m_P1SignResultBase64));
}

BOOL CVEKClientTKImp::P7Sign(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    return Outcome(P7SignEx(GetUnicodeStringEx(lpszValue), bIsBase64, bIsDetach, bIncludeCert, m_P7SignResultBase64));
}

// The return value is Outcome's BOOL widened to ULONG, so 1 means success and 0 failure. The code
// itself is in m_LastError.
ULONG CVEKClientTKImp::P7SignForManager(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    return Outcome(
        P7SignForManagerEx(GetUnicodeStringEx(lpszValue), bIsBase64, bIsDetach, bIncludeCert, m_P7SignResultBase64));
}

// PKCS#1 signing has no detach or certificate options, so both are passed as FALSE.
ULONG CVEKClientTKImp::P1SignEx(const CString& orgData, BOOL bBase64, CString& SignBase64) {
    return SignInDialog(orgData, bBase64, FALSE, FALSE, FALSE, SignBase64);
}

ULONG CVEKClientTKImp::P7SignEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                CString& SignBase64) {
    return SignInDialog(orgData, bBase64, TRUE, bDetach, bIncludeCert, SignBase64);
}

ULONG CVEKClientTKImp::SignInDialog(const CString& orgData, BOOL bBase64, BOOL bPkcs7, BOOL bDetach, BOOL bIncludeCert,
                                    CString& SignBase64) {
    ByteVector data;
    // A missing binding makes Read fail with kInvalidHandle before any session is opened.
    ULONG code = SigningInput::Read(m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (code != 0) return code;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    // The selection must succeed before entry 0 of m_SelectCertList is read below.
    code = SelectCertInDialog(deviceManager.Get(), bPkcs7);
    if (code != 0) return code;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    code = GetDigestAlgEnumEx(hashAlg);
    if (code != 0) return code;

    // Set before signing so the provider knows whether to show its PIN dialog even when it already
    // holds a PIN.
    deviceManager->SetForcePinDialog(m_bForcePinDialog);
    tag_VEK_CERT_INFO cert = m_SelectCertList.GetItem(0);
    CSmartBuffer signature;
    code = bPkcs7 ? deviceManager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(), &signature)
                  : deviceManager->P1Sign(&cert, hashAlg, data.data(), data.size(), &signature);
    return SigningOutcome(code, deviceManager.Get(), signature, RetryTimes, SignBase64);
}

// No dialog is shown. This path needs a certificate chosen earlier, for example by SetCert, and
// uses the PIN stored by SetPinCode.
ULONG CVEKClientTKImp::P7SignForManagerEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                          CString& SignBase64) {
    ByteVector data;
    ULONG code = SigningInput::Read(m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (code != 0) return code;
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    if (m_SelectCertList.GetCount() == 0) return kNoCertSelected;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    code = GetDigestAlgEnumEx(hashAlg);
    if (code != 0) return code;

    tag_VEK_CERT_INFO cert = m_SelectCertList.GetItem(0);
    // The guard is built before the PIN is set, so every return after this line clears the
    // provider's PIN, a failed SetPinCode included.
    CProviderPinGuard pinGuard(deviceManager.Get(), cert);
    code = deviceManager->SetPinCode(VEK_PIN_CODE_TYPE_USER, m_szUserPinCode.GetBuffer(), &cert);
    if (code != 0) return code;
    CSmartBuffer signature;
    code = deviceManager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(), &signature);
    return SigningOutcome(code, deviceManager.Get(), signature, RetryTimes, SignBase64);
}

BOOL CVEKClientTKImp::P7SignFromP1(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    const CString orgData = GetUnicodeStringEx(lpszValue);
    // Signs PKCS#1 into m_P1SignResultBase64 first. The PKCS#7 slot is emptied if that step fails.
    m_LastError = P1SignEx(orgData, bIsBase64, m_P1SignResultBase64);
    if (m_LastError != 0 || m_P1SignResultBase64.IsEmpty()) {
        m_P7SignResultBase64.Empty();
        return FALSE;
    }
    CSmartObjPtr<IVEKKeyAuxClass> soAux(m_pVekUsbKey->CreateAuxClassInstance());
    if (!soAux) return Outcome(kInvalidObject);

    // The assembly embeds the very bytes the PKCS#1 step signed, also for base64 input.
    ByteVector data;
    // The result is not checked here, because the same read already succeeded inside P1SignEx.
    SigningInput::Read(true, orgData, bIsBase64, data);
    ByteVector signature = SigningInput::FromBase64(m_P1SignResultBase64);
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    if (!Outcome(GetDigestAlgEnumEx(hashAlg))) return FALSE;
    CString certBase64;
    if (!Outcome(GetSignCertBase64Ex(certBase64))) return FALSE;
    ByteVector certDer = SigningInput::FromBase64(certBase64);

    VEK_P1_TO_P7_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.DetachType = bIsDetach;
    param.HashAlg = hashAlg;
    param.OrgDataBuffer = data.data();
    param.OrgDataLen = data.size();
    param.P1DataBuffer = signature.data();
    param.P1DataLen = signature.size();
    param.CertBuffer = certDer.data();
    param.CertLen = certDer.size();

    // The first call passes a NULL buffer to learn the size; the second call fills a buffer of
    // that size.
    DWORD size = 0;
    if (!Outcome(soAux->AssembleP1DataToP7Data(&param, nullptr, &size))) return FALSE;
    ByteVector assembled(size, 0);
    if (!Outcome(soAux->AssembleP1DataToP7Data(&param, assembled.data(), &size))) return FALSE;
    // A reported size larger than the buffer is treated as failure rather than read past the end.
    if (size > assembled.size()) return Outcome(kFailed);
    m_P7SignResultBase64 = SigningInput::ToBase64(assembled.data(), size);
    return TRUE;
}

BOOL CVEKClientTKImp::GetP1SignResult(char* pResult, int* pResultLen) {
    return CopySlot(m_P1SignResultBase64, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
}

// P7Sign, P7SignForManager and P7SignFromP1 all write m_P7SignResultBase64, so this getter and the
// next both return whichever ran last. Only their empty-slot codes differ.
BOOL CVEKClientTKImp::GetP7SignResult(char* pResult, int* pResultLen) {
    return CopySlot(m_P7SignResultBase64, XQSA_ERROR_P1SIGN_RESULT_INVALID, pResult, pResultLen);
}

BOOL CVEKClientTKImp::GetP7SignFromP1Result(char* pResult, int* pResultLen) {
    return CopySlot(m_P7SignResultBase64, XQSA_ERROR_P7SIGN_RESULT_INVALID, pResult, pResultLen);
}

// The slot is narrowed and copied without a terminator. An empty slot fails with emptyCode.
BOOL CVEKClientTKImp::CopySlot(const CString& slot, ULONG emptyCode, char* pResult, int* pResultLen) {
    return Outcome(HandOutText(CopyKind::Plain, emptyCode, pResult, pResultLen, [&](CString& text) {
        text = slot;
        return 0UL;
    }));
}

BOOL CVEKClientTKImp::CallQueueEnable(BOOL bCallQueueEnable, BOOL bHeadInfoEnable) {
    m_LastError = 0;
    // Without a journal, which is the case before Initialize or after Finalize, each journal call
    // fails with kInvalidHandle.
    if (!m_soCallQueue) return Outcome(kInvalidHandle);
    return Outcome(m_soCallQueue->Enable(bCallQueueEnable, bHeadInfoEnable));
}

BOOL CVEKClientTKImp::CallQueueClear() {
    m_LastError = 0;
    if (!m_soCallQueue) return Outcome(kInvalidHandle);
    return Outcome(m_soCallQueue->Clear());
}

BOOL CVEKClientTKImp::CallQueueGet(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!m_soCallQueue) return Outcome(kInvalidHandle);
    // Checked here because CopyResult dereferences pResultLen without checking it.
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    // Declared wide by the interface, but the journal text is narrow.
    const char* text = reinterpret_cast<const char*>(m_soCallQueue->Get());
    if (!text || !*text) return Outcome(kDataNotReady);
    // An empty journal has already failed with kDataNotReady. Here the caller's buffer is zeroed
    // and its length left unchanged.
    return Outcome(CopyResult(CopyKind::ZeroFilled, text, pResult, pResultLen));
}

BOOL CVEKClientTKImp::GetLastErrorMessage(char* pResult, int* pResultLen) {
    VEK_NAMED_ERROR(L"VEKClientTKImp", L"GetLastErrorMessage", L"获取错误信息描述");
    // Success keeps m_LastError: the message describes it, it is not an outcome of its own.
    const ULONG code = HandOutText(CopyKind::Plain, kEmptyTextAllowed, pResult, pResultLen, [&](CString& message) {
        // The count of this handle, not whatever another handle left in the shared one.
        CVEKErrorMessage::GetErrorcodeMessage(m_LastError, message, RetryTimes);
        return 0UL;
    });
    // Only a failure overwrites m_LastError, so a later call still describes the same error.
    return code == 0 ? TRUE : Outcome(code);
}
