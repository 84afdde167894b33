// The Win32 error-number names over the calling thread's errno.
#include "VekProcess.h"

#include <cerrno>

DWORD GetLastError(void) { return static_cast<DWORD>(static_cast<long>(errno)); }

int WSAGetLastError(void) { return errno; }

int WSACleanup(void) { return 0; }
