// Command header and packet types of the payloads the host and the client library send
// to the session-token store (object 6115) and the attribute service (object 6116).
// The header's bytes are written and read only through CommHeader.h; the request and
// reply bodies through DolvPayload.h.
#pragma once

#include "VEKType.h"

typedef struct _tagDOLV_COMM_PROTOCOL {
    DWORD dwCmd;
    DWORD dwResult;      // 0 in every request; the answering side's result in a reply
    DWORD dwExtendSize;  // body bytes after the header
} DOLV_COMM_PROTOCOL, *PDOLV_COMM_PROTOCOL;

// Body: gateway address. Reply body: the token (empty when none).
#define PROTOCOL_DOLV_GET_SESSION_TOKEN 0x42
// Body: gateway address, token. Reply: the header alone.
#define PROTOCOL_DOLV_SET_SESSION_TOKEN 0x43
// Body: gateway address, application flag, attribute name. Reply body: the value.
#define PROTOCOL_DOLV_GET_ATTRIBUTE 0x46
