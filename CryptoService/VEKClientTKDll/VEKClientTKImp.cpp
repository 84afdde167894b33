#include "VEKClientTKImp.h"

#include "KeyInfoXml.h"
#include "KeyPatch.h"
#include "PublicFun.h"
#include "ToolkitLog.h"
#include "VekUsbKeyErrorMessage.h"
#include "XQSA.h"

#include <cstring>
#include <string>

namespace {

constexpr ULONG kFailed = 0xE0000001UL;
constexpr ULONG kInvalidParameter = 0xE0000003UL;
constexpr ULONG kInvalidHandle = 0xE000000BUL;
constexpr ULONG kCreateObjectFailed = 0xE000000CUL;
constexpr ULONG kHashFailed = 0xE0000066UL;
constexpr ULONG kDataNotReady = 0xE0000084UL;
const wchar_t kProviderLibrary[] = L"libVEKCrypto64.so";
const wchar_t kUnit[] = L"VEKClientTKImp";

std::string bytesOf(const CStringA& text) { return std::string(text.GetString(), static_cast<size_t>(text.GetLength())); }

// Overwrites a secret's characters before its block is released or reused.
void wipe(CString& secret) {
    const int length = secret.GetLength();
    if (length > 0) explicit_bzero(secret.GetBuffer(), static_cast<size_t>(length) * sizeof(TCHAR));
    secret.Empty();
}

}  // namespace

CVEKClientTKImp::CVEKClientTKImp()
    : m_LastError(0),
      m_hParent(nullptr),
      m_pVekUsbKey(nullptr),
      m_bChooseSingleCert(FALSE),
      m_bSetDigestAlg(FALSE),
      m_strDigestHash(L"SHA1"),
      m_bForcePinDialog(FALSE),
      RetryTimes(0) {}

CVEKClientTKImp::~CVEKClientTKImp() {
    wipe(m_szUserPinCode);
    // Normally done already; releases the binding if an exception cut initialisation short.
    Finalize();
}

CString CVEKClientTKImp::GetUnicodeStringEx(LPCSTR lpszText) {
    CString wide;
    CPublicFun::UTF8ToUnicode(lpszText, wide);
    return wide;
}

CStringA CVEKClientTKImp::GetUTF8StringEx(LPCTSTR lpszText) {
    CStringA narrow;
    CPublicFun::UnicodeToUTF8(lpszText, narrow);
    return narrow;
}

BOOL CVEKClientTKImp::Outcome(ULONG code) {
    m_LastError = code;
    return code == 0 ? TRUE : FALSE;
}

BOOL CVEKClientTKImp::CopyOut(vektk::CopyKind kind, const CString& text, char* pResult, int* pResultLen) {
    return Outcome(vektk::CopyResult(kind, bytesOf(GetUTF8StringEx(text)), pResult, pResultLen));
}

BOOL CVEKClientTKImp::Initialize(LPCSTR lpszSupportKeyXML) {
    m_LastError = 0;
    std::string keyXml = lpszSupportKeyXML ? lpszSupportKeyXML : "";
    const std::string& patch = vektk::KeyPatchText();
    if (!patch.empty()) {
        vektk::InsertKeyPatch(keyXml, patch);
        vektk::LogInfo(kUnit, L"Initialize", L"KeyXML After appling patch: " + vektk::Widen(keyXml));
    }
    if (m_pVekUsbKey) Finalize();

    m_pVekUsbKey = new CVEKUsbKey();
    DWORD loaded = m_pVekUsbKey->LoadDll(kProviderLibrary);
    if (loaded != 0) loaded = m_pVekUsbKey->LoadDll(kProviderLibrary);
    if (loaded != 0) {
        m_LastError = loaded;
        Finalize();
        return FALSE;
    }
    m_LastError = SetKeyInfo(keyXml.c_str());
    if (m_LastError != 0) {
        Finalize();
        return FALSE;
    }
    m_soCallQueue = m_pVekUsbKey->CreateCallQueueInstance();
    if (!m_soCallQueue) {
        Finalize();
        m_LastError = kCreateObjectFailed;
        return FALSE;
    }
    return TRUE;
}

BOOL CVEKClientTKImp::Finalize() {
    // The journal is the provider's object: release it while the library is still open.
    if (m_soCallQueue) m_soCallQueue = nullptr;
    if (m_pVekUsbKey) {
        delete m_pVekUsbKey;
        m_pVekUsbKey = nullptr;
    }
    return TRUE;
}

