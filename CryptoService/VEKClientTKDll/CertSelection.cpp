// Filters, certificate listing, dialog selection and the facts of the selected
// certificate (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "CertFilters.h"
#include "DeviceSession.h"
#include "ResultCopy.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <string>

using namespace vektk;
using namespace VekError;

// The list type the provider fills with certificate records for listing, dialog display and
// selection.
typedef CSmartList<tag_VEK_CERT_INFO> CCertList;

// Accepts filter types up to VEK_CERT_FILTER_DOUBLE_ATTR_SIGNATURE_AND_EXCHANGE with a non-empty
// value, after converting it to wide text. Issuer DNs are the only type that merges. Any other
// type is appended as a new item, so adding the same type twice gives two items.
BOOL CVEKClientTKImp::AddFilter(ULONG ulType, LPCSTR lpszValue) {
    m_LastError = 0;
    const CString value = GetUnicodeStringEx(lpszValue);
    if (ulType > VEK_CERT_FILTER_DOUBLE_ATTR_SIGNATURE_AND_EXCHANGE || value.IsEmpty())
        return Outcome(kInvalidParameter);
    if (ulType == VEK_CERT_FILTER_ISSUER_DN) {
        // Several issuers travel in one item, as alternatives.
        for (LONG i = 0; i < m_CertFilterList.GetCount(); ++i) {
            tag_VEK_CERT_FILTER_ITEM& item = m_CertFilterList.GetItem(static_cast<int>(i));
            if (item.Type != VEK_CERT_FILTER_ISSUER_DN) continue;
            // Only the first issuer item is extended, and the loop returns at once. Example: an
            // item holding "A" and a new value "B" becomes "A|B", and a third call with "C" gives
            // "A|B|C".
            const std::wstring joined =
                std::wstring(static_cast<const wchar_t*>(item.Value)) + L"|" + static_cast<LPCTSTR>(value);
            item.Value = joined.c_str();
            return TRUE;
        }
    }
    m_CertFilterList.AddItem(tag_VEK_CERT_FILTER_ITEM(static_cast<VEK_CERT_FILTER_TYPE>(ulType), value));
    return TRUE;
}

BOOL CVEKClientTKImp::SetDigestAlg(LPCSTR lpszDigestAlg) {
    m_LastError = 0;
    const CString name = GetUnicodeStringEx(lpszDigestAlg);
    if (name.IsEmpty()) return Outcome(kInvalidParameter);
    // An unknown name is refused before anything is stored, so an earlier valid choice stays in
    // force.
    if (EnumHashAlg(name) == VEK_HASH_ALG_UNKNOWN) return Outcome(kHashFailed);
    // Kept as the caller wrote it: GetDigestAlg hands back the same spelling.
    m_strDigestHash = name;
    m_bSetDigestAlg = TRUE;
    return TRUE;
}

// Lists the device's certificates through the listing filters and joins each one as subject DN,
// item separator, serial number. The certificate separator goes only between certificates.
// Example: with "|" and ";" as separators, two certificates give "DN1;SN1|DN2;SN2". An empty
// result gives kObjectNotFound and leaves strCertInfoSet empty.
ULONG CVEKClientTKImp::GetCertInfoSet(const CString& strSeparatorCert, const CString& strSeparatorCertItem,
                                      CString& strCertInfoSet) {
    if (!m_pVekUsbKey) return kInvalidHandle;
    strCertInfoSet.Empty();
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();

    CCertFilterList filters = CertFilters::ForListing(m_CertFilterList);
    CCertList certs;
    const ULONG listed = deviceManager->GetCertList(&filters, &certs);
    if (listed != 0) return listed;
    std::wstring text;
    for (LONG i = 0; i < certs.GetCount(); ++i) {
        const tag_VEK_CERT_INFO& cert = certs.GetItem(static_cast<int>(i));
        if (!text.empty()) text += static_cast<LPCTSTR>(strSeparatorCert);
        text += static_cast<const wchar_t*>(cert.SubjectDN);
        text += static_cast<LPCTSTR>(strSeparatorCertItem);
        text += static_cast<const wchar_t*>(cert.SerialNumber);
    }
    if (text.empty()) return kObjectNotFound;
    strCertInfoSet = text.c_str();
    return 0;
}

