// Path helpers for '/'-separated paths. The editing functions work in place on the
// caller's buffer, which must have room for the result; none keeps state.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

VEK_API BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore);
VEK_API BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
VEK_API char* PathCombineA(char* lpszDest, const char* lpszDir, const char* lpszFile);
VEK_API wchar_t* PathCombineW(wchar_t* lpszDest, const wchar_t* lpszDir, const wchar_t* lpszFile);
VEK_API BOOL PathRemoveFileSpecA(LPSTR pszPath);
VEK_API BOOL PathRemoveFileSpecW(LPWSTR pszPath);
VEK_API LPSTR PathFindFileNameA(LPCSTR pszPath);
VEK_API LPWSTR PathFindFileNameW(LPCWSTR pszPath);
VEK_API BOOL PathAddExtensionA(LPSTR pszPath, LPCSTR pszExt);
VEK_API BOOL PathAddExtensionW(LPWSTR pszPath, LPCWSTR pszExt);
VEK_API void PathRemoveExtensionA(LPSTR pszPath);
VEK_API void PathRemoveExtensionW(LPWSTR pszPath);
VEK_API BOOL PathRenameExtensionA(LPSTR pszPath, LPCSTR pszExt);
VEK_API BOOL PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt);

// A path "exists" when it is (or links to) a directory or a regular file.
VEK_API BOOL PathFileExistsA(LPCSTR pszPath);
VEK_API BOOL PathFileExistsW(LPCWSTR pszPath);
VEK_API BOOL PathIsDirectoryA(LPCSTR pszPath);
VEK_API BOOL PathIsDirectoryW(LPCWSTR pszPath);

// The running program's path (hModule is not looked at), cut to fit and terminated.
VEK_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
VEK_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
