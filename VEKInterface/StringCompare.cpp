// Win32 text comparisons, lengths and searches. A NULL text sorts before every
// other text and has length 0 instead of crashing the caller. Case folding follows
// the environment's locale, whatever the thread or process locale is at the time.
#include "EnvironmentLocale.h"
#include "VekConvert.h"
#include "VekHeap.h"

#include <strings.h>
#include <cstring>
#include <cwchar>

namespace {

template <typename Char, typename Compare>
int compareOrNull(const Char* a, const Char* b, Compare compare) {
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    return compare(a, b);
}

template <typename Char, typename Compare>
int compareFoldingCase(const Char* a, const Char* b, Compare compare) {
    vek::EnvironmentLocaleScope scope;
    return compareOrNull(a, b, compare);
}

}  // namespace

int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) { return compareOrNull(lpString1, lpString2, std::strcmp); }
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) { return compareOrNull(lpString1, lpString2, std::wcscmp); }
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) { return compareFoldingCase(lpString1, lpString2, strcasecmp); }
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) { return compareFoldingCase(lpString1, lpString2, wcscasecmp); }
int _wcsicmp(const wchar_t* _Str1, const wchar_t* _Str2) { return compareFoldingCase(_Str1, _Str2, wcscasecmp); }

int _wcsnicmp(const wchar_t* _Str1, const wchar_t* _Str2, size_t _MaxCount) {
    if (!_Str1 || !_Str2) return 1;
    LPSTR narrow1 = nullptr;
    LPSTR narrow2 = nullptr;
    toMultiByte keep1(_Str1, &narrow1);
    toMultiByte keep2(_Str2, &narrow2);
    if (!narrow1 || !narrow2) return 1;
    // The count is in bytes of the narrow forms.
    vek::EnvironmentLocaleScope scope;
    return strncasecmp(narrow1, narrow2, _MaxCount);
}

int lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }
int lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(std::wcslen(lpString)) : 0; }

// Callers rely on the case-sensitive search these have always done.
LPSTR StrStrIA(LPCSTR lpFirst, LPCSTR lpSrch) {
    if (!lpFirst || !lpSrch || !*lpFirst || !*lpSrch) return nullptr;
    return const_cast<LPSTR>(std::strstr(lpFirst, lpSrch));
}

LPWSTR StrStrIW(LPCWSTR lpFirst, LPCWSTR lpSrch) {
    if (!lpFirst || !lpSrch || !*lpFirst || !*lpSrch) return nullptr;
    return const_cast<LPWSTR>(std::wcsstr(lpFirst, lpSrch));
}

LPSTR StrDupA(LPCSTR lpSrch) {
    if (!lpSrch || !*lpSrch) return nullptr;
    return strdup(lpSrch);
}

LPWSTR StrDupW(LPCWSTR lpSrch) {
    if (!lpSrch || !*lpSrch) return nullptr;
    return wcsdup(lpSrch);
}

LPTSTR CharNext(LPCTSTR psz) { return psz ? const_cast<LPTSTR>(psz) + 1 : nullptr; }
