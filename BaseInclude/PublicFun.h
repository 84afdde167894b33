// Conversions between narrow text (process locale, UTF-8 on the target systems)
// and wide text, and the string replacement the wide formatter uses. Thread-safe.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

#include <string>

class CPublicFun {
public:
    // NULL src gives the empty string; both return 0.
    static DWORD UTF8ToUnicode(LPCSTR src, CString& dst);
    static DWORD UnicodeToUTF8(LPCTSTR src, CStringA& dst);
    // Text the locale cannot convert gives the empty string.
    static std::wstring AnsiToUnicode(const std::string& s);
};

// Replaces every occurrence of `from` by `to` (which must not contain `from`); returns 0.
int my_replace(std::wstring& str, std::wstring& from, std::wstring& to);
