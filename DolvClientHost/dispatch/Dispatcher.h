// The command dispatcher of a per-user service: runs one page command against the
// process's one toolkit handle and appends the styled JSON reply {"value": ...} to
// the caller's buffer. Any connection thread may call; commands that use the handle
// take the dispatcher's lock (ToolkitHandleLock.h), the others run side by side.
#pragma once

#include "SmartBuffer.h"
#include "VEKType.h"

// The toolkit handle of this process: NULL until a successful "initialize", NULL
// again after a successful "finalize". Guarded by the dispatcher's lock.
extern HANDLE g_npVekObject;

// `pszOperator` is the command name, `pInputBuffer` its parameter text (NULL: no
// parameters); `dwPID` and `dwInputSize` are not used. `origin` is the text of the
// request's Origin header, NULL for a request without one: the handle serves only the
// origin that made it (ToolkitHandleLock.h). The reply is the only outcome; the result
// is 0. Never throws.
DWORD InvokeDOLVClient(DWORD dwPID, const char* pszOperator, const char* pInputBuffer, DWORD dwInputSize,
                       CSmartBuffer& smOutBuffer, const char* origin = nullptr);