// Uses two calls. The first, with pResult NULL, lists the certificates, caches the UTF-8 text and
// reports its size. The second, with a buffer, copies the cached text out. The cache is emptied
// only after a copy succeeds, so a fetch that fails can be retried without listing again.
BOOL CVEKClientTKImp::GetCertList(LPCSTR lpszSeparatorCert, LPCSTR lpszSeparatorCertItem, char* pResult,
                                  int* pResultLen) {
    m_LastError = 0;
    if (!lpszSeparatorCert || !lpszSeparatorCertItem || !pResultLen) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    if (!pResult) {
        // Only the size query asks the provider; the fetch hands out this text.
        m_strCertList.Empty();
        CString text;
        const ULONG code =
            GetCertInfoSet(GetUnicodeStringEx(lpszSeparatorCert), GetUnicodeStringEx(lpszSeparatorCertItem), text);
        if (code != 0) return Outcome(code);
        if (text.IsEmpty()) return Outcome(kDataNotReady);
        m_strCertList = GetUTF8StringEx(text);
        *pResultLen = m_strCertList.GetLength() + 1;
        return TRUE;
    }
    // Built with an explicit length from the cached bytes.
    const std::string cached(m_strCertList.GetString(), static_cast<size_t>(m_strCertList.GetLength()));
    if (!Outcome(CopyResult(CopyKind::ZeroFilled, cached, pResult, pResultLen))) return FALSE;
    m_strCertList.Empty();
    return TRUE;
}

BOOL CVEKClientTKImp::CheckCertIsExist(LPCSTR lpszCertSN, BOOL* pbExist) {
    m_LastError = 0;
    if (!lpszCertSN || !pbExist) return Outcome(XQSA_ERROR_INVALID_PARAMETER);
    return Outcome(CheckCertIsExist(GetUnicodeStringEx(lpszCertSN), *pbExist));
}

// There is no handle check here: without a binding, the session itself reports kInvalidHandle. The
// key check is asked for once. Only the serial number filters the listing, so bExist is TRUE for
// any listed certificate with that serial, whatever AddFilter set. bExist is left unchanged when
// listing fails.
ULONG CVEKClientTKImp::CheckCertIsExist(const CString& strCertSN, BOOL& bExist) {
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList, true);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    CCertFilterList filters = CertFilters::SerialOnly(strCertSN);
    CCertList certs;
    const ULONG listed = deviceManager->GetCertList(&filters, &certs);
    if (listed != 0) return listed;
    bExist = certs.GetCount() > 0 ? TRUE : FALSE;
    return 0;
}

// The dialog answers into a list of its own: the handle's selection changes only
// when the user did choose, and then it is exactly that choice, so the certificate
// the user picked is the one that signs.
ULONG CVEKClientTKImp::SelectCertInDialog(IVEKDeviceManager* pDeviceManager, BOOL bPkcs7) {
    CSmartObjPtr<IVEKKeyDisplayCertUIEx> soCertUI(m_pVekUsbKey->CreateCertUIInstance());
    if (!soCertUI) return kInvalidObject;

    // PKCS#7 lists with the signing-key-usage item, and PKCS#1 with the listing items.
    CCertFilterList filters =
        bPkcs7 ? CertFilters::ForP7Dialog(m_CertFilterList) : CertFilters::ForListing(m_CertFilterList);
    CCertList certs;
    const ULONG listed = pDeviceManager->GetCertList(&filters, &certs);
    // The two modes treat the listing differently. PKCS#7 stops on a listing error but still shows
    // the dialog for an empty list. PKCS#1 ignores the listing code and stops only when no
    // certificate came back.
    if (bPkcs7 && listed != 0) return listed;
    if (!bPkcs7 && certs.GetCount() == 0) return kCertNotFound;

    // Passed on every call, so a SetChooseSingleCert between operations takes effect at the next
    // dialog.
    ULONG code = soCertUI->EnableSingleCertSkipUI(m_bChooseSingleCert);
    if (code != 0) return code;
    CCertList chosen;
    code = soCertUI->DisplayUI(FALSE, &certs, &chosen);
    if (code != 0) return code;
    if (chosen.GetCount() == 0) return kNoCertSelected;
    m_SelectCertList.Clear();
    // Only the first chosen certificate is kept; the getters below all read item 0.
    m_SelectCertList.AddItem(chosen.GetItem(0));
    return 0;
}

