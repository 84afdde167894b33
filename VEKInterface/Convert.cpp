// Text conversion in the environment's locale. The locale is read once per
// process and used through a cached locale_t, so conversions are thread-safe.
#include "VekConvert.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <mutex>

namespace {

locale_t environmentLocale() {
    static locale_t loc = [] {
        std::setlocale(LC_ALL, "");
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

// Runs one conversion under the environment's locale, restoring the thread's own.
class LocaleScope {
public:
    LocaleScope() : previous_(uselocale(environmentLocale())) {}
    ~LocaleScope() { uselocale(previous_); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t previous_;
};

int clampCount(size_t n) { return n == static_cast<size_t>(-1) ? 0 : static_cast<int>(n); }

}  // namespace

int MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr) return 0;
    LocaleScope scope;
    if (!lpWideCharStr) return clampCount(std::mbstowcs(nullptr, lpMultiByteStr, 0));
    if (cchWideChar <= 0) return 0;
    return clampCount(std::mbstowcs(lpWideCharStr, lpMultiByteStr, static_cast<size_t>(cchWideChar)));
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int, LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR,
                        LPBOOL) {
    if (!lpWideCharStr) return 0;
    LocaleScope scope;
    if (!lpMultiByteStr) return clampCount(std::wcstombs(nullptr, lpWideCharStr, 0));
    if (cbMultiByte <= 0) return 0;
    return clampCount(std::wcstombs(lpMultiByteStr, lpWideCharStr, static_cast<size_t>(cbMultiByte)));
}

int _mbstowcsz(wchar_t* wcstr, const char* mbstr, ULONG count) {
    if (count == 0 && wcstr) return 0;
    const int limit = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
    const int n = MultiByteToWideChar(CP_ACP, 0, mbstr, -1, wcstr, limit);
    if (wcstr && n > 0 && static_cast<ULONG>(n) < count) wcstr[n] = L'\0';
    return n;
}

int _wcstombsz(char* mbstr, const wchar_t* wcstr, ULONG count) {
    if (count == 0 && mbstr) return 0;
    const int limit = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
    return WideCharToMultiByte(CP_ACP, 0, wcstr, -1, mbstr, limit, nullptr, nullptr);
}

toMultiByte::toMultiByte(LPCWSTR pWstr, LPSTR* pAstr) : outp(nullptr) {
    if (pWstr) {
        if (*pWstr == L'\0') {
            outp = new char[16]();
        } else {
            LocaleScope scope;
            const size_t n = std::wcstombs(nullptr, pWstr, 0);
            if (n != static_cast<size_t>(-1)) {
                outp = new char[n + 1];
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
