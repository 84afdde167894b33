// Files and directories: a file HANDLE is a buffered stdio stream (FILE*); the
// caller owns it until CloseHandle/VekCloseFile. Streams carry the C library's own
// lock; nothing else is shared, so every function may be called from any thread.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

#include <stdio.h>

#ifndef VEK_SECURITY_ATTRIBUTES_DEFINED
#define VEK_SECURITY_ATTRIBUTES_DEFINED
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
#endif

typedef LARGE_INTEGER* PLARGE_INTEGER;

typedef struct _SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;

typedef struct _SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;
    LPCWSTR pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define FILE_ALL_ACCESS 0x1F01FFUL

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_FILE_EXISTS 80

#define FO_COPY 2

VEK_API HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
VEK_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Opens for reading and appending: every write lands at the end of the file.
VEK_API HANDLE VekCreateFile(LPCSTR logfile);
VEK_API FILE* _wfopen(const wchar_t* _Filename, const wchar_t* _Mode);
// -1 for NULL, else 0 once the stream is closed.
VEK_API BOOL CloseHandle(HANDLE hObject);
VEK_API BOOL VekCloseFile(HANDLE hFile);

VEK_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                      PVOID lpOverlapped);
VEK_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                       PVOID lpOverlapped);
VEK_API BOOL FlushFileBuffers(HANDLE hFile);
// Refuses offsets of 0 and below; SetEndOfFile never cuts. The log file only grows.
VEK_API BOOL SetFilePointerEx(HANDLE hFile, long offset);
VEK_API BOOL SetEndOfFile(HANDLE hFile);
VEK_API BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Leaves the stream at offset 0.
VEK_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);

VEK_API BOOL DeleteFileA(LPCSTR lpFileName);
VEK_API BOOL DeleteFileW(LPCWSTR lpFileName);
VEK_API BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
VEK_API BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
VEK_API BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
VEK_API BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
VEK_API int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);
VEK_API int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

// 0 when the directory exists afterwards (created or already there), -1 otherwise.
VEK_API int SHCreateDirectoryExA(HWND hwnd, LPCSTR pszPath, const SECURITY_ATTRIBUTES* psa);
VEK_API int SHCreateDirectoryA(HWND hwnd, LPCSTR pszPath);
VEK_API int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
VEK_API int SHCreateDirectoryW(HWND hwnd, LPCWSTR pszPath);
VEK_API BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
VEK_API BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
VEK_API BOOL RemoveDirectoryA(LPCSTR lpPathName);
VEK_API BOOL RemoveDirectoryW(LPCWSTR lpPathName);
VEK_API DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
VEK_API DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
VEK_API UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
VEK_API UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
