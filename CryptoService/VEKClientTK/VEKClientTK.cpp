/*
 * Implements the wrapper over the toolkit handle. Each operation either resets the error through
 * BeginWithHandle or fails with kInvalidHandle, then makes one XQSA call and, if that call returns
 * nonzero, takes the toolkit's code into m_LastError. Text results use a two-call pattern:
 * FetchInto first asks for the size, then fetches into a zeroed buffer, and FetchResult maps each
 * outcome to an error. Text lands in a static CString local to each method. Only Initialize opens
 * the handle and Finalize closes it.
 */
#include "VEKClientTK.h"

#include "PublicFun.h"
#include "VekErrorCodes.h"
#include "VekUsbKeyErrorMessage.h"
#include "XQSA.h"

#include <memory>
#include <new>

// Constructed at load time with no handle and no error recorded.
CVEKClientTK clientTkHandler;

namespace {

// GetSignVersion returns this text as is, with or without a handle.
constexpr wchar_t kSignVersion[] = L"4,0,0,25";

enum class FetchOutcome { Fetched, ToolkitFailed, TooShort, NoMemory };

// The size query, then the fetch into a zeroed buffer of the size reported (one byte
// more, so the text ends even where a copy writes no terminator).
template <typename Getter>
FetchOutcome FetchInto(Getter getter, CString& text) {
    int length = 0;
    // The first call passes a null buffer, so the toolkit only reports the needed size in length.
    if (getter(nullptr, &length) != 0) return FetchOutcome::ToolkitFailed;
    // A reported size of 0 or less counts as kDataTooShort, not as empty text.
    if (length < 1) return FetchOutcome::TooShort;
    // A reported size of 10 gives 11 zero bytes, so byte 10 stays 0 even if the toolkit fills all
    // 10.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length) + 1]());
    if (!buffer) return FetchOutcome::NoMemory;
    if (getter(buffer.get(), &length) != 0) return FetchOutcome::ToolkitFailed;
    // The text is read up to its first NUL; the length from the second call is not used.
    text = static_cast<LPCSTR>(buffer.get());
    return FetchOutcome::Fetched;
}

}  // namespace

void CVEKClientTK::RefuseArguments() { m_LastError = VekError::kInvalidParameter; }

bool CVEKClientTK::BeginWithHandle() {
    // Cleared first, so a success reports 0 even after an earlier failure.
    m_LastError = 0;
    if (m_hVekObject) return true;
    m_LastError = VekError::kInvalidHandle;
    return false;
}

void CVEKClientTK::TakeToolkitError() {
    // Kept as the unsigned 32-bit code, so the message table finds it.
    m_LastError = static_cast<DWORD32>(XQSA_GetLastError(m_hVekObject));
}

template <typename Getter>
void CVEKClientTK::FetchResult(Getter getter, CString& resultMsg) {
    // Text is assigned only on Fetched. On every other outcome resultMsg keeps what the caller
    // left in it, which is empty.
    switch (FetchInto(getter, resultMsg)) {
        case FetchOutcome::Fetched:
            break;
        case FetchOutcome::ToolkitFailed:
            TakeToolkitError();
            break;
        case FetchOutcome::TooShort:
            m_LastError = VekError::kDataTooShort;
            break;
        case FetchOutcome::NoMemory:
            m_LastError = VekError::kOutOfMemory;
            break;
    }
}

HRESULT CVEKClientTK::Initialize(BSTR bstrAuxParam, LONG* pResult) {
    m_LastError = 0;
    // A second Initialize while a handle is open keeps that handle and ignores the new key XML.
    if (!m_hVekObject) {
        const CStringA keyXml(bstrAuxParam);
        m_hVekObject = XQSA_Initialize(keyXml);
        if (!m_hVekObject) m_LastError = VekError::kCreateObjectFailed;
    }
    *pResult = m_LastError == 0 ? 1 : 0;
    return Outcome();
}

