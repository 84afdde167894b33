// Error numbers, time, process, module and network helpers, and Win32 names that only
// return a fixed value. The network records are this layer's own layouts (sizes are
// checked below). Every function may be called from any thread.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

// pdwSize and pOutBufLen of the gateway and adapter calls are 32-bit through these types, unlike
// DWORD, which the record sizes below show to be 8 bytes.
typedef uint32_t ULONG32;
typedef uint32_t* PULONG32;
// A signed integer as wide as a pointer, returned by SendMessageA and SendMessageW.
typedef intptr_t LONG_PTR;

// Keeps Win32's number, 111, for this error name.
#define ERROR_BUFFER_OVERFLOW 111

// Eight 2-byte fields make 16 bytes, the layout that VekKeyTypes.h also asserts for the
// certificate validity times.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// The default route as read from the kernel routing table (fields in its byte order).
typedef struct _MIB_IPFORWARDROW {
    // Four 32-bit fields fill bytes 0 to 16, the 64-byte name fills 16 to 80, and the three
    // trailing 32-bit fields end the row at 92.
    DWORD32 dwForwardDest;
    DWORD32 dwForwardMask;
    DWORD32 dwForwardNextHop;
    DWORD32 dwForwardIfIndex;
    char dwForwardIfFace[64];
    DWORD32 dwForwardMetric;
    DWORD32 dwForwardFlag;
    DWORD32 dwForwardRef;
} MIB_IPFORWARDROW, *PMIB_IPFORWARDROW;

typedef struct _MIB_IPFORWARDTABLE {
    DWORD32 dwNumEntries;
    // Declared with one row, but a table of n rows needs 4 + 92 × n bytes: three rows take 280,
    // and the asserted 96 covers exactly one.
    MIB_IPFORWARDROW table[1];
} MIB_IPFORWARDTABLE, *PMIB_IPFORWARDTABLE;

typedef struct {
    char String[16];
} IP_ADDRESS_STRING, IP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
    struct _IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;  // dotted text
    IP_MASK_STRING IpMask;        // dotted text
    // DWORD makes this field 8 bytes, so each entry is 8 + 16 + 16 + 8 = 48 bytes, as asserted.
    DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

typedef struct _IP_ADAPTER_INFO {
    struct _IP_ADAPTER_INFO* Next;
    // 260 characters after the 8-byte Next pointer put AddressLength at 268, as asserted.
    char AdapterName[260];
    UINT AddressLength;
    BYTE Address[8];
    // An 8-byte DWORD at 280, then Type and DhcpEnabled of 4 bytes each, bring CurrentIpAddress to
    // 296.
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    // Four 48-byte entries from 296 put HaveWins at 488. Its 4 bytes are followed by 4 bytes of
    // padding, so PrimaryWinsServer starts at 496 and the record ends at 592.
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

#ifdef __cplusplus
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight 2-byte fields");
static_assert(sizeof(MIB_IPFORWARDROW) == 92 && sizeof(MIB_IPFORWARDTABLE) == 96, "gateway table is 96 bytes");
static_assert(offsetof(MIB_IPFORWARDROW, dwForwardIfFace) == 16 && offsetof(MIB_IPFORWARDROW, dwForwardFlag) == 84,
              "gateway row layout");
static_assert(sizeof(IP_ADDR_STRING) == 48, "IP_ADDR_STRING layout");
static_assert(offsetof(IP_ADAPTER_INFO, AddressLength) == 268 && offsetof(IP_ADAPTER_INFO, Index) == 280 &&
                  offsetof(IP_ADAPTER_INFO, CurrentIpAddress) == 296 && offsetof(IP_ADAPTER_INFO, HaveWins) == 488,
              "adapter record layout");
static_assert(sizeof(IP_ADAPTER_INFO) == 592, "one adapter record is 592 bytes");
#endif

// Only named by the Win32 signatures below; the layer never looks inside.
typedef struct _OSVERSIONINFOA OSVERSIONINFOA, *LPOSVERSIONINFOA;
// Declared but never defined, so code can hold pointers to these types but cannot create or read
// them.
typedef struct _OSVERSIONINFOW OSVERSIONINFOW, *LPOSVERSIONINFOW;
typedef struct _CRYPTOAPI_BLOB CERT_NAME_BLOB, *PCERT_NAME_BLOB;
typedef struct _ACL ACL, *PACL;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef ULONG* PULONG;

// Errors, time and process.
VEK_API DWORD GetLastError(void);
VEK_API int WSAGetLastError(void);
VEK_API int WSACleanup(void);
VEK_API DWORD GetTickCount(void);
VEK_API void Sleep(DWORD dwMilliseconds);
VEK_API void GetSystemTime(LPSYSTEMTIME lpSystemTime);
VEK_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);
VEK_API DWORD GetCurrentProcessId(void);
VEK_API DWORD GetCurrentThreadId(void);
VEK_API BOOL VekTerminateProcess(HANDLE handle, DWORD dwExitCode);
VEK_API void VekExitProcess(DWORD dwExitCode);
// Runs `cmd` through the shell and keeps the last line it printed in `result`.
VEK_API int getCmdLineString(const char* cmd, char* result, int maxlen);

// Libraries.
VEK_API HMODULE LoadLibraryA(LPCSTR lpLibFileName);
VEK_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
VEK_API HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
VEK_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
VEK_API BOOL FreeLibrary(HMODULE hLibModule);
// Returns a plain void* rather than a function-pointer type, so callers must cast it to the
// function's type before calling.
VEK_API void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Network.
VEK_API DWORD32 net_search_dns(void);
VEK_API int net_search_gateway(char* buf, void* info);
VEK_API int net_get_gatewayinfo(void* info);
// The size pointer is a ULONG32, not a DWORD, so pass the address of a 32-bit variable; a DWORD's
// address would point at an 8-byte object.
VEK_API DWORD32 GetGateWayInfo(PMIB_IPFORWARDTABLE pIpForwardTable, PULONG32 pdwSize);
// Takes the same kind of 32-bit size pointer; each adapter in the buffer takes 592 bytes.
VEK_API DWORD32 GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG32 pOutBufLen);

// Win32 names kept for linking only.
VEK_API void OutputDebugStringA(LPCSTR lpOutputString);
VEK_API void OutputDebugStringW(LPCWSTR lpOutputString);
VEK_API BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
VEK_API BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
VEK_API HWND GetParent(HWND hWnd);
VEK_API LONG_PTR SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VEK_API LONG_PTR SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VEK_API HRESULT CoInitialize(LPVOID pvReserved);
VEK_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
VEK_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                       BOOL bDaclDefaulted);
VEK_API BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent, PACL* pSacl,
                                       LPBOOL lpbSaclDefaulted);
VEK_API BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent, PACL pSacl,
                                       BOOL bSaclDefaulted);
VEK_API BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                  DWORD StringSDRevision,
                                                                  PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                  PULONG SecurityDescriptorSize);
VEK_API BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                  DWORD StringSDRevision,
                                                                  PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                  PULONG SecurityDescriptorSize);
VEK_API DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz);
VEK_API DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz);
VEK_API BOOL CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                            BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError);
VEK_API BOOL CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* pvReserved,
                            BYTE* pbEncoded, DWORD* pcbEncoded, LPCWSTR* ppszError);
