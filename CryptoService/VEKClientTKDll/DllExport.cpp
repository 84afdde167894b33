// The XQSA_ exports: each checks the handle, runs one method of CVEKClientTKImp and
// turns its outcome into the int result. Nothing is thrown across this boundary.
#include "XQSA.h"

#include "VEKClientTKImp.h"
#include "VekErrorCodes.h"
#include "VekNamedLog.h"

#include <memory>
#include <new>

namespace {

// The result for a NULL handle. The two PIN signing exports return kNullHandleWithPin instead,
// which is the parameter code as an int.
constexpr int kNullHandle = -1;
constexpr int kNullHandleWithPin = static_cast<int>(VekError::kInvalidParameter);
const wchar_t kUnit[] = L"DllExport";

// Passing through DWORD32 to int means a code with the top bit set comes out negative; for
// example, 0x80000000 becomes INT_MIN.
int asInt(DWORD code) { return static_cast<int>(static_cast<DWORD32>(code)); }

// Runs body(imp) for a live handle; an exception becomes a code in m_LastError.
template <typename Body>
int Guarded(HANDLE handle, int nullResult, Body&& body) {
    // There is no object to hold an error, so the null result is the only report.
    if (!handle) return nullResult;
    auto& imp = *static_cast<CVEKClientTKImp*>(handle);
    try {
        // The value of body is returned as is. On an exception, the code is stored first and then
        // read back, so a later XQSA_GetLastError reports the same code.
        return body(imp);
    } catch (const std::bad_alloc&) {
        imp.SetLastError(VekError::kOutOfMemory);
    } catch (...) {
        imp.SetLastError(VekError::kFailed);
    }
    return asInt(imp.GetLastError());
}

// The common rule: 0 for success, else the object's code.
template <typename Body>
int Call(HANDLE handle, Body&& body, int nullResult = kNullHandle) {
    // TRUE maps to 0, and FALSE to the code the method left as the object's last error.
    return Guarded(handle, nullResult, [&](CVEKClientTKImp& imp) { return body(imp) ? 0 : asInt(imp.GetLastError()); });
}

}  // namespace

HANDLE XQSA_Initialize(const char* lpszSupportKeyXML) {
    try {
        // The object goes to the caller only after Initialize succeeds. On failure or an
        // exception, the unique_ptr deletes it and the caller gets NULL, so no half-initialised
        // handle escapes.
        auto imp = std::make_unique<CVEKClientTKImp>();
        if (!imp->Initialize(lpszSupportKeyXML)) return nullptr;
        return imp.release();
    } catch (...) {
        return nullptr;
    }
}

// This export has no result, so a NULL handle is ignored without a report.
void XQSA_SetParentWindow(HANDLE handle, HWND hParaent) {
    if (handle) static_cast<CVEKClientTKImp*>(handle)->SetParentWindow(hParaent);
}

int XQSA_SetDigestAlg(HANDLE handle, const char* lpszDigestAlg) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.SetDigestAlg(lpszDigestAlg); });
}

int XQSA_GetDigestAlg(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetSignHash(pResult, pResultLen); });
}

int XQSA_SetChooseSingleCert(HANDLE handle, int isChooseSingleCert) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.SetChooseSingleCert(isChooseSingleCert); });
}

int XQSA_AddFilter(HANDLE handle, unsigned long ulType, const char* lpszValue) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.AddFilter(ulType, lpszValue); });
}

int XQSA_ClearFilter(HANDLE handle) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.ClearFilter(); });
}

int XQSA_P1Sign(HANDLE handle, const char* lpszValue, int isBase64) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.P1Sign(lpszValue, isBase64); });
}

int XQSA_GetP1SignResult(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetP1SignResult(pResult, pResultLen); });
}

int XQSA_P7Sign(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.P7Sign(lpszValue, isBase64, isDetach, isIncludeCert); });
}

int XQSA_GetP7SignResult(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetP7SignResult(pResult, pResultLen); });
}

int XQSA_P7SignFromP1(HANDLE handle, const char* lpszValue, int isBase64, int isDetach) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.P7SignFromP1(lpszValue, isBase64, isDetach); });
}

int XQSA_GetP7SignFromP1Result(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetP7SignFromP1Result(pResult, pResultLen); });
}

int XQSA_Finalize(HANDLE handle) {
    if (!handle) return kNullHandle;
    // Owned from here on: the object is deleted when the function returns, even if Finalize
    // throws, so the handle must not be used again.
    std::unique_ptr<CVEKClientTKImp> imp(static_cast<CVEKClientTKImp*>(handle));
    try {
        imp->Finalize();
    } catch (...) {
        // Nothing to report: the handle is gone either way.
    }
    return 0;
}

int XQSA_GetLastError(HANDLE handle) {
    // Goes through Guarded for the null check; the result is the stored code itself, not a BOOL
    // mapping.
    return Guarded(handle, kNullHandle, [](CVEKClientTKImp& imp) { return asInt(imp.GetLastError()); });
}

