// The operations of CVEKClientTKImp that work through a device manager of the provider:
// listing, selection, signing and PIN handling. Each makes a fresh device manager and
// releases it before returning.
#include "VEKClientTKImp.h"

#include "SmartBuffer.h"
#include "ToolkitLog.h"
#include "XQSA.h"
#include "base64.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Result codes used by this file. 0 means success everywhere, and any nonzero code passes
// unchanged to Outcome or back to the caller.
constexpr ULONG kFailed = 0xE0000001UL;
constexpr ULONG kInvalidParameter = 0xE0000003UL;
constexpr ULONG kNotSupported = 0xE0000008UL;
constexpr ULONG kInvalidHandle = 0xE000000BUL;
constexpr ULONG kInvalidObject = 0xE000000DUL;
constexpr ULONG kObjectNotFound = 0xE000000EUL;
constexpr ULONG kCertNotFound = 0xE0000061UL;
constexpr ULONG kNoCertSelected = 0xE0000078UL;
constexpr ULONG kDataNotReady = 0xE0000084UL;
// Unit name given to vektk::LogError and vektk::LogInfo by the PIN signing path below.
const wchar_t kUnit[] = L"VEKClientTKImp";

using DeviceManager = CSmartObjPtr<IVEKDeviceManager>;
using FilterList = CSmartList<tag_VEK_CERT_FILTER_ITEM>;
using CertList = CSmartList<tag_VEK_CERT_INFO>;

// Picks the second fixed filter that withImplicitFilters adds. CertList serves GetCertInfoSet,
// SetCert and PKCS#1 dialog signing. P7Dialog serves only PKCS#7 dialog signing.
enum class Listing { CertList, P7Dialog };

// The caller's filters plus the fixed items of a listing.
FilterList withImplicitFilters(const FilterList& callerFilters, Listing listing) {
    // Works on a copy, so m_CertFilterList itself is never extended. Each call appends three fixed
    // items to a fresh copy, so repeated listings do not pile up filters.
    FilterList filters = callerFilters;
    filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_KEY_ATTR_TYPE, L"4"));
    // Only the second fixed item depends on the listing: a key-spec filter for CertList, a
    // key-usage filter for P7Dialog. The first and third items are the same for both.
    if (listing == Listing::CertList)
        filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_KEY_SPEC, L"1"));
    else
        filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_KEY_USAGE, L"2"));
    filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_TIME_VALID_TYPE, L"2"));
    return filters;
}

// A null result from the encoder becomes an empty string, so a CString is never built from a null
// pointer.
CString base64Of(CSmartBuffer& buffer) {
    CBase64 codec;
    const TCHAR* encoded = codec.Encode(buffer.GetAddress(), buffer.GetSize(), 0, 64);
    return CString(encoded ? encoded : L"");
}

// The decoded bytes are copied into an owned vector. A null decode result gives an empty vector,
// which ReadSigningInput turns into kInvalidParameter.
std::vector<BYTE> decodeBase64(const CString& text) {
    CBase64 codec;
    DWORD length = 0;
    const unsigned char* bytes = codec.Decode(text, &length);
    return bytes ? std::vector<BYTE>(bytes, bytes + length) : std::vector<BYTE>();
}

// Copies exactly GetLength bytes of the GetUTF8StringEx form, so the byte count comes from the
// converted text rather than from a terminator search.
std::string narrowOf(const CString& text) {
    const CStringA narrow = CVEKClientTKImp::GetUTF8StringEx(text);
    return std::string(narrow.GetString(), static_cast<size_t>(narrow.GetLength()));
}

// Holds one device manager for the length of a single operation. The smart pointer releases it on
// every return path when the session leaves scope. Connect dereferences manager, so it may only
// follow a successful Create.
class DeviceSession {
public:
    explicit DeviceSession(CVEKUsbKey* binding) : m_binding(binding) {}

    // A fresh device manager; 0xE000000B without binding, 0xE000000D without object.
    ULONG Create() {
        // A missing binding is reported as kInvalidHandle. A factory that returns null is reported
        // as kInvalidObject.
        if (!m_binding) return kInvalidHandle;
        manager = m_binding->CreateDeviceManagerInstance();
        return manager ? 0 : kInvalidObject;
    }