HRESULT CVEKClientTK::SetDigestAlg(BSTR bstrDigestAlg, LONG* pResult) {
    const CStringA digest(bstrDigestAlg);
    // The argument is converted before the handle is checked. With no handle, *pResult becomes
    // kInvalidHandle.
    if (BeginWithHandle() && XQSA_SetDigestAlg(m_hVekObject, digest) != 0) TakeToolkitError();
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::GetDigestAlg(BSTR* pResult) {
    static CString resultMsg;
    // Emptied first, so a failure answers empty text instead of the previous result.
    resultMsg.Empty();
    if (BeginWithHandle()) {
        FetchResult([this](char* buffer, int* length) { return XQSA_GetDigestAlg(m_hVekObject, buffer, length); },
                    resultMsg);
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::SetChooseSingleCert(LONG isChoose, LONG* pResult) {
    if (BeginWithHandle() && XQSA_SetChooseSingleCert(m_hVekObject, static_cast<int>(isChoose)) != 0) {
        TakeToolkitError();
    }
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::AddFilter(ULONG ulType, BSTR bstrValue, LONG* pResult) {
    CStringA value;
    // This value is converted to UTF-8 by CPublicFun. The other text arguments use CStringA's own
    // narrow conversion.
    CPublicFun::UnicodeToUTF8(bstrValue, value);
    if (BeginWithHandle() && XQSA_AddFilter(m_hVekObject, ulType, value) != 0) TakeToolkitError();
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::ClearFilter(LONG* pResult) {
    if (BeginWithHandle() && XQSA_ClearFilter(m_hVekObject) != 0) TakeToolkitError();
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::SignP1(BSTR bstrValue, int isBase64, CString& resultMsg, BSTR* pResult) {
    resultMsg.Empty();
    const CStringA value(bstrValue);
    if (BeginWithHandle()) {
        // isBase64 is 1 from P1Sign and 0 from P1SignString. The result is fetched only after
        // signing succeeded; otherwise resultMsg stays empty.
        if (XQSA_P1Sign(m_hVekObject, value, isBase64) != 0) {
            TakeToolkitError();
        } else {
            FetchResult(
                [this](char* buffer, int* length) { return XQSA_GetP1SignResult(m_hVekObject, buffer, length); },
                resultMsg);
        }
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::SignP7(BSTR bstrValue, int isBase64, int bDetach, int bIncludeCert, CString& resultMsg,
                             BSTR* pResult) {
    resultMsg.Empty();
    const CStringA value(bstrValue);
    if (BeginWithHandle()) {
        if (XQSA_P7Sign(m_hVekObject, value, isBase64, bDetach, bIncludeCert) != 0) {
            TakeToolkitError();
        } else {
            FetchResult(
                [this](char* buffer, int* length) { return XQSA_GetP7SignResult(m_hVekObject, buffer, length); },
                resultMsg);
        }
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::P1Sign(BSTR bstrValueBase64, BSTR* pResult) {
    // Each public method owns its static string, so a P1Sign result stays valid across a
    // P1SignString call.
    static CString resultMsg;
    return SignP1(bstrValueBase64, 1, resultMsg, pResult);
}

HRESULT CVEKClientTK::P1SignString(BSTR bstrValue, BSTR* pResult) {
    static CString resultMsg;
    return SignP1(bstrValue, 0, resultMsg, pResult);
}

HRESULT CVEKClientTK::P7Sign(BSTR bstrValue, int bDetach, int bIncludeCert, BSTR* pResult) {
    static CString resultMsg;
    return SignP7(bstrValue, 1, bDetach, bIncludeCert, resultMsg, pResult);
}

HRESULT CVEKClientTK::P7SignString(BSTR bstrValue, int bDetach, int bIncludeCert, BSTR* pResult) {
    static CString resultMsg;
    return SignP7(bstrValue, 0, bDetach, bIncludeCert, resultMsg, pResult);
}

HRESULT CVEKClientTK::Finalize(LONG* pResult) {
    // Having no handle open is not an error here.
    m_LastError = 0;
    if (m_hVekObject) {
        XQSA_Finalize(m_hVekObject);
        m_hVekObject = nullptr;
    }
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::GetLastError(ULONG* pResult) {
    *pResult = m_LastError;
    // Returns 0 and leaves m_LastError unchanged, so the code can be read repeatedly.
    return 0;
}

HRESULT CVEKClientTK::GetSignVersion(BSTR* pResult) {
    static CString resultMsg;
    resultMsg = kSignVersion;
    *pResult = resultMsg;
    return 0;
}

HRESULT CVEKClientTK::GetSignCert(BSTR* pResult) {
    static CString resultMsg;
    resultMsg.Empty();
    if (BeginWithHandle()) {
        FetchResult([this](char* buffer, int* length) { return XQSA_GetSignCert(m_hVekObject, buffer, length); },
                    resultMsg);
    }
    *pResult = resultMsg;
    return Outcome();
}

bool CVEKClientTK::ToolkitMessage(CString& message) {
    // With no handle, the toolkit cannot be asked.
    if (!m_hVekObject) return false;
    return FetchInto(
               [this](char* buffer, int* length) { return XQSA_GetLastErrorMessage(m_hVekObject, buffer, length); },
               message) == FetchOutcome::Fetched;
}

HRESULT CVEKClientTK::GetLastErrorMessage(BSTR* pResult) {
    static CString ErrMsg;
    // The toolkit knows the retries left behind a wrong PIN; our table would say none.
    if (m_LastError != VekError::kPinIncorrect || !ToolkitMessage(ErrMsg)) {
        // Every other code, and a wrong PIN whose toolkit message could not be fetched, gets the
        // table's text for m_LastError.
        CVEKErrorMessage::GetErrorcodeMessage(m_LastError, ErrMsg);
    }
    *pResult = ErrMsg;
    // m_LastError is not reset, so the code and its message can both be read after one failure.
    return 0;
}

HRESULT CVEKClientTK::GetSignCertType(BSTR* pResult) {
    static CString resultMsg;
    resultMsg.Empty();
    if (BeginWithHandle()) {
        FetchResult([this](char* buffer, int* length) { return XQSA_GetSignCertType(m_hVekObject, buffer, length); },
                    resultMsg);
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::CallQueueEnable(int bCallQueueEnable, int bHeadInfoEnable, LONG* pResult) {
    if (BeginWithHandle() && XQSA_CallQueueEnable(m_hVekObject, bCallQueueEnable, bHeadInfoEnable) != 0) {
        TakeToolkitError();
    }
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::CallQueueClear(LONG* pResult) {
    if (BeginWithHandle() && XQSA_CallQueueClear(m_hVekObject) != 0) TakeToolkitError();
    *pResult = static_cast<LONG>(m_LastError);
    return Outcome();
}

HRESULT CVEKClientTK::CallQueueGet(BSTR* pResult) {
    static CString resultMsg;
    resultMsg.Empty();
    if (BeginWithHandle()) {
        FetchResult([this](char* buffer, int* length) { return XQSA_CallQueueGet(m_hVekObject, buffer, length); },
                    resultMsg);
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::GetCertList(BSTR bstrSeparatorCert, BSTR bstrSeparatorCertItem, BSTR* pResult) {
    static CString resultMsg;
    resultMsg.Empty();
    const CStringA separatorCert(bstrSeparatorCert);
    const CStringA separatorItem(bstrSeparatorCertItem);
    if (BeginWithHandle()) {
        FetchResult(
            [&](char* buffer, int* length) {
                return XQSA_GetCertList(m_hVekObject, separatorCert, separatorItem, buffer, length);
            },
            resultMsg);
    }
    *pResult = resultMsg;
    return Outcome();
}

HRESULT CVEKClientTK::CheckCertIsExist(BSTR bstrCertSN, VARIANT_BOOL* pResult) {
    const CStringA serial(bstrCertSN);
    // Stays 0 when there is no handle or the toolkit fails, so a false answer alone does not tell
    // absence from error.
    VARIANT_BOOL exists = 0;
    if (BeginWithHandle()) {
        int isExist = 0;
        if (XQSA_CheckCertIsExist(m_hVekObject, serial, &isExist) != 0) {
            TakeToolkitError();
        } else {
            exists = isExist != 0 ? 1 : 0;
        }
    }
    *pResult = exists;
    return Outcome();
}
