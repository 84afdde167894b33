// CVEKClientTK: the plug-in's wrapper over one toolkit handle, shared by every page and
// plug-in instance of the browser process (the single instance clientTkHandler). Every
// operation returns 0 when it succeeded and 1 when it failed and hands its real result
// through its last argument; m_LastError keeps the outcome of the last operation for
// GetLastError and GetLastErrorMessage. A text result points at the operation's own
// static string and stays valid until the next call of that operation. The browser
// calls on one thread, one call at a time: nothing here locks.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

typedef wchar_t* BSTR;
typedef short VARIANT_BOOL;

class CVEKClientTK {
public:
    CVEKClientTK() = default;
    CVEKClientTK(const CVEKClientTK&) = delete;
    CVEKClientTK& operator=(const CVEKClientTK&) = delete;

    // Opens the handle with the key XML unless one is open; *pResult 1 when that
    // succeeded or a handle was open already, else 0.
    virtual HRESULT Initialize(BSTR bstrAuxParam, LONG* pResult);
    virtual HRESULT SetDigestAlg(BSTR bstrDigestAlg, LONG* pResult);
    virtual HRESULT GetDigestAlg(BSTR* pResult);
    virtual HRESULT SetChooseSingleCert(LONG isChoose, LONG* pResult);
    virtual HRESULT AddFilter(ULONG ulType, BSTR bstrValue, LONG* pResult);
    virtual HRESULT ClearFilter(LONG* pResult);
    virtual HRESULT P1Sign(BSTR bstrValueBase64, BSTR* pResult);
    virtual HRESULT P1SignString(BSTR bstrValue, BSTR* pResult);
    virtual HRESULT P7Sign(BSTR bstrValue, int bDetach, int bIncludeCert, BSTR* pResult);
    virtual HRESULT P7SignString(BSTR bstrValue, int bDetach, int bIncludeCert, BSTR* pResult);
    // Closes the open handle, if any; always succeeds.
    virtual HRESULT Finalize(LONG* pResult);
    virtual HRESULT GetLastError(ULONG* pResult);
    virtual HRESULT GetSignVersion(BSTR* pResult);
    virtual HRESULT GetSignCert(BSTR* pResult);
    virtual HRESULT GetLastErrorMessage(BSTR* pResult);
    virtual HRESULT GetSignCertType(BSTR* pResult);
    virtual HRESULT CallQueueEnable(int bCallQueueEnable, int bHeadInfoEnable, LONG* pResult);
    virtual HRESULT CallQueueClear(LONG* pResult);
    virtual HRESULT CallQueueGet(BSTR* pResult);
    virtual HRESULT GetCertList(BSTR bstrSeparatorCert, BSTR bstrSeparatorCertItem, BSTR* pResult);
    virtual HRESULT CheckCertIsExist(BSTR bstrCertSN, VARIANT_BOOL* pResult);

    // A script call whose arguments were refused before reaching any operation.
    void RefuseArguments();

private:
    // Starts an operation that needs the handle: clears the last error, and with no
    // handle open records kInvalidHandle and answers false.
    bool BeginWithHandle();
    // Takes the toolkit's code after one of its calls failed.
    void TakeToolkitError();
    HRESULT Outcome() const { return m_LastError == 0 ? 0 : 1; }
    // The two-call size query and fetch of one text result into resultMsg (emptied first).
    template <typename Getter>
    void FetchResult(Getter getter, CString& resultMsg);
    // One signing call and, when it succeeded, the fetch of its result into resultMsg.
    HRESULT SignP1(BSTR bstrValue, int isBase64, CString& resultMsg, BSTR* pResult);
    HRESULT SignP7(BSTR bstrValue, int isBase64, int bDetach, int bIncludeCert, CString& resultMsg, BSTR* pResult);
    // The toolkit's own message of the last error, when it knows more than our table.
    bool ToolkitMessage(CString& message);

    HANDLE m_hVekObject = nullptr;
    DWORD m_LastError = 0;
};

// The one wrapper of the process, made when the library is loaded and never finalised by
// its own destruction (NP_Shutdown closes the handle).
extern CVEKClientTK clientTkHandler;