    // Hands over the key list and the binding.
    ULONG Connect(CSmartList<tag_VEK_KEY_INFO_EX>& keys) {
        // The key list goes in before Initialize receives the binding. A nonzero code from
        // AddKeyEx is returned, and Initialize is then never called.
        const ULONG added = manager->AddKeyEx(&keys, TRUE);
        return added != 0 ? added : manager->Initialize(m_binding);
    }

    // Create followed by Connect, returning the first nonzero code. CheckCertIsExist and SetCert
    // call the two steps separately; CheckCertIsExist does so because it sets the key check time
    // between them.
    ULONG Open(CSmartList<tag_VEK_KEY_INFO_EX>& keys) {
        const ULONG created = Create();
        return created != 0 ? created : Connect(keys);
    }

    DeviceManager manager;

private:
    // Not owned: it is the calling object's binding, which must outlive the session.
    CVEKUsbKey* m_binding;
};

}  // namespace

// Reads signing input: decoded base64 or the narrow bytes of the text.
static ULONG ReadSigningInput(bool haveBinding, const CString& orgData, BOOL bBase64, std::vector<BYTE>& data) {
    // A missing binding and empty input both give kInvalidHandle. Input that decodes or converts
    // to zero bytes gives kInvalidParameter.
    if (!haveBinding || orgData.IsEmpty()) return kInvalidHandle;
    if (bBase64) {
        // Base64 that fails to decode leaves data empty, so the call ends in kInvalidParameter
        // below.
        data = decodeBase64(orgData);
    } else {
        const std::string bytes = narrowOf(orgData);
        data.assign(bytes.begin(), bytes.end());
    }
    return data.empty() ? kInvalidParameter : 0;
}

ULONG CVEKClientTKImp::GetCertInfoSet(const CString& strSeparatorCert, const CString& strSeparatorCertItem,
                                      CString& strCertInfoSet) {
    // Returns before clearing the output, so on kInvalidHandle strCertInfoSet keeps its old text.
    // Every later failure leaves it empty.
    if (!m_pVekUsbKey) return kInvalidHandle;
    strCertInfoSet.Empty();
    DeviceSession session(m_pVekUsbKey);
    ULONG code = session.Open(m_KeyInfoList);
    if (code != 0) return code;
    FilterList filters = withImplicitFilters(m_CertFilterList, Listing::CertList);
    CertList certs;
    code = session.manager->GetCertList(&filters, &certs);
    if (code != 0) return code;
    std::wstring text;
    // Each entry is the subject DN, the item separator, then the serial number, with the
    // certificate separator between entries. For example, two certificates with ";" and "," give
    // "DN1,SN1;DN2,SN2".
    for (LONG i = 0; i < certs.GetCount(); ++i) {
        const tag_VEK_CERT_INFO& cert = certs.GetItem(static_cast<int>(i));
        if (!text.empty()) text += static_cast<LPCTSTR>(strSeparatorCert);
        text += static_cast<const wchar_t*>(cert.SubjectDN);
        text += static_cast<LPCTSTR>(strSeparatorCertItem);
        text += static_cast<const wchar_t*>(cert.SerialNumber);
    }
    // An empty listing is an error (kObjectNotFound), not a success with empty text.
    if (text.empty()) return kObjectNotFound;
    strCertInfoSet = text.c_str();
    return 0;
}

