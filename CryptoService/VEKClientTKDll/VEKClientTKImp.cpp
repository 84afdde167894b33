/*
 * Covers the lifecycle and settings of CVEKClientTKImp. Initialize loads the provider library into
 * a new CVEKUsbKey, parses the key XML with any key patch inserted, and creates the call journal.
 * Finalize releases the journal and then the binding. Outcome records each code in m_LastError and
 * turns it into TRUE or FALSE, and GetLastErrorMessage describes that code later. The stored user
 * PIN is wiped when it is replaced and when the object is destroyed.
 */
#include "VEKClientTKImp.h"

#include "KeyInfoXml.h"
#include "KeyPatch.h"
#include "LocaleText.h"
#include "PublicFun.h"
#include "SecretText.h"
#include "VekErrorCodes.h"
#include "VekNamedLog.h"
#include "XQSA.h"

#include <cstring>
#include <string>

namespace {

using namespace vektk;
using namespace VekError;

const wchar_t kProviderLibrary[] = L"libVEKCrypto64.so";
const wchar_t kUnit[] = L"VEKClientTKImp";

}  // namespace

// The digest setting starts as SHA1, and no digest choice is marked as set.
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
    // The stored PIN is wiped before Finalize releases the binding.
    WipeText(m_szUserPinCode);
    // Normally done already; releases the binding if an exception cut initialisation short.
    Finalize();
}

CString CVEKClientTKImp::GetUnicodeStringEx(LPCSTR lpszText) { return LocaleText::ToWide(lpszText); }

CStringA CVEKClientTKImp::GetUTF8StringEx(LPCTSTR lpszText) { return LocaleText::ToNarrow(lpszText); }

// A zero code gives TRUE; any other code gives FALSE. Either way the code stays in m_LastError.
BOOL CVEKClientTKImp::Outcome(ULONG code) {
    m_LastError = code;
    return code == 0 ? TRUE : FALSE;
}

BOOL CVEKClientTKImp::Initialize(LPCSTR lpszSupportKeyXML) {
    m_LastError = 0;
    // A NULL XML is treated as empty text, so the patch can still be inserted into it.
    std::string keyXml = lpszSupportKeyXML ? lpszSupportKeyXML : "";
    const std::string& patch = vektk::KeyPatchText();
    if (!patch.empty()) {
        vektk::InsertKeyPatch(keyXml, patch);
        VEK_NAMED_INFO(kUnit, L"Initialize", L"KeyXML After appling patch: " + VekNamedLog::Widen(keyXml));
    }
    // Calling Initialize again releases the previous binding and journal first.
    if (m_pVekUsbKey) Finalize();

    m_pVekUsbKey = new CVEKUsbKey();
    DWORD loaded = m_pVekUsbKey->LoadDll(kProviderLibrary);
    // The library load is tried once more before giving up.
    if (loaded != 0) loaded = m_pVekUsbKey->LoadDll(kProviderLibrary);
    if (loaded != 0) {
        m_LastError = loaded;
        // The load error is stored before Finalize, which does not touch m_LastError.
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
    // Adds a single CSP record, with SHA1 for RSA and SM3 for SM2, only when no key info is
    // present.
    if (m_KeyInfoList.GetCount() != 0) return;
    tag_VEK_KEY_INFO_EX record;
    record.KeyInfoVersion = 0;
    record.CryptoInterfaceType = VEK_CRYPTO_INTERFACE_TYPE_CSP;
    record.RSAHashALg = VEK_HASH_ALG_SHA1;
    record.SM2HashALg = VEK_HASH_ALG_SM3;
    record.Reference = 0;
    m_KeyInfoList.AddItem(record);
}

BOOL CVEKClientTKImp::GetSignVersion(char*, int* pResultLen) {
    // Reports no version: the length is set to 0 and the buffer is never written.
    if (pResultLen) *pResultLen = 0;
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

// Success returns 1. The PIN is stored wide, and P7SignForManagerEx later hands it to the
// provider.
ULONG CVEKClientTKImp::SetPinCode(LPCSTR lpPinCode) {
    m_LastError = 0;
    if (!lpPinCode || !LocaleText::IsConvertible(lpPinCode)) return kInvalidParameter;
    // The old PIN is wiped before the new one replaces its buffer.
    WipeText(m_szUserPinCode);
    CPublicFun::UTF8ToUnicode(lpPinCode, m_szUserPinCode);
    return 1;
}
