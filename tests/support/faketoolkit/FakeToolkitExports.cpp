// The 29 exports of the stand-in toolkit: a NULL handle returns -1 (0xE0000003 for the
// PIN-signing pair), a failure returns the code it leaves as the last error, and text
// results follow the plain, terminated, zero-filled and cached-list copies.
#include "FakeToolkit.h"

#include "XQSA.h"

#include <cstring>
#include <string>
#include <vector>

using vektest::FakeToolkit;
using Call = vektest::FakeToolkit::Call;
using vektest::FakeScript;

namespace {

// The unsigned codes are cast to int, so their high bit makes them negative, matching the int
// results the exports return.
constexpr int kInvalidParameter = static_cast<int>(0xE0000003u);
constexpr int kBufferTooSmall = static_cast<int>(0xE0000004u);
constexpr int kDataNotReady = static_cast<int>(0xE0000084u);
// What an export returns when its handle names no live object; the PIN-signing pair returns
// kInvalidParameter instead.
constexpr int kNullHandle = -1;

// The certificates every listing shows: subject and serial number.
const std::vector<std::pair<std::string, std::string>> kCertificates = {{"CN=Alice", "0A1B"}, {"CN=Bob", "0C2D"}};

// A NULL string is recorded as the text NULL, so recording never dereferences a null pointer.
std::string Text(const char* text) { return text ? text : "NULL"; }

// A result buffer and the length handed in, as recorded.
std::vector<std::string> BufferArgs(std::vector<std::string> args, const char* buffer, const int* length) {
    // The length is recorded as it was on entry, before CopyOut overwrites it.
    args.push_back(buffer ? "buffer" : "NULL");
    args.push_back(length ? std::to_string(*length) : "NULL");
    return args;
}

// The end of a call: 0 (the last error cleared when the export resets it) or a code
// that becomes the last error. The script's result replaces the outcome.
int Finish(Call& call, int outcome, bool resetsLastError = true, int success = 0) {
    // A scripted result replaces the computed outcome even when the arguments were refused.
    // Success is 1 for XQSA_SetCert and XQSA_SetPinCode and 0 elsewhere, so on those two a
    // scripted 0 is not success and is stored as the last error.
    if (call.script().result) outcome = *call.script().result;
    if (outcome == success) {
        // Every caller checks object() before calling Finish, so this dereference is on a live
        // object.
        if (resetsLastError) call.object()->lastError = 0;
        return outcome;
    }
    call.object()->lastError = outcome;
    return outcome;
}

enum class Copy { kPlain, kTerminated, kZeroFilled, kCachedList };

// The size-query/fetch convention over `text`; `emptyCode` refuses an empty text.
int CopyOut(Call& call, Copy copy, const std::string& text, int emptyCode, char* pResult, int* pResultLen,
            bool resetsLastError = true) {
    // As with Finish, every caller has checked object() first.
    FakeToolkit::Object& object = *call.object();
    const FakeScript& script = call.script();
    auto fail = [&](int code) {
        object.lastError = code;
        return code;
    };
    // The reset comes first, so a getter that later fails leaves its own code, and one that
    // succeeds leaves 0 unless resetsLastError is false.
    if (resetsLastError) object.lastError = 0;
    // Without a length pointer neither a size query nor a fetch is possible.
    if (!pResultLen) return fail(XQSA_ERROR_INVALID_PARAMETER);
    // With emptyCode 0 an empty text is allowed, and a size query then reports 1.
    if (text.empty() && emptyCode != 0) return fail(emptyCode);
    const int length = static_cast<int>(text.size());
    // A NULL buffer is the size query: it reports the text length plus one for a terminator, for
    // example 5 for SHA1.
    if (!pResult) {
        // A failing size query stores nothing unless the script gives a length too.
        if (script.queryResult) {
            if (script.reportedLength) *pResultLen = *script.reportedLength;
            return fail(*script.queryResult);
        }
        *pResultLen = script.reportedLength ? *script.reportedLength : length + 1;
        // The cached-list query stores the text it measured. The fetch below copies that cache,
        // not the current text, and then empties it, so a fetch without a fresh query copies an
        // empty string.
        if (copy == Copy::kCachedList) object.certListCache = text;
        return 0;
    }
    // A scripted result fails only the fetch; the size query before it still succeeds.
    if (script.result) return fail(*script.result);
    const int room = *pResultLen;
    switch (copy) {
        case Copy::kPlain:
        case Copy::kTerminated:
            // Room must exceed the length even for the plain copy, which writes no terminator.
            // SHA1 into room 4 fails and asks for 5; into room 5 it copies 4 bytes and reports 4,
            // while the terminated copy also writes byte 4 and reports 5.
            if (length >= room) {
                *pResultLen = length + 1;
                return fail(XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH);
            }
            std::memcpy(pResult, text.data(), text.size());
            if (copy == Copy::kTerminated) pResult[length] = '\0';
            *pResultLen = copy == Copy::kTerminated ? length + 1 : length;
            return 0;
        case Copy::kZeroFilled:
        case Copy::kCachedList: {
            const std::string& copied = copy == Copy::kCachedList ? object.certListCache : text;
            const int copiedLength = static_cast<int>(copied.size());
            // These copies also need room for a terminator but fail with kBufferTooSmall. On
            // success they zero all room bytes and leave *pResultLen at room: ten bytes into room
            // 11 succeed and report 11, while room 10 fails and asks for 11.
            if (room < copiedLength + 1) {
                *pResultLen = copiedLength + 1;
                return fail(kBufferTooSmall);
            }
            std::memset(pResult, 0, static_cast<size_t>(room));
            std::memcpy(pResult, copied.data(), copied.size());
            if (copy == Copy::kCachedList) object.certListCache.clear();
            return 0;
        }
    }
    return 0;
}

// A getter's text: the script's, else the object's own.
std::string Scripted(const Call& call, const std::string& own) { return call.script().text.value_or(own); }

// Separators "|" and "," give CN=Alice,0A1B|CN=Bob,0C2D.
std::string CertList(const char* separatorCert, const char* separatorItem) {
    std::string list;
    for (const auto& cert : kCertificates) {
        if (!list.empty()) list += separatorCert;
        list += cert.first + separatorItem + cert.second;
    }
    return list;
}

}  // namespace