// An algorithm set by SetDigestAlg wins over the selected certificate. Otherwise the name follows
// the certificate's key type: RSA keys use RSAHashALg, and SM2 and PM keys use SM2HashALg. Without
// a selection, or with any other key type, the result is kHashFailed.
ULONG CVEKClientTKImp::GetDigestAlgEx(CString& strDigestAlg) {
    if (m_bSetDigestAlg) {
        strDigestAlg = m_strDigestHash;
        return 0;
    }
    if (m_SelectCertList.GetCount() == 0) return kHashFailed;
    const tag_VEK_CERT_INFO& cert = m_SelectCertList.GetItem(0);
    switch (cert.AsymmAlg) {
        case VEK_ASYMM_ALG_RSA:
            strDigestAlg = StrHashAlg(cert.RSAHashALg);
            return 0;
        case VEK_ASYMM_ALG_SM2:
        case VEK_ASYMM_ALG_PM:
            strDigestAlg = StrHashAlg(cert.SM2HashALg);
            return 0;
        default:
            return kHashFailed;
    }
}

ULONG CVEKClientTKImp::GetDigestAlgEnumEx(VEK_HASH_ALG& hashAlg) {
    CString name;
    const ULONG code = GetDigestAlgEx(name);
    if (code != 0) return code;
    // The name is converted back to an enum, so a name that EnumHashAlg does not know gives
    // kHashFailed even when GetDigestAlgEx succeeded.
    hashAlg = EnumHashAlg(name);
    return hashAlg == VEK_HASH_ALG_UNKNOWN ? kHashFailed : 0;
}

BOOL CVEKClientTKImp::GetSignHash(char* pResult, int* pResultLen) {
    return Outcome(HandOutText(CopyKind::Plain, kEmptyTextAllowed, pResult, pResultLen, [&](CString& name) {
        const ULONG code = GetDigestAlgEx(name);
        // Unlike the other getters, a failure reports no length.
        if (code != 0) *pResultLen = 0;
        return code;
    }));
}

ULONG CVEKClientTKImp::GetSignCertBase64Ex(CString& strSignCertBase64) {
    // Emptied first, so a failure leaves no older certificate text in the output.
    strSignCertBase64.Empty();
    if (m_SelectCertList.GetCount() == 0) return kFailed;
    strSignCertBase64 = static_cast<const wchar_t*>(m_SelectCertList.GetItem(0).CertBase64);
    return 0;
}

BOOL CVEKClientTKImp::GetSignCert(char* pResult, int* pResultLen) {
    return Outcome(HandOutText(CopyKind::Plain, XQSA_ERROR_GET_SIGN_CERT_FAILED, pResult, pResultLen,
                               [&](CString& text) { return GetSignCertBase64Ex(text); }));
}

ULONG CVEKClientTKImp::GetSignCertTypeEx(CString& strSignCertType) {
    strSignCertType.Empty();
    if (m_SelectCertList.GetCount() == 0) return kFailed;
    strSignCertType = StrAsymmAlg(m_SelectCertList.GetItem(0).AsymmAlg);
    return 0;
}

BOOL CVEKClientTKImp::GetSignCertType(char* pResult, int* pResultLen) {
    return Outcome(HandOutText(CopyKind::Terminated, XQSA_ERROR_GET_SIGN_CERT_TYPE_FAILED, pResult, pResultLen,
                               [&](CString& text) { return GetSignCertTypeEx(text); }));
}

// A callback shape: pObj must be the dialog object and pParam the new certificate list, since both
// casts are unchecked. Either one NULL gives kInvalidParameter.
ULONG CVEKClientTKImp::RefreshUICertList(void* pObj, void* pParam) {
    if (!pObj || !pParam) return kInvalidParameter;
    return static_cast<IVEKKeyDisplayCertUIEx*>(pObj)->RefreshDisplayCerts(
        static_cast<ISmartList<tag_VEK_CERT_INFO>*>(pParam));
}
