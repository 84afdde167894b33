// The compatibility layer's heap (blocks remember their size, so HeapSize answers
// for any live block) and its safe memory and string functions.
// Thread-safe; the registry lives until the process ends.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

#include <stdarg.h>

// Same bit value as the Win32 flag that asks HeapAlloc and HeapReAlloc for zero-filled memory; it
// is passed in dwFlags.
#define HEAP_ZERO_MEMORY 0x00000008

// Pairs a block's address with its length in bytes, the same two values that list_insert takes for
// each block.
typedef struct HeapValue {
    LPVOID ptr;
    SIZE_T length;
} HeapValue;

VEK_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
VEK_API SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
VEK_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
VEK_API LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
VEK_API HANDLE GetProcessHeap(void);
VEK_API LPVOID CoTaskMemAlloc(SIZE_T cb);
VEK_API void CoTaskMemFree(LPVOID pv);
VEK_API HLOCAL LocalFree(HLOCAL hMem);

// The registry operations; any non-NULL `list` names the one process-wide registry.
VEK_API void list_insert(void* list, void* ptr, SIZE_T dwBytes);
// Gives back a SIZE_T for a block address, the type HeapSize also answers with; the address is
// const, so the lookup cannot write through it.
VEK_API SIZE_T list_search(void* list, LPCVOID lpMem);
VEK_API void list_delete(void* list, void* ptr);

// Unlike memcpy and memmove, these take the destination capacity cbDest beside the source length
// cbSrc, and they return void, so a caller gets no status back from them.
VEK_API void memcpy_x(void* pDest, size_t cbDest, const void* pSrc, size_t cbSrc);
VEK_API void memmove_x(void* pDest, size_t cbDest, const void* pSrc, size_t cbSrc);
// Follows the C11 Annex K order of destination, its capacity, source and count, and reports the
// outcome as an errno_t.
VEK_API errno_t memcpy_s(void* _S1, size_t _S1max, const void* _S2, size_t _N);

// Each *_s copy takes the destination size in elements (char or wchar_t), not bytes, as in the C11
// Annex K forms whose signatures these mirror.
VEK_API errno_t strcpy_s(char* _S1, size_t _S1max, const char* _S2);
VEK_API errno_t wcscpy_s(wchar_t* _Dst, rsize_t _DstSize, const wchar_t* _Src);
VEK_API errno_t strncpy_s(char* _Dest, size_t _SizeInChars, const char* _Source, size_t _Count);
VEK_API errno_t wcsncpy_s(wchar_t* _Dst, rsize_t _DstSize, const wchar_t* _Src, rsize_t _MaxCount);
VEK_API errno_t strcat_s(char* strDestination, size_t numberOfElements, const char* strSource);
VEK_API errno_t wcscat_s(wchar_t* strDestination, size_t numberOfElements, const wchar_t* strSource);

VEK_API int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
VEK_API int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
VEK_API int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
VEK_API int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
VEK_API int _wcsicmp(const wchar_t* _Str1, const wchar_t* _Str2);
VEK_API int _wcsnicmp(const wchar_t* _Str1, const wchar_t* _Str2, size_t _MaxCount);
VEK_API int lstrlenA(LPCSTR lpString);
VEK_API int lstrlenW(LPCWSTR lpString);
VEK_API LPSTR StrStrIA(LPCSTR lpFirst, LPCSTR lpSrch);
VEK_API LPWSTR StrStrIW(LPCWSTR lpFirst, LPCWSTR lpSrch);
VEK_API LPSTR StrDupA(LPCSTR lpSrch);
VEK_API LPWSTR StrDupW(LPCWSTR lpSrch);
// CharNext has a single form on the TCHAR pointer types, unlike the A and W pairs around it.
VEK_API LPTSTR CharNext(LPCTSTR psz);

VEK_API char* strlwr(char* str);
VEK_API wchar_t* wcslwr(wchar_t* str);
VEK_API char* strupr(char* str);
VEK_API wchar_t* wcsupr(wchar_t* str);

// _SizeInWords counts elements of _DstBuf for both the narrow and the wide forms, and _Radix is
// the number base.
VEK_API errno_t _itoa_s(int _Val, char* _DstBuf, size_t _SizeInWords, int _Radix);
VEK_API errno_t _i64toa_s(__int64 _Val, char* _DstBuf, size_t _SizeInWords, int _Radix);
VEK_API errno_t _itow_s(int _Val, wchar_t* _DstBuf, size_t _SizeInWords, int _Radix);
VEK_API errno_t _i64tow_s(__int64 _Val, wchar_t* _DstBuf, size_t _SizeInWords, int _Radix);

VEK_API int AtlHexEncodeGetRequiredLength(int nSrcLen);
VEK_API int AtlHexDecodeGetRequiredLength(int nSrcLen);
VEK_API char AtlGetHexValue(char ch);
VEK_API BOOL AtlHexEncode(const BYTE* pbSrcData, int nSrcLen, LPSTR szDest, int* pnDestLen);
VEK_API BOOL AtlHexDecode(LPCSTR pSrcData, int nSrcLen, LPBYTE pbDest, int* pnDestLen);

// _swprintf takes no destination size, so wcs must already be large enough for the whole formatted
// text.
VEK_API int _swprintf(wchar_t* wcs, const wchar_t* lpszFormat, ...);
VEK_API int _vsnprintf_s(char* _DstBuf, size_t _SizeInBytes, size_t _MaxCount, const char* _Format, va_list _ArgList);
VEK_API int _vsnwprintf_s(wchar_t* _DstBuf, size_t _DstSizeInWords, size_t _MaxCount, const wchar_t* _Format,
                          va_list _ArgList);
// These take no buffer and only measure the formatted length. A va_list can be consumed only once,
// so use va_copy before passing the same list here and then to a _vsn*printf_s call.
VEK_API int _vscprintf(const char* _Format, va_list _ArgList);
VEK_API int _vscwprintf(const wchar_t* _Format, va_list _ArgList);
VEK_API PVOID RtlSecureZeroMemory(PVOID ptr, SIZE_T cnt);
