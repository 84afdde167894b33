// The host's pipe-IPC service, object 6115: keeps the gateway session tokens of the
// users' per-user services (gwtoken). Requests arrive on their own threads.
#pragma once

#include "SmartBuffer.h"
#include "VEKType.h"

// Answers 0x42 (the token of a gateway address, empty when unknown) and 0x43 (store a
// token); any other command gets an empty reply. A request whose fields do not fit
// its payload is answered with dwResult 0xE0010003. Returns 0.
DWORD DolvClientHostRouteMessageCallBackProc(PBYTE pRequestBuffer, DWORD dwRequestSize, CSmartBuffer& ReponseBuffer,
                                             PVOID lpParamter);
