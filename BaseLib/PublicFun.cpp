// Width conversions in the environment's locale (through the compatibility layer)
// and the formatter's string replacement.
#include "PublicFun.h"

#include "VekConvert.h"

#include <memory>

DWORD CPublicFun::UTF8ToUnicode(LPCSTR src, CString& dst) {
    dst = src;
    return 0;
}

DWORD CPublicFun::UnicodeToUTF8(LPCTSTR src, CStringA& dst) {
    dst = src;
    return 0;
}

std::wstring CPublicFun::AnsiToUnicode(const std::string& s) {
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::unique_ptr<wchar_t[]> wide(new wchar_t[static_cast<size_t>(n) + 1]());
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, wide.get(), n + 1);
    wide[n] = L'\0';
    return std::wstring(wide.get());
}

int my_replace(std::wstring& str, std::wstring& from, std::wstring& to) {
    if (from.empty()) return 0;
    // Searching again from the start also catches an occurrence formed across a seam;
    // a replacement that contains `from` itself is skipped over instead of looping forever.
    const bool selfContaining = to.find(from) != std::wstring::npos;
    size_t pos = str.find(from);
    while (pos != std::wstring::npos) {
        str.replace(pos, from.size(), to);
        pos = selfContaining ? str.find(from, pos + to.size()) : str.find(from);
    }
    return 0;
}