ULONG CVEKClientTKImp::SetKeyInfo(LPCSTR lpszXMLBuffer) { return vektk::ParseKeyInfoXml(lpszXMLBuffer, m_KeyInfoList); }

void CVEKClientTKImp::SetDefaultKeyInfo() {
    if (m_KeyInfoList.GetCount() != 0) return;
    tag_VEK_KEY_INFO_EX record;
    record.KeyInfoVersion = 0;
    record.CryptoInterfaceType = VEK_CRYPTO_INTERFACE_TYPE_CSP;
    record.RSAHashALg = VEK_HASH_ALG_SHA1;
    record.SM2HashALg = VEK_HASH_ALG_SM3;
    record.Reference = 0;
    m_KeyInfoList.AddItem(record);
}

BOOL CVEKClientTKImp::GetLastErrorMessage(char* pResult, int* pResultLen) {
    vektk::LogError(kUnit, L"GetLastErrorMessage", L"获取错误信息描述");
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    // The count of this handle, not whatever another handle left in the shared one.
    CString message;
    CVEKErrorMessage::GetErrorcodeMessage(m_LastError, message, RetryTimes);
    const ULONG code = vektk::CopyResult(vektk::CopyKind::Plain, bytesOf(GetUTF8StringEx(message)), pResult, pResultLen);
    if (code == 0) return TRUE;
    m_LastError = code;
    return FALSE;
}

BOOL CVEKClientTKImp::GetSignVersion(char*, int* pResultLen) {
    if (pResultLen) *pResultLen = 0;
    return TRUE;
}

BOOL CVEKClientTKImp::AddFilter(ULONG ulType, LPCSTR lpszValue) {
    m_LastError = 0;
    const CString value = GetUnicodeStringEx(lpszValue);
    if (ulType > VEK_CERT_FILTER_DOUBLE_ATTR_SIGNATURE_AND_EXCHANGE || value.IsEmpty())
        return Outcome(kInvalidParameter);
    if (ulType == VEK_CERT_FILTER_ISSUER_DN) {
        for (LONG i = 0; i < m_CertFilterList.GetCount(); ++i) {
            tag_VEK_CERT_FILTER_ITEM& item = m_CertFilterList.GetItem(static_cast<int>(i));
            if (item.Type != VEK_CERT_FILTER_ISSUER_DN) continue;
            const std::wstring joined = std::wstring(static_cast<const wchar_t*>(item.Value)) + L"|" +
                                        static_cast<LPCTSTR>(value);
            item.Value = joined.c_str();
            return TRUE;
        }
    }
    m_CertFilterList.AddItem(tag_VEK_CERT_FILTER_ITEM(static_cast<VEK_CERT_FILTER_TYPE>(ulType), value));
    return TRUE;
}

BOOL CVEKClientTKImp::ClearFilter() {
    m_LastError = 0;
    m_CertFilterList.Clear();
    return TRUE;
}

BOOL CVEKClientTKImp::SetChooseSingleCert(BOOL bChooseSingleCert) {
    m_LastError = 0;
    m_bChooseSingleCert = bChooseSingleCert;
    return TRUE;
}

BOOL CVEKClientTKImp::SetDigestAlg(LPCSTR lpszDigestAlg) {
    m_LastError = 0;
    const CString name = GetUnicodeStringEx(lpszDigestAlg);
    if (name.IsEmpty()) return Outcome(kInvalidParameter);
    if (EnumHashAlg(name) == VEK_HASH_ALG_UNKNOWN) return Outcome(kHashFailed);
    m_strDigestHash = name;
    m_bSetDigestAlg = TRUE;
    return TRUE;
}

ULONG CVEKClientTKImp::GetDigestAlgEx(CString& strDigestAlg) {
    if (m_bSetDigestAlg) {
        strDigestAlg = m_strDigestHash;
        return 0;
    }
    if (m_SelectCertList.GetCount() == 0) return kHashFailed;
    const tag_VEK_CERT_INFO& cert = m_SelectCertList.GetItem(0);
    switch (cert.AsymmAlg) {
        case VEK_ASYMM_ALG_RSA: strDigestAlg = StrHashAlg(cert.RSAHashALg); return 0;
        case VEK_ASYMM_ALG_SM2:
        case VEK_ASYMM_ALG_PM: strDigestAlg = StrHashAlg(cert.SM2HashALg); return 0;
        default: return kHashFailed;
    }
}

ULONG CVEKClientTKImp::GetDigestAlgEnumEx(VEK_HASH_ALG& hashAlg) {
    CString name;
    const ULONG code = GetDigestAlgEx(name);
    if (code != 0) return code;
    hashAlg = EnumHashAlg(name);
    return hashAlg == VEK_HASH_ALG_UNKNOWN ? kHashFailed : 0;
}

