// The exchange: the listener check, then one request and reply through CPipeIPC, which
// checks the listener again on the connection it makes.
#include "DolvExchange.h"

#include "DolvPayload.h"
#include "PipeIPC.h"
#include "VekErrorCodes.h"
#include "VekTcpTable.h"

namespace {

constexpr DWORD kReplyWaitMs = 10000;
constexpr USHORT kServiceSession = 0;

}  // namespace

long ExchangeWithService(USHORT usObjID, CCommPacket& request, std::string& replyText) {
    replyText.clear();
    if (!VekTcpTable::ListenersTrusted(PipeWire::RouterPort(kServiceSession, usObjID)))
        return static_cast<long>(VekError::kPipeSendFailed);
    CPipeIPC pipe;
    pipe.SetTrustedListenerOnly(true);
    CSmartBuffer reply;
    const long result =
        pipe.SendMessageAndWait(kServiceSession, usObjID, request.GetBytes(), request.GetSize(), reply, kReplyWaitMs);
    if (result == 0) replyText = DolvPayload::ReplyText(reply.GetBytes(), reply.GetSize());
    return result;
}
