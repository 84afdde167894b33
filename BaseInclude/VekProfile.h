// Profile (INI) files over a strict line grammar: alphanumeric key names, one
// blank-delimited value token, case-sensitive names. Every call opens, reads and
// closes the file; nothing is cached and any thread may call.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

// Line grammar; each returns 0 when the line is not of its kind.
VEK_API bool isremark(const char* line);
VEK_API int isjoint(const char* line);
VEK_API int getsection(const char* line, char* section, unsigned int seclen);
VEK_API int getkeyname(const char* line, char* keyname, unsigned int keylen);
// The value's length, 0 when empty, the negated length when a continuation mark follows it.
VEK_API int getkeyvalue(const char* line, char* keyvalue, unsigned int valen);

// Copies the value (or the default) cut to nSize bytes, WITHOUT a terminator.
VEK_API DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                       DWORD nSize, LPCSTR lpFileName);
VEK_API UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// Replaces the file as a whole (temporary file and rename): FALSE leaves it untouched.
VEK_API BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
VEK_API DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                       DWORD nSize, LPCWSTR lpFileName);
VEK_API UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
VEK_API BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