BOOL CVEKClientTKImp::GetCertList(LPCSTR lpszSeparatorCert, LPCSTR lpszSeparatorCertItem, char* pResult,
                                  int* pResultLen) {
    m_LastError = 0;
    if (!lpszSeparatorCert || !lpszSeparatorCertItem || !pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    // With a null buffer, the list is built and cached in m_strCertList, and only the needed size
    // including the terminator is reported. For example, a 20-byte list reports 21.
    if (!pResult) {
        m_strCertList.Empty();
        CString text;
        const ULONG code = GetCertInfoSet(GetUnicodeStringEx(lpszSeparatorCert),
                                          GetUnicodeStringEx(lpszSeparatorCertItem), text);
        if (code != 0) return Outcome(code);
        if (text.IsEmpty()) return Outcome(kDataNotReady);
        m_strCertList = GetUTF8StringEx(text);
        *pResultLen = m_strCertList.GetLength() + 1;
        return TRUE;
    }
    // The call with a buffer copies whatever the size call cached. The cache is cleared only after
    // a successful copy, so a failed copy can be repeated without listing again.
    const std::string cached(m_strCertList.GetString(), static_cast<size_t>(m_strCertList.GetLength()));
    const ULONG code = vektk::CopyResult(vektk::CopyKind::ZeroFilled, cached, pResult, pResultLen);
    if (code == 0) m_strCertList.Empty();
    return Outcome(code);
}

BOOL CVEKClientTKImp::CheckCertIsExist(LPCSTR lpszCertSN, BOOL* pbExist) {
    m_LastError = 0;
    if (!lpszCertSN || !pbExist) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    // Null arguments stop here. The CString overload writes *pbExist only when the listing
    // succeeds.
    return Outcome(CheckCertIsExist(GetUnicodeStringEx(lpszCertSN), *pbExist));
}

ULONG CVEKClientTKImp::CheckCertIsExist(const CString& strCertSN, BOOL& bExist) {
    DeviceSession session(m_pVekUsbKey);
    ULONG code = session.Create();
    if (code != 0) return code;
    // The key check time must be set after creation and before Connect, which is why Open is not
    // used here.
    session.manager->SetKeyCheckTime(1);
    code = session.Connect(m_KeyInfoList);
    if (code != 0) return code;
    FilterList filters;
    // Only the serial-number filter applies here. Neither m_CertFilterList nor the fixed items
    // from withImplicitFilters take part.
    filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_SUBJECT_SN, strCertSN));
    CertList certs;
    code = session.manager->GetCertList(&filters, &certs);
    if (code != 0) return code;
    bExist = certs.GetCount() > 0 ? TRUE : FALSE;
    return 0;
}

// The dialog part of PKCS#1 and PKCS#7 signing: list, show, take the user's choice.
static ULONG SelectInDialog(CVEKUsbKey* binding, IVEKDeviceManager* manager, CVEKClientTKImp& imp, Listing listing) {
    // The dialog object is made before listing, so a binding without a UI factory fails with
    // kInvalidObject before any certificate is read.
    CSmartObjPtr<IVEKKeyDisplayCertUIEx> dialog = binding->CreateCertUIInstance();
    if (!dialog) return kInvalidObject;
    FilterList filters = withImplicitFilters(imp.m_CertFilterList, listing);
    CertList certs;
    const ULONG listed = manager->GetCertList(&filters, &certs);
    // The listings treat failure differently. For CertList the listing code is ignored and only an
    // empty result fails, with kCertNotFound. For P7Dialog a listing error is returned, but an
    // empty list still reaches the dialog.
    if (listing == Listing::CertList) {
        if (certs.GetCount() == 0) return kCertNotFound;
    } else if (listed != 0) {
        return listed;
    }
    ULONG code = dialog->EnableSingleCertSkipUI(imp.m_bChooseSingleCert);
    if (code != 0) return code;
    // The dialog writes the choice into m_SelectCertList. SignWithDialog, P7SignForManagerEx and
    // ChangePinCode read that list at index 0.
    code = dialog->DisplayUI(FALSE, &certs, &imp.m_SelectCertList);
    if (code != 0) return code;
    // A dialog that succeeds with nothing chosen still fails, with kNoCertSelected.
    return imp.m_SelectCertList.GetCount() == 0 ? kNoCertSelected : 0;
}