HANDLE XQSA_Initialize(const char* lpszSupportKeyXML) {
    Call call("XQSA_Initialize", nullptr, {Text(lpszSupportKeyXML)});
    // Initialize has no object to carry a last error, so a refused key or any nonzero scripted
    // result yields NULL without creating a handle.
    const bool fails = !lpszSupportKeyXML || !*lpszSupportKeyXML || (call.script().result && *call.script().result);
    return fails ? nullptr : call.create();
}

void XQSA_SetParentWindow(HANDLE handle, HWND hParaent) {
    // The call is only recorded; there is nothing to return or store.
    Call call("XQSA_SetParentWindow", handle, {hParaent ? "window" : "NULL"});
}

int XQSA_SetDigestAlg(HANDLE handle, const char* lpszDigestAlg) {
    Call call("XQSA_SetDigestAlg", handle, {Text(lpszDigestAlg)});
    if (!call.object()) return kNullHandle;
    if (!lpszDigestAlg || !*lpszDigestAlg) return Finish(call, kInvalidParameter);
    const int result = Finish(call, 0);
    // The digest changes only when the call, after any scripted result, succeeds.
    if (result == 0) call.object()->digest = lpszDigestAlg;
    return result;
}

int XQSA_GetDigestAlg(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetDigestAlg", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    return CopyOut(call, Copy::kPlain, Scripted(call, call.object()->digest), 0, pResult, pResultLen);
}

int XQSA_SetChooseSingleCert(HANDLE handle, int isChooseSingleCert) {
    Call call("XQSA_SetChooseSingleCert", handle, {std::to_string(isChooseSingleCert)});
    return call.object() ? Finish(call, 0) : kNullHandle;
}

int XQSA_AddFilter(HANDLE handle, unsigned long ulType, const char* lpszValue) {
    Call call("XQSA_AddFilter", handle, {std::to_string(ulType), Text(lpszValue)});
    if (!call.object()) return kNullHandle;
    // Filter types above 12, or a NULL or empty value, are refused as invalid parameters.
    return Finish(call, ulType > 12 || !lpszValue || !*lpszValue ? kInvalidParameter : 0);
}

int XQSA_ClearFilter(HANDLE handle) {
    Call call("XQSA_ClearFilter", handle, {});
    return call.object() ? Finish(call, 0) : kNullHandle;
}

int XQSA_P1Sign(HANDLE handle, const char* lpszValue, int isBase64) {
    Call call("XQSA_P1Sign", handle, {Text(lpszValue), std::to_string(isBase64)});
    if (!call.object()) return kNullHandle;
    const int result = Finish(call, lpszValue ? 0 : kInvalidParameter);
    // A failing call leaves the previous result in place, so an earlier result stays fetchable.
    if (result == 0) call.object()->p1Result = "P1[" + std::string(lpszValue) + "]";
    return result;
}

int XQSA_GetP1SignResult(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetP1SignResult", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    // Before any successful sign the result is empty, so the fetch fails with the result-invalid
    // code.
    return CopyOut(call, Copy::kPlain, Scripted(call, call.object()->p1Result), XQSA_ERROR_P1SIGN_RESULT_INVALID,
                   pResult, pResultLen);
}

