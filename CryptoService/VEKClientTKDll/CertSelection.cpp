// Filters, certificate listing, dialog selection and the facts of the selected
// certificate (members of CVEKClientTKImp).
#include "VEKClientTKImp.h"

#include "CertFilters.h"
#include "DeviceSession.h"
#include "PublicFun.h"
#include "ResultCopy.h"
#include "SigningInput.h"
#include "VekErrorCodes.h"

namespace {

constexpr ULONG kLastFilterType = VEK_CERT_FILTER_DOUBLE_ATTR_SIGNATURE_AND_EXCHANGE;

}  // namespace

BOOL CVEKClientTKImp::AddFilter(ULONG ulType, LPCSTR lpszValue) {
    m_LastError = 0;
    const CString value = SigningInput::Wide(lpszValue);
    if (ulType > kLastFilterType || value.IsEmpty()) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    if (ulType == VEK_CERT_FILTER_ISSUER_DN) {
        for (LONG i = 0; i < m_CertFilterList.GetCount(); ++i) {
            tag_VEK_CERT_FILTER_ITEM& item = m_CertFilterList[static_cast<int>(i)];
            if (item.Type != VEK_CERT_FILTER_ISSUER_DN) continue;
            CString merged(static_cast<const wchar_t*>(item.Value));
            merged += CString(L"|");
            merged += value;
            item.Value = static_cast<LPCTSTR>(merged);
            return TRUE;
        }
    }
    tag_VEK_CERT_FILTER_ITEM item;
    item.Type = static_cast<VEK_CERT_FILTER_TYPE>(ulType);
    item.Value = static_cast<LPCTSTR>(value);
    m_CertFilterList.AddItem(item);
    return TRUE;
}

BOOL CVEKClientTKImp::SetDigestAlg(LPCSTR lpszDigestAlg) {
    m_LastError = 0;
    const CString name = SigningInput::Wide(lpszDigestAlg);
    if (name.IsEmpty()) {
        m_LastError = VEK_ERR_INVALID_PARAMETER;
        return FALSE;
    }
    if (EnumHashAlg(name) == VEK_HASH_ALG_UNKNOWN) {
        m_LastError = VEK_ERR_HASH;
        return FALSE;
    }
    m_strDigestHash = name;
    m_bSetDigestAlg = TRUE;
    return TRUE;
}

ULONG CVEKClientTKImp::GetCertInfoSet(const CString& strSeparatorCert, const CString& strSeparatorCertItem,
                                      CString& strCertInfoSet) {
    if (!m_pVekUsbKey) return VEK_ERR_INVALID_HANDLE;
    strCertInfoSet.Empty();
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList);
    if (deviceManager.Status() != 0) return deviceManager.Status();

    CCertFilterList filters = CertFilters::ForListing(m_CertFilterList);
    CSmartList<tag_VEK_CERT_INFO> certs;
    const ULONG ulListed = deviceManager->GetCertList(&filters, &certs);
    if (ulListed != 0) return ulListed;
    for (LONG i = 0; i < certs.GetCount(); ++i) {
        const tag_VEK_CERT_INFO& cert = certs[static_cast<int>(i)];
        if (!strCertInfoSet.IsEmpty()) strCertInfoSet += strSeparatorCert;
        strCertInfoSet += CString(static_cast<const wchar_t*>(cert.SubjectDN));
        strCertInfoSet += strSeparatorCertItem;
        strCertInfoSet += CString(static_cast<const wchar_t*>(cert.SerialNumber));
    }
    return strCertInfoSet.IsEmpty() ? VEK_ERR_OBJECT_NOT_FOUND : 0;
}