// Dialog signing shared by PKCS#1 and PKCS#7.
static ULONG SignWithDialog(CVEKClientTKImp& imp, const CString& orgData, BOOL bBase64, bool p7, BOOL bDetach,
                            BOOL bIncludeCert, CString& SignBase64) {
    std::vector<BYTE> data;
    // The input is validated before any device manager is created, so bad input never reaches the
    // provider.
    ULONG code = ReadSigningInput(imp.m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (code != 0) return code;
    DeviceSession session(imp.m_pVekUsbKey);
    code = session.Open(imp.m_KeyInfoList);
    if (code != 0) return code;
    code = SelectInDialog(imp.m_pVekUsbKey, session.manager, imp, p7 ? Listing::P7Dialog : Listing::CertList);
    if (code != 0) return code;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    code = imp.GetDigestAlgEnumEx(hashAlg);
    if (code != 0) return code;
    // Set on the manager before the signing call, because the flag belongs to this manager
    // instance and the signing call is made through it.
    session.manager->SetForcePinDialog(imp.m_bForcePinDialog);
    CSmartBuffer signature;
    // Only the first selected certificate signs. SelectInDialog has already ensured the list is
    // not empty.
    tag_VEK_CERT_INFO& cert = imp.m_SelectCertList.GetItem(0);
    code = p7 ? session.manager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(), &signature)
              : session.manager->P1Sign(&cert, hashAlg, data.data(), data.size(), &signature);
    if (code != 0) {
        // The remaining PIN retry count is read before the session releases the manager, and kept
        // in RetryTimes.
        imp.RetryTimes = session.manager->GetPinRetryTimes();
        return code;
    }
    // A zero code with an empty signature is still a failure (kFailed), so SignBase64 is written
    // only for a non-empty signature.
    if (signature.GetSize() == 0) return kFailed;
    SignBase64 = base64Of(signature);
    return 0;
}

ULONG CVEKClientTKImp::P1SignEx(const CString& orgData, BOOL bBase64, CString& SignBase64) {
    return SignWithDialog(*this, orgData, bBase64, false, FALSE, FALSE, SignBase64);
}

ULONG CVEKClientTKImp::P7SignEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                CString& SignBase64) {
    return SignWithDialog(*this, orgData, bBase64, true, bDetach, bIncludeCert, SignBase64);
}

BOOL CVEKClientTKImp::P1Sign(LPCSTR lpszValue, BOOL bIsBase64) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    // Writes straight into m_P1SignResultBase64. SignWithDialog leaves that slot untouched on
    // every failure.
    return Outcome(P1SignEx(GetUnicodeStringEx(lpszValue), bIsBase64, m_P1SignResultBase64));
}

BOOL CVEKClientTKImp::P7Sign(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    return Outcome(P7SignEx(GetUnicodeStringEx(lpszValue), bIsBase64, bIsDetach, bIncludeCert, m_P7SignResultBase64));
}

BOOL CVEKClientTKImp::P7SignFromP1(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach) {
    m_LastError = 0;
    if (!lpszValue) return Outcome(kInvalidParameter);
    // The code is stored directly rather than through Outcome. A failure and an empty PKCS#1
    // result both clear the PKCS#7 slot and return FALSE.
    m_LastError = P1SignEx(GetUnicodeStringEx(lpszValue), bIsBase64, m_P1SignResultBase64);
    if (m_LastError != 0 || m_P1SignResultBase64.IsEmpty()) {
        m_P7SignResultBase64.Empty();
        return FALSE;
    }
    CSmartObjPtr<IVEKKeyAuxClass> aux = m_pVekUsbKey->CreateAuxClassInstance();
    if (!aux) return Outcome(kInvalidObject);
    std::vector<BYTE> p1 = decodeBase64(m_P1SignResultBase64);
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    // Each Outcome call from here on stores its step's code in m_LastError. The caller therefore
    // sees the code of the first step that failed.
    if (!Outcome(GetDigestAlgEnumEx(hashAlg))) return FALSE;

    // Zeroed first, so every field not set below holds zero.
    VEK_P1_TO_P7_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.DetachType = bIsDetach;
    param.HashAlg = hashAlg;
    // The original data handed to the assembly is the caller's narrow string as passed, with its
    // length taken by strlen.
    param.OrgDataBuffer = reinterpret_cast<BYTE*>(const_cast<char*>(lpszValue));
    param.OrgDataLen = std::strlen(lpszValue);
    param.P1DataBuffer = p1.data();
    param.P1DataLen = p1.size();
    CString certBase64;
    // The signer certificate arrives as base64 and is decoded into cert. param points into cert,
    // p1 and lpszValue, so all three must stay alive through both assembly calls.
    if (!Outcome(GetSignCertBase64Ex(certBase64))) return FALSE;
    std::vector<BYTE> cert = decodeBase64(certBase64);
    param.CertBuffer = cert.data();
    param.CertLen = cert.size();

    // Size-query pattern: the first call with a null output reports the needed size, and the
    // second fills a buffer of exactly that size.
    DWORD size = 0;
    if (!Outcome(aux->AssembleP1DataToP7Data(&param, nullptr, &size))) return FALSE;
    std::vector<BYTE> p7(size, 0);
    if (!Outcome(aux->AssembleP1DataToP7Data(&param, p7.data(), &size))) return FALSE;
    CSmartBuffer assembled;
    assembled.SetBuffer(p7.data(), size);
    // An assembly of size zero still returns TRUE, with the PKCS#7 slot left empty.
    m_P7SignResultBase64 = size != 0 ? base64Of(assembled) : CString();
    return TRUE;
}