namespace {

// Shared by XQSA_P7Sign, XQSA_P7SignFromP1 (which passes 1 for include-cert) and XQSA_P7SignStrEx;
// all three write p7Result, so each overwrites the others' result.
int SignP7(const char* function, HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert) {
    Call call(function, handle,
              {Text(lpszValue), std::to_string(isBase64), std::to_string(isDetach), std::to_string(isIncludeCert)});
    if (!call.object()) return kNullHandle;
    const int result = Finish(call, lpszValue ? 0 : kInvalidParameter);
    if (result == 0) call.object()->p7Result = "P7[" + std::string(lpszValue) + "]";
    return result;
}

// The two P7 getters differ only in their name and in the code that refuses an empty result.
int GetP7(const char* function, int emptyCode, HANDLE handle, char* pResult, int* pResultLen) {
    Call call(function, handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    return CopyOut(call, Copy::kPlain, Scripted(call, call.object()->p7Result), emptyCode, pResult, pResultLen);
}

}  // namespace

int XQSA_P7Sign(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert) {
    return SignP7("XQSA_P7Sign", handle, lpszValue, isBase64, isDetach, isIncludeCert);
}

int XQSA_GetP7SignResult(HANDLE handle, char* pResult, int* pResultLen) {
    return GetP7("XQSA_GetP7SignResult", XQSA_ERROR_P1SIGN_RESULT_INVALID, handle, pResult, pResultLen);
}

int XQSA_P7SignFromP1(HANDLE handle, const char* lpszValue, int isBase64, int isDetach) {
    return SignP7("XQSA_P7SignFromP1", handle, lpszValue, isBase64, isDetach, 1);
}

int XQSA_GetP7SignFromP1Result(HANDLE handle, char* pResult, int* pResultLen) {
    return GetP7("XQSA_GetP7SignFromP1Result", XQSA_ERROR_P7SIGN_RESULT_INVALID, handle, pResult, pResultLen);
}

int XQSA_Finalize(HANDLE handle) {
    Call call("XQSA_Finalize", handle, {});
    if (!call.object()) return kNullHandle;
    // A scripted failure keeps the handle live and makes the code its last error. On success
    // destroy() leaves no object, so ~Call writes no scripted last error, and any later call
    // naming this handle is a violation.
    if (call.script().result && *call.script().result != 0) return Finish(call, 0, false);
    call.destroy();
    return 0;
}

int XQSA_GetLastError(HANDLE handle) {
    Call call("XQSA_GetLastError", handle, {});
    // Reading the last error does not clear it.
    return call.object() ? call.object()->lastError : kNullHandle;
}

int XQSA_GetSignVersion(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetSignVersion", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    const FakeScript& script = call.script();
    // Only a scripted getter goes through CopyOut, and without resetting the last error. Otherwise
    // a length pointer gets 0 and the call succeeds, even when the length pointer is NULL.
    if (script.text || script.reportedLength || script.queryResult || script.result)
        return CopyOut(call, Copy::kPlain, Scripted(call, ""), 0, pResult, pResultLen, false);
    // The toolkit has no version text: it reports length 0 and succeeds.
    if (pResultLen) *pResultLen = 0;
    return 0;
}

int XQSA_GetSignCert(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetSignCert", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    return CopyOut(call, Copy::kPlain, Scripted(call, "MIIFakeCertificate"), XQSA_ERROR_GET_SIGN_CERT_FAILED, pResult,
                   pResultLen);
}

int XQSA_GetLastErrorMessage(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetLastErrorMessage", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    // The message is built from the last error at entry, printed as unsigned: kInvalidParameter
    // gives "message of 3758096387". The last error is not reset, though a too-small buffer still
    // replaces it.
    const std::string message = "message of " + std::to_string(static_cast<unsigned>(call.object()->lastError));
    return CopyOut(call, Copy::kPlain, Scripted(call, message), 0, pResult, pResultLen, false);
}

int XQSA_GetSignCertType(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetSignCertType", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    // A terminated copy, so the reported length includes the terminator.
    return CopyOut(call, Copy::kTerminated, Scripted(call, "RSA"), XQSA_ERROR_GET_SIGN_CERT_TYPE_FAILED, pResult,
                   pResultLen);
}

int XQSA_CallQueueEnable(HANDLE handle, int isCallQueueEnable, int isHeadInfoEnable) {
    Call call("XQSA_CallQueueEnable", handle, {std::to_string(isCallQueueEnable), std::to_string(isHeadInfoEnable)});
    return call.object() ? Finish(call, 0) : kNullHandle;
}

int XQSA_CallQueueClear(HANDLE handle) {
    Call call("XQSA_CallQueueClear", handle, {});
    return call.object() ? Finish(call, 0) : kNullHandle;
}

