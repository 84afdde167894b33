// CVEKClientTKImp: the object behind a toolkit handle. It owns the provider binding,
// the key list, filters, selection, result slots and the provider's call journal.
// One call at a time per object; the exports in DllExport turn its BOOL/ULONG
// outcomes into the interface's int results.
#pragma once

#include "SmartList.h"
#include "SmartObject.h"
#include "VEKCstring.h"
#include "VEKType.h"
#include "VEKUsbKey.h"
#include "VekCryptoProvider.h"
#include "VekKeyTypes.h"

class CVEKClientTKImp {
public:
    // Life cycle, key list, text width and the handle's plain settings (VEKClientTKImp.cpp).
    CVEKClientTKImp();
    ~CVEKClientTKImp();
    CVEKClientTKImp(const CVEKClientTKImp&) = delete;
    CVEKClientTKImp& operator=(const CVEKClientTKImp&) = delete;
    BOOL Initialize(LPCSTR lpszSupportKeyXML);
    BOOL Finalize();
    ULONG SetKeyInfo(LPCSTR lpszXMLBuffer);
    void SetDefaultKeyInfo();
    BOOL GetSignVersion(char* pResult, int* pResultLen);
    BOOL ClearFilter();
    BOOL SetChooseSingleCert(BOOL bChooseSingleCert);
    ULONG SetPinCode(LPCSTR lpPinCode);
    // Narrow (process locale) and wide text; NULL gives the empty string.
    static CString GetUnicodeStringEx(LPCSTR lpszText);
    static CStringA GetUTF8StringEx(LPCTSTR lpszText);

    // Accessors, defined here. SetLastError is for the export guard (DllExport.cpp),
    // which stores the code of an exception it caught.
    DWORD GetLastError() const { return m_LastError; }
    void SetLastError(DWORD code) { m_LastError = code; }
    void SetParentWindow(HWND hParent) { m_hParent = hParent; }
    void SetForcePinDialog(BOOL bForcePinDialog) { m_bForcePinDialog = bForcePinDialog; }

    // Filters, listing, selection and digest (CertSelection.cpp).
    BOOL AddFilter(ULONG ulType, LPCSTR lpszValue);
    BOOL SetDigestAlg(LPCSTR lpszDigestAlg);
    BOOL GetCertList(LPCSTR lpszSeparatorCert, LPCSTR lpszSeparatorCertItem, char* pResult, int* pResultLen);
    ULONG GetCertInfoSet(const CString& strSeparatorCert, const CString& strSeparatorCertItem, CString& strCertInfoSet);
    BOOL CheckCertIsExist(LPCSTR lpszCertSN, BOOL* pbExist);
    ULONG CheckCertIsExist(const CString& strCertSN, BOOL& bExist);
    BOOL GetSignCert(char* pResult, int* pResultLen);
    ULONG GetSignCertBase64Ex(CString& strSignCertBase64);
    BOOL GetSignCertType(char* pResult, int* pResultLen);
    ULONG GetSignCertTypeEx(CString& strSignCertType);
    BOOL GetSignHash(char* pResult, int* pResultLen);
    ULONG GetDigestAlgEx(CString& strDigestAlg);
    ULONG GetDigestAlgEnumEx(VEK_HASH_ALG& hashAlg);
    static ULONG RefreshUICertList(void* pObj, void* pParam);

    // Signing, results, the call journal and the last error's message (Signing.cpp).
    BOOL P1Sign(LPCSTR lpszValue, BOOL bIsBase64);
    ULONG P1SignEx(const CString& orgData, BOOL bBase64, CString& SignBase64);
    BOOL P7Sign(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert);
    ULONG P7SignEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert, CString& SignBase64);
    BOOL P7SignFromP1(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach);
    ULONG P7SignForManager(LPCSTR lpszValue, BOOL bIsBase64, BOOL bIsDetach, BOOL bIncludeCert);
    ULONG P7SignForManagerEx(const CString& orgData, BOOL bBase64, BOOL bDetach, BOOL bIncludeCert,
                             CString& SignBase64);
    BOOL GetP1SignResult(char* pResult, int* pResultLen);
    BOOL GetP7SignResult(char* pResult, int* pResultLen);
    BOOL GetP7SignFromP1Result(char* pResult, int* pResultLen);
    BOOL CallQueueEnable(BOOL bCallQueueEnable, BOOL bHeadInfoEnable);
    BOOL CallQueueClear();
    BOOL CallQueueGet(char* pResult, int* pResultLen);
    BOOL GetLastErrorMessage(char* pResult, int* pResultLen);

    // PIN change, preset certificate, signing by serial number and PIN (PinOperations.cpp).
    HRESULT ChangePinCode(LPCSTR lpcCertSn, long pinCodeType, LPCSTR lpcCurrentPin, LPCSTR lpcNewPin);
    ULONG SetCert(const CString& strCertSN);
    BOOL P1SignWithPin(LPCSTR lpszSN, LPCSTR lpszPIN, LPCSTR lpszOrg, BOOL bIsBase64);
    ULONG P1SignExWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg, BOOL bBase64,
                          CString& csResult);
    BOOL GetP1SignResultWithPin(char* pResult, int* pResultLen);

private:
    // Ends a BOOL operation: stores the code, TRUE exactly when it is 0 (VEKClientTKImp.cpp).
    BOOL Outcome(ULONG code);
    // The provider's dialog over the listed certificates; its choice becomes the
    // selection (CertSelection.cpp).
    ULONG SelectCertInDialog(IVEKDeviceManager* pDeviceManager, BOOL bPkcs7);
    // Dialog signing shared by PKCS#1 and PKCS#7 (Signing.cpp).
    ULONG SignInDialog(const CString& orgData, BOOL bBase64, BOOL bPkcs7, BOOL bDetach, BOOL bIncludeCert,
                       CString& SignBase64);
    // A result slot by the plain copy; an empty slot fails with emptyCode (Signing.cpp).
    BOOL CopySlot(const CString& slot, ULONG emptyCode, char* pResult, int* pResultLen);
    // Signing by serial number and PIN up to its final log line (PinOperations.cpp).
    ULONG SignWithPin(const CString& strSN, const CString& strPIN, const CString& strOrg, BOOL bBase64,
                      CString& csResult);

    // State, in the declared order.
    DWORD m_LastError;
    HWND m_hParent;
    CString m_P1SignResultBase64;
    CString m_P7SignResultBase64;
    CVEKUsbKey* m_pVekUsbKey;
    CSmartList<tag_VEK_KEY_INFO_EX> m_KeyInfoList;
    CSmartList<tag_VEK_CERT_FILTER_ITEM> m_CertFilterList;
    CSmartList<tag_VEK_CERT_INFO> m_SelectCertList;
    CSmartObjPtr<IVEKCallQueue> m_soCallQueue;
    BOOL m_bChooseSingleCert;
    BOOL m_bSetDigestAlg;
    CString m_strDigestHash;
    CStringA m_strCertList;
    BOOL m_bForcePinDialog;
    CString m_csPinSignResult;
    CString m_szUserPinCode;
    int RetryTimes;
};