ULONG CVEKClientTKImp::P7SignForManager(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert) {
    m_LastError = 0;
    // A null argument here sets m_LastError directly and returns FALSE as a ULONG.
    if (!lpszValue) {
        m_LastError = kInvalidParameter;
        return FALSE;
    }
    return Outcome(P7SignForManagerEx(GetUnicodeStringEx(lpszValue), bIsBase64, bIsDetach, bIncludeCert,
                                      m_P7SignResultBase64));
}

// Signs with the existing m_SelectCertList and the stored user PIN instead of showing a dialog. A
// selection must already exist, for example one made through SetCert.
ULONG CVEKClientTKImp::P7SignForManagerEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                                          CString& SignBase64) {
    std::vector<BYTE> data;
    ULONG code = ReadSigningInput(m_pVekUsbKey != nullptr, orgData, bBase64, data);
    if (code != 0) return code;
    DeviceSession session(m_pVekUsbKey);
    code = session.Open(m_KeyInfoList);
    if (code != 0) return code;
    // The selection is checked only after the manager has been created and connected.
    if (m_SelectCertList.GetCount() == 0) return kNoCertSelected;
    VEK_HASH_ALG hashAlg = VEK_HASH_ALG_UNKNOWN;
    code = GetDigestAlgEnumEx(hashAlg);
    if (code != 0) return code;
    tag_VEK_CERT_INFO& cert = m_SelectCertList.GetItem(0);
    // The stored user PIN is set on this manager for the first selected certificate, before the
    // PKCS#7 call.
    code = session.manager->SetPinCode(VEK_PIN_CODE_TYPE_USER, m_szUserPinCode.GetBuffer(), &cert);
    if (code != 0) return code;
    CSmartBuffer signature;
    code = session.manager->P7Sign(&cert, hashAlg, bDetach, bIncludeCert, data.data(), data.size(), &signature);
    if (code != 0) {
        RetryTimes = session.manager->GetPinRetryTimes();
        return code;
    }
    if (signature.GetSize() == 0) return kFailed;
    SignBase64 = base64Of(signature);
    wchar_t noPin[] = L"";
    // After a successful signature, the user PIN on this manager is replaced with an empty string.
    // The return code of this call is not checked.
    session.manager->SetPinCode(VEK_PIN_CODE_TYPE_USER, noPin, &cert);
    return 0;
}

HRESULT CVEKClientTKImp::ChangePinCode(LPCSTR lpcCertSn, VEK_PIN_CODE_TYPE pinCodeType, LPCSTR lpcCurrentPin,
                                       LPCSTR lpcNewPin) {
    DeviceSession session(m_pVekUsbKey);
    const ULONG code = session.Open(m_KeyInfoList);
    if (code != 0) return static_cast<HRESULT>(code);
    // A non-empty serial number argument is used as given. Otherwise the first selected
    // certificate supplies the serial.
    if (lpcCertSn && *lpcCertSn)
        return static_cast<HRESULT>(session.manager->KeyPinCodeHandleByCertSN(
            VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, lpcCertSn, pinCodeType, lpcCurrentPin, lpcNewPin, nullptr));
    if (m_SelectCertList.GetCount() == 0) return static_cast<HRESULT>(kNoCertSelected);
    // The serial number travels in fixed fields of 50 characters and 50 bytes.
    const wchar_t* serial = m_SelectCertList.GetItem(0).SerialNumber;
    // A serial of 50 or more wide characters becomes an empty string, and the narrow form is cut
    // to 49 bytes. For example, a serial that narrows to 60 bytes keeps its first 49.
    std::string narrow = wcslen(serial) >= 50 ? std::string() : narrowOf(CString(serial));
    if (narrow.size() > 49) narrow.resize(49);
    return static_cast<HRESULT>(session.manager->KeyPinCodeHandleByCertSN(
        VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, narrow.c_str(), pinCodeType, lpcCurrentPin, lpcNewPin, nullptr));
}