int XQSA_GetSignVersion(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetSignVersion(pResult, pResultLen); });
}

int XQSA_GetSignCert(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetSignCert(pResult, pResultLen); });
}

int XQSA_GetLastErrorMessage(HANDLE handle, char* pResult, int* pResultLen) {
    const wchar_t* function = L"XQSA_GetLastErrorMessage";
    // Computed before logging so the log line can report it.
    const int result =
        handle ? Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetLastErrorMessage(pResult, pResultLen); })
               : kNullHandle;
    // The log line is a side matter: a failure to write it leaves the result as it is.
    try {
        // Each outcome is logged at error level: -1 for a NULL handle, 0 for success, and
        // otherwise the result in hex.
        if (!handle)
            VEK_NAMED_ERROR(kUnit, function, L"XQSA_GetLastErrorMessage [-1]");
        else if (result == 0)
            VEK_NAMED_ERROR(kUnit, function, L"XQSA_GetLastErrorMessage [0]");
        else
            VEK_NAMED_ERROR(kUnit, function, VekNamedLog::Wformat(L"错误码[0x%x]", static_cast<unsigned>(result)));
    } catch (...) {
    }
    return result;
}

int XQSA_GetSignCertType(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.GetSignCertType(pResult, pResultLen); });
}

int XQSA_CallQueueEnable(HANDLE handle, int isCallQueueEnable, int isHeadInfoEnable) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.CallQueueEnable(isCallQueueEnable, isHeadInfoEnable); });
}

int XQSA_CallQueueClear(HANDLE handle) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.CallQueueClear(); });
}

int XQSA_CallQueueGet(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.CallQueueGet(pResult, pResultLen); });
}

int XQSA_GetCertList(HANDLE handle, const char* pSeparatorCert, const char* pSeparatorCertItem, char* pResult,
                     int* pResultLen) {
    return Call(handle, [&](CVEKClientTKImp& imp) {
        return imp.GetCertList(pSeparatorCert, pSeparatorCertItem, pResult, pResultLen);
    });
}

int XQSA_CheckCertIsExist(HANDLE handle, const char* pCertSN, int* isExist) {
    return Call(handle, [&](CVEKClientTKImp& imp) { return imp.CheckCertIsExist(pCertSN, isExist); });
}

int XQSA_ChangePinCode(HANDLE handle, const char* lpcCertSn, long pinCodeType, const char* lpcCurrentPin,
                       const char* lpcNewPin) {
    // The method's code is the result; the object's last error stays as it was.
    if (!handle) return kNullHandle;
    auto& imp = *static_cast<CVEKClientTKImp*>(handle);
    // Unlike Guarded, this path returns the code for an exception directly, without SetLastError.
    try {
        return asInt(static_cast<DWORD>(imp.ChangePinCode(lpcCertSn, pinCodeType, lpcCurrentPin, lpcNewPin)));
    } catch (const std::bad_alloc&) {
        return asInt(VekError::kOutOfMemory);
    } catch (...) {
        return asInt(VekError::kFailed);
    }
}

int XQSA_SetCert(HANDLE handle, const char* lpcCertSn) {
    // The code from SetCert is the result as is, not mapped through a BOOL. An exception still
    // lands in the last error through Guarded.
    return Guarded(handle, kNullHandle, [&](CVEKClientTKImp& imp) {
        return asInt(imp.SetCert(CVEKClientTKImp::GetUnicodeStringEx(lpcCertSn)));
    });
}

int XQSA_SetPinCode(HANDLE handle, const char* pincode) {
    return Guarded(handle, kNullHandle, [&](CVEKClientTKImp& imp) { return asInt(imp.SetPinCode(pincode)); });
}

int XQSA_P7SignStrEx(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert) {
    return Call(handle, [&](CVEKClientTKImp& imp) {
        // A nonzero result counts as success, so Call maps it to 0 and maps a zero result to the
        // last error.
        return imp.P7SignForManager(lpszValue, isBase64, isDetach, isIncludeCert) != 0;
    });
}

int XQSA_P1SignWithPin(HANDLE handle, const char* lpszSN, const char* lpszPIN, const char* lpszOrg, int isBase64) {
    // A NULL handle gives the parameter code here, not -1.
    return Call(
        handle, [&](CVEKClientTKImp& imp) { return imp.P1SignWithPin(lpszSN, lpszPIN, lpszOrg, isBase64); },
        kNullHandleWithPin);
}

int XQSA_GetP1SignResultWithPin(HANDLE handle, char* pResult, int* pResultLen) {
    return Call(
        handle, [&](CVEKClientTKImp& imp) { return imp.GetP1SignResultWithPin(pResult, pResultLen); },
        kNullHandleWithPin);
}

int XQSA_SetForcePinDialog(HANDLE handle, int bForcePinDialog) {
    return Guarded(handle, kNullHandle, [&](CVEKClientTKImp& imp) {
        // Returns 0 for any live handle, because setting the flag has no failure path.
        imp.SetForcePinDialog(bForcePinDialog);
        return 0;
    });
}