BOOL CVEKClientTKImp::GetSignHash(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    CString name;
    const ULONG code = GetDigestAlgEx(name);
    if (code != 0) {
        *pResultLen = 0;
        return Outcome(code);
    }
    return CopyOut(vektk::CopyKind::Plain, name, pResult, pResultLen);
}

ULONG CVEKClientTKImp::GetSignCertBase64Ex(CString& strSignCertBase64) {
    strSignCertBase64.Empty();
    if (m_SelectCertList.GetCount() == 0) return kFailed;
    strSignCertBase64 = static_cast<const wchar_t*>(m_SelectCertList.GetItem(0).CertBase64);
    return 0;
}

BOOL CVEKClientTKImp::GetSignCert(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    CString text;
    const ULONG code = GetSignCertBase64Ex(text);
    if (code != 0) return Outcome(code);
    if (GetUTF8StringEx(text).IsEmpty()) return Outcome(XQSA_ERROR_GET_SIGN_CERT_FAILED);
    return CopyOut(vektk::CopyKind::Plain, text, pResult, pResultLen);
}

ULONG CVEKClientTKImp::GetSignCertTypeEx(CString& strSignCertType) {
    strSignCertType.Empty();
    if (m_SelectCertList.GetCount() == 0) return kFailed;
    strSignCertType = StrAsymmAlg(m_SelectCertList.GetItem(0).AsymmAlg);
    return 0;
}

BOOL CVEKClientTKImp::GetSignCertType(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    CString text;
    const ULONG code = GetSignCertTypeEx(text);
    if (code != 0) return Outcome(code);
    if (text.IsEmpty()) return Outcome(XQSA_ERROR_GET_SIGN_CERT_TYPE_FAILED);
    return CopyOut(vektk::CopyKind::Terminated, text, pResult, pResultLen);
}

ULONG CVEKClientTKImp::RefreshUICertList(void* pObj, void* pParam) {
    if (!pObj || !pParam) return kInvalidParameter;
    return static_cast<IVEKKeyDisplayCertUIEx*>(pObj)->RefreshDisplayCerts(
        static_cast<ISmartList<tag_VEK_CERT_INFO>*>(pParam));
}

BOOL CVEKClientTKImp::GetP1SignResult(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    if (m_P1SignResultBase64.IsEmpty()) return Outcome(XQSA_ERROR_P1SIGN_RESULT_INVALID);
    return CopyOut(vektk::CopyKind::Plain, m_P1SignResultBase64, pResult, pResultLen);
}

BOOL CVEKClientTKImp::GetP7SignResult(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    if (m_P7SignResultBase64.IsEmpty()) return Outcome(XQSA_ERROR_P1SIGN_RESULT_INVALID);
    return CopyOut(vektk::CopyKind::Plain, m_P7SignResultBase64, pResult, pResultLen);
}

BOOL CVEKClientTKImp::GetP7SignFromP1Result(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    if (m_P7SignResultBase64.IsEmpty()) return Outcome(XQSA_ERROR_P7SIGN_RESULT_INVALID);
    return CopyOut(vektk::CopyKind::Plain, m_P7SignResultBase64, pResult, pResultLen);
}

BOOL CVEKClientTKImp::GetP1SignResultWithPin(char* pResult, int* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    if (m_csPinSignResult.IsEmpty()) return Outcome(XQSA_ERROR_P1SIGN_RESULT_INVALID);
    return CopyOut(vektk::CopyKind::Plain, m_csPinSignResult, pResult, pResultLen);
}

BOOL CVEKClientTKImp::CallQueueEnable(BOOL bCallQueueEnable, BOOL bHeadInfoEnable) {
    m_LastError = 0;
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
    if (!pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    // Declared wide by the interface, but the journal text is narrow.
    const char* text = reinterpret_cast<const char*>(m_soCallQueue->Get());
    if (!text || !*text) return Outcome(kDataNotReady);
    return Outcome(vektk::CopyResult(vektk::CopyKind::ZeroFilled, text, pResult, pResultLen));
}

ULONG CVEKClientTKImp::SetPinCode(LPCSTR lpPinCode) {
    m_LastError = 0;
    if (!lpPinCode) return kInvalidParameter;
    wipe(m_szUserPinCode);
    CPublicFun::UTF8ToUnicode(lpPinCode, m_szUserPinCode);
    return 1;
}
