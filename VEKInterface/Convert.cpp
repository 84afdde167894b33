// Text conversion in the environment's locale (code-page arguments are ignored).
#include "EnvironmentLocale.h"
#include "VekConvert.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <new>

using vek::EnvironmentLocaleScope;

namespace {

// The C library's (size_t)-1 (unconvertible text) becomes 0.
int toCount(size_t n) {
    if (n == static_cast<size_t>(-1)) return 0;
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int toLimit(ULONG count) { return count > static_cast<ULONG>(INT_MAX) ? INT_MAX : static_cast<int>(count); }

// The length of text that is all ASCII, or -1. ASCII converts to itself in every locale
// (they all extend it), so such text is copied without the C library's converters,
// which cost a locale switch and a converter set-up per call.
template <typename Char>
long AsciiLength(const Char* text) {
    long length = 0;
    for (; text[length] != 0; ++length)
        if (static_cast<unsigned long>(text[length]) > 0x7F) return -1;
    return length;
}

// As mbstowcs and wcstombs do: at most `capacity` units written, the terminator too
// when there is room for it; the units written, or the length when `to` is NULL.
template <typename To, typename From>
int CopyAscii(To* to, const From* from, size_t length, size_t capacity) {
    if (!to) return toCount(length);
    const size_t copied = length < capacity ? length : capacity;
    for (size_t i = 0; i < copied; ++i) to[i] = static_cast<To>(from[i]);
    if (copied < capacity) to[copied] = 0;
    return toCount(copied);
}

// The process locale follows the environment from the first conversion on, whichever
// path that conversion takes.
void FollowEnvironmentLocale() {
    static const bool following = [] {
        EnvironmentLocaleScope scope;
        return true;
    }();
    (void)following;
}

}  // namespace

int MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr) return 0;
    if (lpWideCharStr && cchWideChar <= 0) return 0;
    FollowEnvironmentLocale();
    const long ascii = AsciiLength(lpMultiByteStr);
    if (ascii >= 0)
        return CopyAscii(lpWideCharStr, lpMultiByteStr, static_cast<size_t>(ascii), static_cast<size_t>(cchWideChar));
    EnvironmentLocaleScope scope;
    if (!lpWideCharStr) return toCount(std::mbstowcs(nullptr, lpMultiByteStr, 0));
    return toCount(std::mbstowcs(lpWideCharStr, lpMultiByteStr, static_cast<size_t>(cchWideChar)));
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int, LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR,
                        LPBOOL) {
    if (!lpWideCharStr) return 0;
    if (lpMultiByteStr && cbMultiByte <= 0) return 0;
    FollowEnvironmentLocale();
    const long ascii = AsciiLength(lpWideCharStr);
    if (ascii >= 0)
        return CopyAscii(lpMultiByteStr, lpWideCharStr, static_cast<size_t>(ascii), static_cast<size_t>(cbMultiByte));
    EnvironmentLocaleScope scope;
    if (!lpMultiByteStr) return toCount(std::wcstombs(nullptr, lpWideCharStr, 0));
    return toCount(std::wcstombs(lpMultiByteStr, lpWideCharStr, static_cast<size_t>(cbMultiByte)));
}

int _mbstowcsz(wchar_t* wcstr, const char* mbstr, ULONG count) {
    if (count == 0 && wcstr) return 0;
    const int n = MultiByteToWideChar(CP_ACP, 0, mbstr, -1, wcstr, toLimit(count));
    if (wcstr && n > 0 && static_cast<ULONG>(n) < count) wcstr[n] = L'\0';
    return n;
}

int _wcstombsz(char* mbstr, const wchar_t* wcstr, ULONG count) {
    if (count == 0 && mbstr) return 0;
    return WideCharToMultiByte(CP_ACP, 0, wcstr, -1, mbstr, toLimit(count), nullptr, nullptr);
}

toMultiByte::toMultiByte(LPCWSTR pWstr, LPSTR* pAstr) : outp(nullptr) {
    // nothrow: the wrappers using this sit on C boundaries; no memory reads as NULL.
    if (pWstr && *pWstr == L'\0') {
        outp = new (std::nothrow) char[16]();
    } else if (pWstr) {
        EnvironmentLocaleScope scope;
        const size_t n = std::wcstombs(nullptr, pWstr, 0);
        if (n != static_cast<size_t>(-1)) {
            outp = new (std::nothrow) char[n + 1];
            if (outp) {
                std::wcstombs(outp, pWstr, n);
                outp[n] = '\0';
            }
        }
    }
    if (pAstr) *pAstr = outp;
}

toMultiByte::~toMultiByte() {
    delete[] outp;
    outp = nullptr;
}

namespace {
template <typename T, typename Parse>
T parseWide(const wchar_t* str, Parse parse) {
    if (!str || !*str) return 0;
    LPSTR narrow = nullptr;
    toMultiByte converted(str, &narrow);
    return narrow ? static_cast<T>(parse(narrow)) : 0;
}
}  // namespace

int _wtoi(const wchar_t* str) { return parseWide<int>(str, std::atoi); }
long _wtol(const wchar_t* str) { return parseWide<long>(str, std::atol); }
__int64 _wtoi64(const wchar_t* str) { return parseWide<__int64>(str, std::atoll); }

wchar_t* _wsetlocale(int, const wchar_t*) { return nullptr; }
