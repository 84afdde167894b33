/*
 * Exported C functions that pass a caller's narrow strings and integers to clientTkHandler and
 * return its results: numbers directly, and texts as narrow strings kept in a function-local
 * static CStringA. Each string argument becomes a CString on the way in, and most boolean flags
 * are reduced to 0 or 1. A returned char* stays valid until the same function runs again, and
 * every caller of one function, on any thread, shares that function's buffer.
 */
#include "PlugInterface.h"

namespace {

// Flags reach the toolkit as 0 or 1 whatever the page passed.
int Flag(int value) { return value != 0 ? 1 : 0; }

// The wrapper's wide result as this function's narrow text.
char* Narrow(CStringA& cResult, BSTR result) {
    // A null BSTR becomes an empty string, so callers never receive a null pointer; CStringA's
    // assignment from a wide string does the narrowing.
    cResult = static_cast<LPCWSTR>(result ? result : L"");
    return cResult;
}

// A getter's result; each instantiation keeps the text of its own exported function.
template <HRESULT (CVEKClientTK::*Getter)(BSTR*)>
char* NarrowGetter() {
    static CStringA cResult;
    BSTR result = nullptr;
    (clientTkHandler.*Getter)(&result);
    return Narrow(cResult, result);
}

}  // namespace

LONG Initialize(const char* bstrAuxParam) {
    CString auxParam(bstrAuxParam);
    // Starts at 0, so 0 is returned if the toolkit call leaves the out value unset; the same holds
    // for every numeric wrapper below.
    LONG result = 0;
    clientTkHandler.Initialize(auxParam, &result);
    return result;
}

LONG SetDigestAlg(const char* bstrDigestAlg) {
    CString digestAlg(bstrDigestAlg);
    LONG result = 0;
    clientTkHandler.SetDigestAlg(digestAlg, &result);
    return result;
}

// isChoose is passed on unchanged, not reduced through Flag.
LONG SetChooseSingleCert(LONG isChoose) {
    LONG result = 0;
    clientTkHandler.SetChooseSingleCert(isChoose, &result);
    return result;
}

LONG AddFilter(ULONG ulType, const char* bstrValue) {
    CString value(bstrValue);
    LONG result = 0;
    clientTkHandler.AddFilter(ulType, value, &result);
    return result;
}

LONG ClearFilter() {
    LONG result = 0;
    clientTkHandler.ClearFilter(&result);
    return result;
}

LONG Finalize() {
    LONG result = 0;
    clientTkHandler.Finalize(&result);
    return result;
}

LONG CallQueueClear() {
    LONG result = 0;
    clientTkHandler.CallQueueClear(&result);
    return result;
}

// This calls the toolkit's own GetLastError member, not the operating system's.
ULONG getLastError() {
    ULONG result = 0;
    clientTkHandler.GetLastError(&result);
    return result;
}

char* P1Sign(const char* bstrValueBase64) {
    // Each text-returning function has its own static buffer, so a P1Sign result is not
    // overwritten by a call to P7Sign.
    static CStringA cResult;
    CString value(bstrValueBase64);
    BSTR result = nullptr;
    clientTkHandler.P1Sign(value, &result);
    return Narrow(cResult, result);
}

char* P1SignString(const char* bstrValue) {
    static CStringA cResult;
    CString value(bstrValue);
    BSTR result = nullptr;
    clientTkHandler.P1SignString(value, &result);
    return Narrow(cResult, result);
}

char* P7Sign(const char* bstrValue, int bDetach, int bIncludeCert) {
    static CStringA cResult;
    CString value(bstrValue);
    BSTR result = nullptr;
    // Flag turns a nonzero value such as 2 into 1, and leaves 0 as 0.
    clientTkHandler.P7Sign(value, Flag(bDetach), Flag(bIncludeCert), &result);
    return Narrow(cResult, result);
}

char* P7SignString(const char* bstrValue, int bDetach, int bIncludeCert) {
    static CStringA cResult;
    CString value(bstrValue);
    BSTR result = nullptr;
    clientTkHandler.P7SignString(value, Flag(bDetach), Flag(bIncludeCert), &result);
    return Narrow(cResult, result);
}

char* GetDigestAlg() { return NarrowGetter<&CVEKClientTK::GetDigestAlg>(); }

char* GetSignVersion() { return NarrowGetter<&CVEKClientTK::GetSignVersion>(); }

char* GetSignCert() { return NarrowGetter<&CVEKClientTK::GetSignCert>(); }

char* GetLastErrorMessage() { return NarrowGetter<&CVEKClientTK::GetLastErrorMessage>(); }

char* GetSignCertType() { return NarrowGetter<&CVEKClientTK::GetSignCertType>(); }

char* CallQueueGet() { return NarrowGetter<&CVEKClientTK::CallQueueGet>(); }

LONG CallQueueEnable(int bCallQueueEnable, int bHeadInfoEnable) {
    LONG result = 0;
    clientTkHandler.CallQueueEnable(Flag(bCallQueueEnable), Flag(bHeadInfoEnable), &result);
    return result;
}

char* GetCertList(const char* bstrSeparatorCert, const char* bstrSeparatorCertItem) {
    static CStringA cResult;
    CString separatorCert(bstrSeparatorCert);
    CString separatorItem(bstrSeparatorCertItem);
    BSTR result = nullptr;
    clientTkHandler.GetCertList(separatorCert, separatorItem, &result);
    return Narrow(cResult, result);
}

VARIANT_BOOL CheckCertIsExist(const char* bstrCertSN) {
    CString serial(bstrCertSN);
    // Stays 0, meaning false, if the toolkit writes nothing.
    VARIANT_BOOL result = 0;
    clientTkHandler.CheckCertIsExist(serial, &result);
    return result;
}
