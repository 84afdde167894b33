// The native methods of org.dolv.client.DolvClientJNI: each converts its arguments,
// calls the toolkit in the calling Java thread and converts the result back. No state
// is kept: the toolkit handle lives in Java as a long. Failures come back as 1 or null
// only; no Java or C++ exception leaves a method.
#include "org_dolv_client_DolvClientJNI.h"

#include "DebugLogMgr.h"
#include "JavaText.h"
#include "ResultFetch.h"
#include "XQSA.h"

#include <cstdint>
#include <vector>

namespace {

constexpr jlong kSucceeded = 0;
constexpr jlong kFailed = 1;
constexpr size_t kMethodNameChars = 64;
const wchar_t kEnter[] = L"%s Enter.";
const wchar_t kLeave[] = L"%s Leave.";
const wchar_t kVersion[] = L"1.0.0.1";

// One INFO line whose function field and text both carry the method's exported name.
// A line the log cannot take (no memory) is dropped rather than thrown into the JVM.
void LogStep(const wchar_t* method, const wchar_t* format, int line) noexcept {
    try {
        CDebugLogMgr::MacroHelper(L"[INFO] ", 1, VEK_LOG_WIDEN(__FILE__), method, static_cast<DWORD>(line))(format,
                                                                                                            method);
    } catch (...) {
    }
}

// The exported name of the enclosing method, widened once for its log lines.
#define BRIDGE_METHOD()                                                                              \
    static wchar_t bridgeMethod[kMethodNameChars];                                                   \
    static const bool bridgeMethodNamed = VekLogWidenName(__func__, bridgeMethod, kMethodNameChars); \
    (void)bridgeMethodNamed
#define BRIDGE_LOG(format) LogStep(bridgeMethod, format, __LINE__)

HANDLE ToolkitHandle(jlong handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

jlong Status(int code) { return code == 0 ? kSucceeded : kFailed; }

// Runs a method's body; an exception (memory) becomes the method's failure result.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The toolkit's narrow text for a Java argument: empty when it is null, empty or
// cannot be converted, so such an argument never reaches the toolkit.
CStringA ToolkitText(JNIEnv* env, jstring text) { return CStringA(static_cast<LPCTSTR>(JstringToWindows(env, text))); }

// A text result of the toolkit as a Java string; null when the fetch fails.
template <typename Getter>
jstring FetchString(JNIEnv* env, Getter&& getter) {
    const std::vector<char> text = FetchText(getter);
    return text.empty() ? nullptr : stoJstring(env, text.data());
}

// The common path of the four signing methods: sign when the handle and the text are
// given, then fetch the result; null for any failure.
template <typename Sign, typename Getter>
jstring SignAndFetch(JNIEnv* env, jlong handle, jstring value, Sign&& sign, Getter&& getter) {
    return Guarded<jstring>(nullptr, [&]() -> jstring {
        const CStringA text = ToolkitText(env, value);
        if (!handle || text.IsEmpty()) return nullptr;
        if (sign(ToolkitHandle(handle), text.GetString()) != 0) return nullptr;
        return FetchString(env,
                           [&](char* buffer, int* length) { return getter(ToolkitHandle(handle), buffer, length); });
    });
}

jstring P1Signature(JNIEnv* env, jlong handle, jstring value, int isBase64) {
    return SignAndFetch(
        env, handle, value, [&](HANDLE h, const char* text) { return XQSA_P1Sign(h, text, isBase64); },
        XQSA_GetP1SignResult);
}

// The flags are cut to their low 32 bits, not normalised: 0x100000000 is 0.
jstring P7Signature(JNIEnv* env, jlong handle, jstring value, int isBase64, jlong bDetach, jlong bIncludeCert) {
    return SignAndFetch(
        env, handle, value,
        [&](HANDLE h, const char* text) {
            return XQSA_P7Sign(h, text, isBase64, static_cast<int>(bDetach), static_cast<int>(bIncludeCert));
        },
        XQSA_GetP7SignResult);
}

}  // namespace

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_Initialize(JNIEnv* env, jobject, jstring,
                                                                      jstring bstrAuxParam) {
    BRIDGE_METHOD();
    return Guarded<jlong>(0, [&]() -> jlong {
        const CStringA keyXml = ToolkitText(env, bstrAuxParam);
        if (keyXml.IsEmpty()) return 0;
        BRIDGE_LOG(kEnter);
        HANDLE handle = XQSA_Initialize(keyXml.GetString());
        // Journal off, header information on.
        if (handle) XQSA_CallQueueEnable(handle, 0, 1);
        BRIDGE_LOG(kLeave);
        return static_cast<jlong>(reinterpret_cast<intptr_t>(handle));
    });
}

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_SetDigestAlg(JNIEnv* env, jobject, jlong handle,
                                                                        jstring bstrDigestAlg) {
    BRIDGE_METHOD();
    return Guarded(kFailed, [&] {
        const CStringA name = ToolkitText(env, bstrDigestAlg);
        if (!handle || name.IsEmpty()) return kFailed;
        const int code = XQSA_SetDigestAlg(ToolkitHandle(handle), name.GetString());
        BRIDGE_LOG(kLeave);
        return Status(code);
    });
}

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_SetChooseSingleCert(JNIEnv*, jobject, jlong handle,
                                                                               jint isChoose) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    if (!handle) return kFailed;
    const int code = XQSA_SetChooseSingleCert(ToolkitHandle(handle), isChoose);
    BRIDGE_LOG(kLeave);
    return Status(code);
}

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_AddFilter(JNIEnv* env, jobject, jlong handle, jlong ulType,
                                                                     jstring bstrValue) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    return Guarded(kFailed, [&] {
        const CStringA value = ToolkitText(env, bstrValue);
        if (!handle || value.IsEmpty()) return kFailed;
        const int code = XQSA_AddFilter(ToolkitHandle(handle), static_cast<unsigned long>(ulType), value.GetString());
        BRIDGE_LOG(kLeave);
        return Status(code);
    });
}

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_ClearFilter(JNIEnv*, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    if (!handle) return kFailed;
    const int code = XQSA_ClearFilter(ToolkitHandle(handle));
    BRIDGE_LOG(kLeave);
    return Status(code);
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_P1Sign(JNIEnv* env, jobject, jlong handle,
                                                                    jstring bstrValueBase64) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring signature = P1Signature(env, handle, bstrValueBase64, 1);
    if (signature) BRIDGE_LOG(kLeave);
    return signature;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_P1SignString(JNIEnv* env, jobject, jlong handle,
                                                                          jstring bstrValue) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring signature = P1Signature(env, handle, bstrValue, 0);
    if (signature) BRIDGE_LOG(kLeave);
    return signature;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_P7Sign(JNIEnv* env, jobject, jlong handle,
                                                                    jstring bstrValue, jlong bDetach,
                                                                    jlong bIncludeCert) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring signature = P7Signature(env, handle, bstrValue, 1, bDetach, bIncludeCert);
    if (signature) BRIDGE_LOG(kLeave);
    return signature;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_P7SignString(JNIEnv* env, jobject, jlong handle,
                                                                          jstring bstrValue, jlong bDetach,
                                                                          jlong bIncludeCert) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring signature = P7Signature(env, handle, bstrValue, 0, bDetach, bIncludeCert);
    if (signature) BRIDGE_LOG(kLeave);
    return signature;
}

JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_Finalize(JNIEnv*, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    if (!handle) return kFailed;
    XQSA_Finalize(ToolkitHandle(handle));
    BRIDGE_LOG(kLeave);
    return kSucceeded;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_GetSignVersion(JNIEnv* env, jobject, jlong) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring version = Guarded<jstring>(nullptr, [&] { return WindowsToJstring(env, kVersion); });
    if (version) BRIDGE_LOG(kLeave);
    return version;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_GetSignCert(JNIEnv* env, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring cert = Guarded<jstring>(nullptr, [&]() -> jstring {
        if (!handle) return nullptr;
        const std::vector<char> text = FetchText(
            [&](char* buffer, int* length) { return XQSA_GetSignCert(ToolkitHandle(handle), buffer, length); });
        return text.empty() ? nullptr : WindowsToJstring(env, CString(text.data()));
    });
    if (cert) BRIDGE_LOG(kLeave);
    return cert;
}

// The handle goes to the toolkit even when it is 0; the int code is sign-extended.
JNIEXPORT jlong JNICALL Java_org_dolv_client_DolvClientJNI_GetLastError(JNIEnv*, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const int code = XQSA_GetLastError(ToolkitHandle(handle));
    BRIDGE_LOG(kLeave);
    return static_cast<jlong>(code);
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_GetLastErrorMessage(JNIEnv* env, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring message = Guarded<jstring>(nullptr, [&]() -> jstring {
        if (!handle) return nullptr;
        return FetchString(env, [&](char* buffer, int* length) {
            return XQSA_GetLastErrorMessage(ToolkitHandle(handle), buffer, length);
        });
    });
    if (message) BRIDGE_LOG(kLeave);
    return message;
}

JNIEXPORT jstring JNICALL Java_org_dolv_client_DolvClientJNI_GetCertList(JNIEnv* env, jobject, jlong handle) {
    BRIDGE_METHOD();
    BRIDGE_LOG(kEnter);
    const jstring list = Guarded<jstring>(nullptr, [&]() -> jstring {
        if (!handle) return nullptr;
        return FetchString(env, [&](char* buffer, int* length) {
            return XQSA_GetCertList(ToolkitHandle(handle), "\r\n", " ", buffer, length);
        });
    });
    if (list) BRIDGE_LOG(kLeave);
    return list;
}