BOOL CVEKClientTKImp::GetCertList(LPCSTR lpszSeparatorCert, LPCSTR lpszSeparatorCertItem, char* pResult,
                                  INT* pResultLen) {
    m_LastError = 0;
    if (!lpszSeparatorCert || !lpszSeparatorCertItem || !pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (!pResult) {
        m_strCertList.Empty();
        CString certInfoSet;
        m_LastError = GetCertInfoSet(SigningInput::Wide(lpszSeparatorCert), SigningInput::Wide(lpszSeparatorCertItem), certInfoSet);
        if (m_LastError != 0) return FALSE;
        if (certInfoSet.IsEmpty()) {
            m_LastError = VEK_ERR_DATA_NOT_READY;
            return FALSE;
        }
        m_strCertList = SigningInput::Narrow(certInfoSet);
    }
    m_LastError = ResultCopy::ZeroFilled(m_strCertList, m_strCertList.GetLength(), pResult, pResultLen);
    if (m_LastError != 0) return FALSE;
    if (pResult) m_strCertList.Empty();
    return TRUE;
}

BOOL CVEKClientTKImp::CheckCertIsExist(LPCSTR lpszCertSN, BOOL* pbExist) {
    m_LastError = 0;
    if (!lpszCertSN || !pbExist) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    m_LastError = CheckCertIsExist(SigningInput::Wide(lpszCertSN), *pbExist);
    return m_LastError == 0;
}

ULONG CVEKClientTKImp::CheckCertIsExist(const CString& strCertSN, BOOL& bExist) {
    CDeviceSession deviceManager(m_pVekUsbKey, m_KeyInfoList, true);
    if (deviceManager.Status() != 0) return deviceManager.Status();
    CCertFilterList filters = CertFilters::SerialOnly(strCertSN);
    CSmartList<tag_VEK_CERT_INFO> certs;
    const ULONG ulListed = deviceManager->GetCertList(&filters, &certs);
    if (ulListed != 0) return ulListed;
    bExist = certs.GetCount() > 0 ? TRUE : FALSE;
    return 0;
}

// The dialog answers into a list of its own: the handle's selection changes only
// when the user did choose, and then it is exactly that choice.
ULONG CVEKClientTKImp::SelectCertInDialog(IVEKDeviceManager* pDeviceManager, BOOL bPkcs7) {
    CSmartObjPtr<IVEKKeyDisplayCertUIEx> soCertUI(m_pVekUsbKey->CreateCertUIInstance());
    if (soCertUI == nullptr) return VEK_ERR_INVALID_OBJECT;

    CCertFilterList filters =
        bPkcs7 ? CertFilters::ForP7Dialog(m_CertFilterList) : CertFilters::ForListing(m_CertFilterList);
    CSmartList<tag_VEK_CERT_INFO> certs;
    const ULONG ulListed = pDeviceManager->GetCertList(&filters, &certs);
    if (bPkcs7 && ulListed != 0) return ulListed;
    if (!bPkcs7 && certs.GetCount() == 0) return VEK_ERR_CERT_NOT_FOUND;

    ULONG ulResult = soCertUI->EnableSingleCertSkipUI(m_bChooseSingleCert);
    if (ulResult != 0) return ulResult;
    CSmartList<tag_VEK_CERT_INFO> chosen;
    ulResult = soCertUI->DisplayUI(FALSE, &certs, &chosen);
    if (ulResult != 0) return ulResult;
    if (chosen.GetCount() == 0) return VEK_ERR_NO_CERT_SELECTED;
    m_SelectCertList.Clear();
    m_SelectCertList.AddItem(chosen[0]);
    return 0;
}

ULONG CVEKClientTKImp::GetDigestAlgEx(CString& strDigestAlg) {
    if (m_bSetDigestAlg) {
        strDigestAlg = m_strDigestHash;
        return 0;
    }
    if (m_SelectCertList.GetCount() == 0) return VEK_ERR_HASH;
    const tag_VEK_CERT_INFO& cert = m_SelectCertList[0];
    switch (cert.AsymmAlg) {
        case VEK_ASYMM_ALG_RSA:
            strDigestAlg = StrHashAlg(cert.RSAHashALg);
            return 0;
        case VEK_ASYMM_ALG_SM2:
        case VEK_ASYMM_ALG_PM:
            strDigestAlg = StrHashAlg(cert.SM2HashALg);
            return 0;
        default:
            return VEK_ERR_HASH;
    }
}

ULONG CVEKClientTKImp::GetDigestAlgEnumEx(VEK_HASH_ALG& hashAlg) {
    CString name;
    const ULONG ulResult = GetDigestAlgEx(name);
    if (ulResult != 0) return ulResult;
    hashAlg = EnumHashAlg(name);
    return hashAlg == VEK_HASH_ALG_UNKNOWN ? VEK_ERR_HASH : 0;
}

ULONG CVEKClientTKImp::GetSignCertBase64Ex(CString& strSignCertBase64) {
    if (m_SelectCertList.GetCount() == 0) {
        strSignCertBase64.Empty();
        return VEK_ERR_FAILED;
    }
    strSignCertBase64 = static_cast<const wchar_t*>(m_SelectCertList[0].CertBase64);
    return 0;
}

ULONG CVEKClientTKImp::GetSignCertTypeEx(CString& strSignCertType) {
    if (m_SelectCertList.GetCount() == 0) {
        strSignCertType.Empty();
        return VEK_ERR_FAILED;
    }
    strSignCertType = StrAsymmAlg(m_SelectCertList[0].AsymmAlg);
    return 0;
}

BOOL CVEKClientTKImp::GetSignHash(char* pResult, INT* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    CString name;
    m_LastError = GetDigestAlgEx(name);
    if (m_LastError != 0) {
        *pResultLen = 0;
        return FALSE;
    }
    const CStringA narrow = SigningInput::Narrow(name);
    m_LastError = ResultCopy::Plain(narrow, narrow.GetLength(), pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::GetSignCert(char* pResult, INT* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    CString certBase64;
    m_LastError = GetSignCertBase64Ex(certBase64);
    if (m_LastError != 0) return FALSE;
    const CStringA narrow = SigningInput::Narrow(certBase64);
    if (narrow.IsEmpty()) {
        m_LastError = XQSA_ERROR_GET_SIGN_CERT_FAILED;
        return FALSE;
    }
    m_LastError = ResultCopy::Plain(narrow, narrow.GetLength(), pResult, pResultLen);
    return m_LastError == 0;
}

BOOL CVEKClientTKImp::GetSignCertType(char* pResult, INT* pResultLen) {
    m_LastError = 0;
    if (!pResultLen) {
        m_LastError = XQSA_ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    CString certType;
    m_LastError = GetSignCertTypeEx(certType);
    if (m_LastError != 0) return FALSE;
    const CStringA narrow = SigningInput::Narrow(certType);
    if (narrow.IsEmpty()) {
        m_LastError = XQSA_ERROR_GET_SIGN_CERT_TYPE_FAILED;
        return FALSE;
    }
    m_LastError = ResultCopy::Terminated(narrow, narrow.GetLength(), pResult, pResultLen);
    return m_LastError == 0;
}

ULONG CVEKClientTKImp::RefreshUICertList(void* pObj, void* pParam) {
    if (!pObj || !pParam) return VEK_ERR_INVALID_PARAMETER;
    return static_cast<IVEKKeyDisplayCertUIEx*>(pObj)->RefreshDisplayCerts(
        static_cast<ISmartList<tag_VEK_CERT_INFO>*>(pParam));
}