ULONG CVEKClientTKImp::SetCert(const CString& strCertSN) {
    m_LastError = 0;
    DeviceSession session(m_pVekUsbKey);
    ULONG code = session.Create();
    if (code != 0) return code;
    m_LastError = session.Connect(m_KeyInfoList);
    if (m_LastError != 0) return m_LastError;
    // Combines the caller's filters, the CertList fixed items and the serial-number filter, so the
    // certificate must pass all of them.
    FilterList filters = withImplicitFilters(m_CertFilterList, Listing::CertList);
    filters.AddItem(tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_SUBJECT_SN, strCertSN));
    CertList certs;
    m_LastError = session.manager->GetCertList(&filters, &certs);
    if (m_LastError != 0) return m_LastError;
    if (certs.GetCount() == 0) return m_LastError = kCertNotFound;
    // Only the first match is added to m_SelectCertList, and the list is not cleared first.
    m_SelectCertList.AddItem(certs.GetItem(0));
    return 1;
}

BOOL CVEKClientTKImp::P1SignWithPin(LPCSTR lpszSN, LPCSTR lpszPIN, LPCSTR lpszOrg, BOOL bIsBase64) {
    m_LastError = 0;
    if (!lpszSN || !lpszPIN || !lpszOrg) return Outcome(kInvalidParameter);
    return Outcome(P1SignExWithPin(GetUnicodeStringEx(lpszSN), GetUnicodeStringEx(lpszPIN),
                                   GetUnicodeStringEx(lpszOrg), bIsBase64, m_csPinSignResult));
}

namespace {

// Built by failureJson with result -1. For example, failureJson(3) gives
// {"result":-1,"remainretrycount":3}.
const wchar_t kFailureJson[] = L"{\"result\":%d,\"remainretrycount\":%d}";
const wchar_t kSuccessJson[] = L"{\"result\":%d,\"signdata\":\"%ls\",\"cert\":\"%ls\",\"algid\":\"%ls\",\"signalgid\":\"%ls\"}";
const wchar_t kPinFunction[] = L"P1SignExWithPin";

CString failureJson(int remain) {
    CString text;
    text.Format(kFailureJson, -1, remain);
    return text;
}

}  // namespace

