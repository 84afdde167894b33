// Java strings in and out: the JNI calls, each followed by a check for the exception
// it may raise, so -Xcheck:jni finds every one checked.
#include "JavaText.h"

#include "Utf16Text.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::is_same<jchar, uint16_t>::value, "a Java char is one UTF-16 code unit");

namespace {

// True when the last JNI call raised an exception, which is then cleared: the bridge
// reports failures by its results only.
bool Raised(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Deletes a local reference when the conversion ends, so a caller signing in a loop
// within one native frame does not pile them up.
class LocalRef {
public:
    LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

private:
    JNIEnv* env_;
    jobject ref_;
};

}  // namespace

CString JstringToWindows(JNIEnv* env, jstring text) {
    if (!text) return CString();
    const jsize length = env->GetStringLength(text);
    if (Raised(env) || length <= 0) return CString();
    std::vector<jchar> units(static_cast<size_t>(length));
    env->GetStringRegion(text, 0, length, units.data());
    if (Raised(env)) return CString();
    std::wstring wide;
    if (!Utf16ToWide(units.data(), units.size(), wide)) return CString();
    return CString(wide.c_str());
}

jstring WindowsToJstring(JNIEnv* env, LPCTSTR text) {
    if (!text || !*text) return nullptr;
    const std::vector<uint16_t> units = WideToUtf16(text, std::wcslen(text));
    jstring result = env->NewString(units.data(), static_cast<jsize>(units.size()));
    return Raised(env) ? nullptr : result;
}

jstring stoJstring(JNIEnv* env, const char* text) {
    const jsize length = static_cast<jsize>(std::strlen(text));
    jbyteArray bytes = env->NewByteArray(length);
    if (Raised(env)) return nullptr;
    LocalRef bytesRef(env, bytes);
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(text));
    if (Raised(env)) return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (Raised(env)) return nullptr;
    LocalRef classRef(env, stringClass);
    jmethodID fromBytes = env->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V");
    if (Raised(env)) return nullptr;
    jstring charset = env->NewStringUTF("utf-8");
    if (Raised(env)) return nullptr;
    LocalRef charsetRef(env, charset);
    jobject result = env->NewObject(stringClass, fromBytes, bytes, charset);
    return Raised(env) ? nullptr : static_cast<jstring>(result);
}
