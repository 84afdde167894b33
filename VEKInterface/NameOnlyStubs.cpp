// Win32 names that programs link against but that have no meaning here: each returns
// its fixed "nothing done" value and touches none of its arguments.
#include "VekProcess.h"
#include "VekThread.h"

HANDLE CreateEventA(BOOL, BOOL, LPCSTR) { return nullptr; }
HANDLE CreateEventW(BOOL, BOOL, LPCWSTR) { return nullptr; }
BOOL SetEvent(HANDLE) { return FALSE; }
// Reports the object as signalled, so a caller's wait returns at once, even for the null handles
// the creation stubs give.
DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_OBJECT_0; }
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) { return nullptr; }
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) { return nullptr; }

void OutputDebugStringA(LPCSTR) {}
void OutputDebugStringW(LPCWSTR) {}
// FALSE leaves the version structure as the caller passed it.
BOOL GetVersionExA(LPOSVERSIONINFOA) { return FALSE; }
BOOL GetVersionExW(LPOSVERSIONINFOW) { return FALSE; }
HWND GetParent(HWND) { return nullptr; }
LONG_PTR SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
LONG_PTR SendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }
// 0 is S_OK, so callers go on as though initialisation worked.
HRESULT CoInitialize(LPVOID) { return 0; }

// Every security descriptor call fails and leaves its output arguments unset, so callers take
// their own failure path.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR, DWORD) { return FALSE; }
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL) { return FALSE; }
BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR, LPBOOL, PACL*, LPBOOL) { return FALSE; }
BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL) { return FALSE; }
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG) {
    return FALSE;
}
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG) {
    return FALSE;
}

// A result of 0 characters; the destination buffer is not written and keeps whatever the caller
// put there.
DWORD CertNameToStrA(DWORD, PCERT_NAME_BLOB, DWORD, LPSTR, DWORD) { return 0; }
DWORD CertNameToStrW(DWORD, PCERT_NAME_BLOB, DWORD, LPWSTR, DWORD) { return 0; }
// FALSE, with the size argument left unchanged.
BOOL CertStrToNameA(DWORD, LPCSTR, DWORD, void*, BYTE*, DWORD*, LPCSTR*) { return FALSE; }
BOOL CertStrToNameW(DWORD, LPCWSTR, DWORD, void*, BYTE*, DWORD*, LPCWSTR*) { return FALSE; }
