// The bodies of the token and attribute payloads: one encoder per request, the reply
// reader of the requesters and the request reader of the services. A text field is a
// 16-bit little-endian length n and n bytes; a text longer than 65535 bytes is sent as
// its length modulo 65536 and that many first bytes, so field, bytes and dwExtendSize
// always agree. Texts are bytes as given (no terminator, no conversion). Any thread.
#pragma once

#include "DolvCommProtocolDef.h"
#include "ParsePacket.h"
#include "VEKType.h"

#include <cstddef>
#include <string>

namespace DolvPayload {

// Each appends one whole request (header with dwResult 0, then its texts) to an empty
// `request`; false when the packet could not grow.
bool WriteGetSessionToken(CCommPacket& request, const std::string& gatewayAddress);
bool WriteSetSessionToken(CCommPacket& request, const std::string& gatewayAddress, const std::string& token);
bool WriteGetAttribute(CCommPacket& request, const std::string& gatewayAddress, const std::string& appFlag,
                       const std::string& attributeName);

// The result text of a reply: the dwExtendSize bytes after the header, as far as the
// reply holds them; empty for a reply shorter than the header. dwCmd and dwResult are
// not examined.
std::string ReplyText(const BYTE* reply, size_t size);

// A request as a service reads it; the texts its dwCmd does not carry stay empty.
struct DolvRequest {
    DOLV_COMM_PROTOCOL header{};
    std::string gatewayAddress;  // 0x42, 0x43, 0x46
    std::string token;           // 0x43
    std::string appFlag;         // 0x46
    std::string attributeName;   // 0x46
};

// Reads the header and the texts of `payload`'s dwCmd, never past `size` (dwExtendSize
// is not trusted). 0, also for a dwCmd without texts; VekError::kPipeBadExtendSize when
// a field does not fit, the header then as read, or all zero when it is incomplete.
DWORD ReadRequest(const BYTE* payload, size_t size, DolvRequest& request);

}  // namespace DolvPayload