int XQSA_CallQueueGet(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_CallQueueGet", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    // An empty journal text is refused with kDataNotReady, even on the size query.
    return CopyOut(call, Copy::kZeroFilled, Scripted(call, "C_Initialize 0"), kDataNotReady, pResult, pResultLen);
}

int XQSA_GetCertList(HANDLE handle, const char* pSeparatorCert, const char* pSeparatorCertItem, char* pResult,
                     int* pResultLen) {
    Call call("XQSA_GetCertList", handle,
              BufferArgs({Text(pSeparatorCert), Text(pSeparatorCertItem)}, pResult, pResultLen));
    if (!call.object()) return kNullHandle;
    // NULL separators are refused through Finish before any copy, so a scripted result replaces
    // that code too.
    if (!pSeparatorCert || !pSeparatorCertItem) return Finish(call, XQSA_ERROR_INVALID_PARAMETER);
    return CopyOut(call, Copy::kCachedList, Scripted(call, CertList(pSeparatorCert, pSeparatorCertItem)), 0, pResult,
                   pResultLen);
}

int XQSA_CheckCertIsExist(HANDLE handle, const char* pCertSN, int* isExist) {
    // The flag's value on entry is recorded, before the call overwrites it.
    Call call("XQSA_CheckCertIsExist", handle, {Text(pCertSN), isExist ? std::to_string(*isExist) : "NULL"});
    if (!call.object()) return kNullHandle;
    if (!pCertSN || !isExist) return Finish(call, XQSA_ERROR_INVALID_PARAMETER);
    const int result = Finish(call, 0);
    // The flag is written only on success, as 1 unless the script gives another value.
    if (result == 0) *isExist = call.script().exists.value_or(1);
    return result;
}

int XQSA_ChangePinCode(HANDLE handle, const char* lpcCertSn, long pinCodeType, const char* lpcCurrentPin,
                       const char* lpcNewPin) {
    Call call("XQSA_ChangePinCode", handle,
              {Text(lpcCertSn), std::to_string(pinCodeType), Text(lpcCurrentPin), Text(lpcNewPin)});
    if (!call.object()) return kNullHandle;
    // Its own code comes back; the last error stays as it was.
    return call.script().result.value_or(0);
}

int XQSA_SetCert(HANDLE handle, const char* lpcCertSn) {
    Call call("XQSA_SetCert", handle, {Text(lpcCertSn)});
    if (!call.object()) return kNullHandle;
    // Success here is 1, not 0, and the scripted result is compared against 1.
    return Finish(call, lpcCertSn ? 1 : kInvalidParameter, true, 1);
}

int XQSA_SetPinCode(HANDLE handle, const char* pincode) {
    Call call("XQSA_SetPinCode", handle, {Text(pincode)});
    if (!call.object()) return kNullHandle;
    // Cleared before the NULL check, so the refusal below leaves the last error at 0.
    call.object()->lastError = 0;
    // A NULL PIN is refused without a last error.
    if (!pincode) return kInvalidParameter;
    const int result = Finish(call, 1, true, 1);
    // The PIN is stored only when the result is 1.
    if (result == 1) call.object()->pin = pincode;
    return result;
}

int XQSA_P7SignStrEx(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert) {
    return SignP7("XQSA_P7SignStrEx", handle, lpszValue, isBase64, isDetach, isIncludeCert);
}

int XQSA_P1SignWithPin(HANDLE handle, const char* lpszSN, const char* lpszPIN, const char* lpszOrg, int isBase64) {
    Call call("XQSA_P1SignWithPin", handle, {Text(lpszSN), Text(lpszPIN), Text(lpszOrg), std::to_string(isBase64)});
    // The PIN-signing pair answers an unknown handle with kInvalidParameter, not -1.
    if (!call.object()) return kInvalidParameter;
    const int result = Finish(call, lpszSN && lpszPIN && lpszOrg ? 0 : kInvalidParameter);
    // The stored result is JSON text that carries the serial number passed in.
    if (result == 0) call.object()->pinResult = "{\"cert\":\"" + std::string(lpszSN) + "\",\"signature\":\"S\"}";
    return result;
}

int XQSA_GetP1SignResultWithPin(HANDLE handle, char* pResult, int* pResultLen) {
    Call call("XQSA_GetP1SignResultWithPin", handle, BufferArgs({}, pResult, pResultLen));
    if (!call.object()) return kInvalidParameter;
    return CopyOut(call, Copy::kPlain, Scripted(call, call.object()->pinResult), XQSA_ERROR_P1SIGN_RESULT_INVALID,
                   pResult, pResultLen);
}

int XQSA_SetForcePinDialog(HANDLE handle, int bForcePinDialog) {
    Call call("XQSA_SetForcePinDialog", handle, {std::to_string(bForcePinDialog)});
    // A successful call leaves the last error unchanged.
    return call.object() ? Finish(call, 0, false) : kNullHandle;
}
