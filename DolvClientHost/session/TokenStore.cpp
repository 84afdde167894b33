/*
 * Answers pipe-IPC requests to the token store. The payload is parsed into a header and fields,
 * the get and set commands read or write `gwtoken`, and the reply is the request's header with
 * result and body length filled in, followed by the body. The callback returns 0 in every case; a
 * reply that cannot be built or appended is only logged.
 */
#include "TokenStore.h"
#include "CommHeader.h"
#include "DolvPayload.h"
#include "GatewayTokens.h"
#include "ParsePacket.h"
#include "WriteLog.h"

#include <new>
#include <string>

namespace {

// Commands whose reply is not logged.
bool Quiet(DWORD dwCmd) { return dwCmd == 0x37 || dwCmd == 0x38; }

// The reply: `header` with dwExtendSize set to the body's length, then the body.
bool WriteReply(CCommPacket& reply, DOLV_COMM_PROTOCOL& header, const std::string& body) {
    // Set before the header is written, so the header carries the body's length.
    header.dwExtendSize = body.size();
    if (!CommHeader::Write(reply, header)) return false;
    return body.empty() || reply.WriteBuffer(const_cast<char*>(body.data()), body.size());
}

// The reply to one request; false when it could not be built.
bool Answer(const BYTE* payload, DWORD size, DOLV_COMM_PROTOCOL& header, CCommPacket& reply) {
    DolvPayload::DolvRequest request;
    const DWORD readResult = DolvPayload::ReadRequest(payload, size, request);
    // Copied even when parsing failed, so an error reply echoes whatever header fields were read.
    header = request.header;
    pv_log(0, L"收到请求信息，命令号为0x%X", static_cast<unsigned>(header.dwCmd));
    const bool storeCommand =
        header.dwCmd == PROTOCOL_DOLV_GET_SESSION_TOKEN || header.dwCmd == PROTOCOL_DOLV_SET_SESSION_TOKEN;
    // A store command with bad fields gets an error reply; any other command gets one only when
    // the payload is shorter than a header.
    if (readResult != 0 && (storeCommand || size < CommHeader::kSize)) {
        header.dwResult = readResult;
        return WriteReply(reply, header, std::string());
    }
    if (header.dwCmd == PROTOCOL_DOLV_GET_SESSION_TOKEN) {
        header.dwResult = 0;
        return WriteReply(reply, header, gwtoken.Get(request.gatewayAddress));
    }
    if (header.dwCmd == PROTOCOL_DOLV_SET_SESSION_TOKEN) {
        gwtoken.Set(request.gatewayAddress, request.token);
        header.dwResult = 0;
        return WriteReply(reply, header, std::string());
    }
    // Nothing is written to `reply`, so its size stays 0 and the caller appends nothing.
    pv_log(0, L"invalid command");
    return true;
}

}  // namespace

DWORD DolvClientHostRouteMessageCallBackProc(PBYTE pRequestBuffer, DWORD dwRequestSize, CSmartBuffer& ReponseBuffer,
                                             PVOID lpParamter) {
    DOLV_COMM_PROTOCOL header{};
    CCommPacket reply;
    bool built;
    // An allocation failure while parsing or building is logged below rather than leaving the
    // callback as an exception.
    try {
        built = Answer(pRequestBuffer, dwRequestSize, header, reply);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (!built) {
        pv_log(0, L"unknown error");
        return 0;
    }
    if (reply.GetSize() != 0 && !ReponseBuffer.AppendBuffer(reply.GetAddress(), reply.GetSize())) {
        pv_log(0, L"unknown error");
        return 0;
    }
    if (!Quiet(header.dwCmd)) {
        pv_log(0, L"响应的消息命令号0x%X，结果%u", static_cast<unsigned>(header.dwCmd),
               static_cast<unsigned>(header.dwResult));
    }
    return 0;
}