ULONG CVEKClientTKImp::P1SignExWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg,
                                       BOOL bBase64, CString& csResult) {
    // Starts as failure JSON with a count of -1, so every early exit leaves a well-formed failure
    // result.
    csResult = failureJson(-1);
    ULONG code = 0;
    CSmartBuffer signature;
    // Wrapping the body in a lambda lets every exit reach the single "Leave" log line at the end,
    // with code holding the last result.
    [&] {
        std::vector<BYTE> data;
        if (!m_pVekUsbKey || strSN.IsEmpty()) {
            code = kInvalidHandle;
            return;
        }
        code = ReadSigningInput(true, strOrg, bBase64, data);
        if (code != 0) return;
        DeviceSession session(m_pVekUsbKey);
        code = session.Open(m_KeyInfoList);
        if (code != 0) return;
        CertList certs;
        // The listing code is ignored, and only the caller's filters apply. The first certificate
        // whose serial compares equal to strSN is used.
        session.manager->GetCertList(&m_CertFilterList, &certs);
        tag_VEK_CERT_INFO cert;
        bool found = false;
        for (LONG i = 0; i < certs.GetCount() && !found; ++i) {
            if (certs.GetItem(static_cast<int>(i)).SerialNumber.Compare(strSN, FALSE) == 0) {
                cert = certs.GetItem(static_cast<int>(i));
                found = true;
            }
        }
        if (!found) {
            code = kCertNotFound;
            vektk::LogError(kUnit, kPinFunction, L"普通Key中没有发现证书");
            return;
        }
        // PIN status checking is turned off on this manager before any login.
        session.manager->EnablePinStatusCheck(FALSE);
        const std::string serial = narrowOf(strSN);
        std::string pin = narrowOf(strPIN);
        VEK_PIN_INFO pinInfo;
        std::memset(&pinInfo, 0, sizeof(pinInfo));
        // An empty PIN skips both the login here and the logout below.
        const bool withPin = !strPIN.IsEmpty();
        if (withPin) {
            code = session.manager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial.c_str(),
                                                             VEK_PIN_CODE_TYPE_USER, pin.c_str(), nullptr, &pinInfo);
            // The narrow PIN copy is wiped right after the login call, before its result is
            // checked.
            explicit_bzero(&pin[0], pin.size());
            if (code != 0) {
                vektk::LogError(kUnit, kPinFunction,
                                vektk::Wformat(L"KeyPinCodeHandleByCertSN函数失败，登入函数, ulRetValue = 0x%08X",
                                               static_cast<unsigned>(static_cast<DWORD32>(code))));
                return;
            }
        }
        // The hash follows the key algorithm: SHA1 for RSA keys, SM3 otherwise. The same choice
        // fills algid and signalgid in the success JSON.
        const bool rsa = cert.AsymmAlg == VEK_ASYMM_ALG_RSA;
        code = session.manager->P1Sign(&cert, rsa ? VEK_HASH_ALG_SHA1 : VEK_HASH_ALG_SM3, data.data(), data.size(),
                                       &signature);
        if (code != 0) {
            // For non-RSA keys, a failed signature triggers a PIN-info query. Only if that query
            // succeeds does csResult report the remaining count; otherwise it keeps -1.
            if (!rsa && session.manager->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial.c_str(),
                                                                  VEK_PIN_CODE_TYPE_USER, nullptr, nullptr,
                                                                  &pinInfo) == 0)
                csResult = failureJson(pinInfo.RemainRetryCount);
            vektk::LogError(kUnit, kPinFunction,
                            vektk::Wformat(L"P1Sign函数失败, ulRetValue = 0x%08X",
                                           static_cast<unsigned>(static_cast<DWORD32>(code))));
        } else {
            const CString signData = signature.GetSize() != 0 ? base64Of(signature) : CString();
            // For example, an RSA success gives
            // {"result":0,"signdata":"…","cert":"…","algid":"SHA1","signalgid":"RSA"}.
            csResult.Format(kSuccessJson, 0, static_cast<LPCTSTR>(signData),
                            static_cast<const wchar_t*>(cert.CertBase64), rsa ? L"SHA1" : L"SM3",
                            rsa ? L"RSA" : L"SM2");
        }
        bool logSkipped = false;
        if (withPin) {
            const ULONG out = session.manager->KeyPinCodeHandleByCertSN(
                VEK_PIN_CODE_OPER_TYPE_LOGOUT, serial.c_str(), VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &pinInfo);
            // A kNotSupported result from logout passes silently. Any other logout failure is
            // logged and suppresses the empty-signature log below.
            if (out != 0 && out != kNotSupported) {
                vektk::LogError(kUnit, kPinFunction,
                                vektk::Wformat(L"KeyPinCodeHandleByCertSN函数失败,登出函数, ulRetValue = 0x%08X",
                                               static_cast<unsigned>(static_cast<DWORD32>(out))));
                logSkipped = true;
            }
        }
        // Covers both a failed signature and a zero-code signature with no bytes, logging the
        // current code.
        if (!logSkipped && signature.GetSize() == 0)
            vektk::LogError(kUnit, kPinFunction,
                            vektk::Wformat(L"签名结果为空，ErrorCode:%d", static_cast<int>(code)));
    }();
    // Reached on every exit from the lambda, so each call ends with exactly one "Leave" line.
    vektk::LogInfo(kUnit, kPinFunction, vektk::Wformat(L"Leave,Errorcode:%d", static_cast<int>(code)));
    return code;
}
