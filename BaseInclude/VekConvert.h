// Narrow <-> wide text conversion in the process locale taken from the environment.
// Code-page arguments are ignored; every conversion is thread-safe.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

#define CP_ACP 0
#define CP_UTF8 65001

VEK_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                LPWSTR lpWideCharStr, int cchWideChar);
VEK_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
VEK_API int _mbstowcsz(wchar_t* wcstr, const char* mbstr, ULONG count);
VEK_API int _wcstombsz(char* mbstr, const wchar_t* wcstr, ULONG count);
VEK_API int _wtoi(const wchar_t* str);
VEK_API long _wtol(const wchar_t* str);
VEK_API __int64 _wtoi64(const wchar_t* str);
VEK_API wchar_t* _wsetlocale(int _Category, const wchar_t* _Locale);

#ifdef __cplusplus
// Owns a narrow copy of a wide text for the duration of a call (NULL stays NULL,
// "" becomes a zeroed 16-byte block, unconvertible text becomes NULL).
class __attribute__((visibility("default"))) toMultiByte {
public:
    toMultiByte(LPCWSTR pWstr, LPSTR* pAstr);
    ~toMultiByte();
    toMultiByte(const toMultiByte&) = delete;
    toMultiByte& operator=(const toMultiByte&) = delete;

    LPSTR outp;
};
#endif
