// Win32 scalar and pointer names with their LP64 widths, shared by every
// deliverable and by the outside crypto provider (the widths are a binary contract).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Maps the Win32 type names onto fixed C types so code written against those names builds on an
// LP64 target. The static asserts at the end stop the build if any width, or the LARGE_INTEGER
// layout, differs from what the binary contract needs.
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef uint32_t DWORD32;
// Unlike Win32, DWORD is 8 bytes here; DWORD32 is the 4-byte type.
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef long LONG;
typedef unsigned long SIZE_T;
typedef long HRESULT;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef long long __int64;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef short SHORT;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef wchar_t WCHAR;
// TCHAR is always wide, so _T and TEXT give L-prefixed literals of 4-byte characters.
typedef wchar_t TCHAR;
typedef int errno_t;
typedef size_t rsize_t;

typedef void* HANDLE;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HLOCAL;
typedef void* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPTSTR;
typedef const wchar_t* LPCTSTR;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef BOOL* LPBOOL;
typedef DWORD* LPDWORD;
typedef long (*FARPROC)(void);

// With 8-byte LowPart and HighPart, LowPart shares all 8 bytes of QuadPart and HighPart lies past
// it, giving the 16-byte size checked below.
typedef union _LARGE_INTEGER {
    LONGLONG QuadPart;
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
} LARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef _T
#define _T(x) L##x
#endif
#ifndef TEXT
#define TEXT(x) L##x
#endif
// The pointer has every bit set, so it differs from NULL.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// This is the 32-bit all-ones value, 4294967295, which is far below the largest 8-byte DWORD.
#define INFINITE 0xFFFFFFFF

#ifdef __cplusplus
static_assert(sizeof(DWORD) == 8 && sizeof(ULONG) == 8 && sizeof(LONG) == 8, "LP64 DWORD/ULONG/LONG");
static_assert(sizeof(SIZE_T) == 8 && sizeof(HRESULT) == 8 && sizeof(LONGLONG) == 8, "8-byte scalars");
static_assert(sizeof(UINT) == 4 && sizeof(INT) == 4 && sizeof(BOOL) == 4 && sizeof(DWORD32) == 4, "4-byte scalars");
static_assert(sizeof(WORD) == 2 && sizeof(USHORT) == 2 && sizeof(BYTE) == 1, "small scalars");
static_assert(sizeof(WCHAR) == 4 && sizeof(TCHAR) == 4, "wide characters are UTF-32");
static_assert(sizeof(HANDLE) == 8 && sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*),
              "pointer sizes");
static_assert(sizeof(errno_t) == sizeof(int), "errno_t");
static_assert(sizeof(LARGE_INTEGER) == 16 && offsetof(LARGE_INTEGER, QuadPart) == 0, "LARGE_INTEGER layout");
#endif
