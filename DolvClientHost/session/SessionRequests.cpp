// The token service request over plain TCP, and the token store and attribute service
// requests through the one exchange of DolvCommon.
#include "SessionRequests.h"

#include "DispatchLog.h"
#include "DolvExchange.h"
#include "DolvPayload.h"
#include "PipeIPC.h"
#include "VekErrorCodes.h"
#include "VekSocket.h"
#include "VekTcpTable.h"
#include "WriteLog.h"

#include <cstring>

namespace {

const char kTokenServiceHost[] = "127.0.0.1";
constexpr USHORT kTokenServicePort = 9801;
const char kTokenServiceRequest[] = "0|8004";
constexpr int kTokenServiceReplyMax = 1024;
const char kNoToken[] = "NOTOKEN";

// In place of the token or value: only its length is ever written.
void LogReceived(const std::string& secret) {
    const std::string shown = "<" + std::to_string(secret.size()) + " bytes>";
    pv_log(0, L"TOKEN: %s", shown.c_str());
}

// Asks the token service over `socket`, which the caller keeps open until the store has
// answered. "" when it has no token, is not ours, or fails anywhere.
std::string AskTokenService(CVEKSocketPlant& socket) {
    if (!VekTcpTable::ListenersTrusted(kTokenServicePort)) return std::string();
    if (socket.ConnectServer(kTokenServiceHost, kTokenServicePort) != 0) return std::string();
    // Another user may have taken the port since the check: the connection made decides.
    if (!VekTcpTable::ConnectedToTrusted(socket.m_hSocket)) {
        socket.Disconnect();
        return std::string();
    }
    char request[sizeof kTokenServiceRequest];
    std::memcpy(request, kTokenServiceRequest, sizeof request);
    int length = static_cast<int>(std::strlen(request));
    if (socket.Send(request, length, 0) != 0) return std::string();
    char reply[kTokenServiceReplyMax] = {};
    int received = sizeof reply;
    if (socket.Recv(reply, received, 0) != 0 || received <= 0) return std::string();
    std::string token(reply, strnlen(reply, static_cast<size_t>(received)));
    return token == kNoToken ? std::string() : token;
}

// One request to a session-0 service; a request that cannot be built is not sent.
long Exchange(USHORT usObjID, bool built, CCommPacket& request, std::string& replyText) {
    if (!built) return static_cast<long>(VekError::kPipeSendFailed);
    return ExchangeWithService(usObjID, request, replyText);
}

}  // namespace

std::string RequestSessionToken(const std::string& gatewayAddress) {
    CVEKSocketPlant socket;
    std::string token = AskTokenService(socket);
    if (!token.empty()) return token;

    CCommPacket request;
    const bool built = DolvPayload::WriteGetSessionToken(request, gatewayAddress);
    const long result = Exchange(OBJID_HOST_TOKEN_STORE, built, request, token);
    if (result == 0)
        LogReceived(token);
    else
        DISPATCHER_ERROR(VekNamedLog::Wformat(L"向插件发送PROTOCOL_DOLV_GET_SESSION_TOKEN失败。retcode: <%d>",
                                              static_cast<int>(result)));
    return token;
}

void StoreSessionToken(const std::string& gatewayAddress, const std::string& token) {
    CCommPacket request;
    const bool built = DolvPayload::WriteSetSessionToken(request, gatewayAddress, token);
    std::string ignored;
    const long result = Exchange(OBJID_HOST_TOKEN_STORE, built, request, ignored);
    if (result != 0)
        DISPATCHER_ERROR(VekNamedLog::Wformat(L"向插件发送PROTOCOL_DOLV_SET_SESSION_TOKEN失败。retcode: <%d>",
                                              static_cast<int>(result)));
}

std::string RequestAttribute(const std::string& gatewayAddress, const std::string& appFlag,
                             const std::string& attributeName) {
    CCommPacket request;
    const bool built = DolvPayload::WriteGetAttribute(request, gatewayAddress, appFlag, attributeName);
    std::string value;
    const long result = Exchange(OBJID_ATTRIBUTE_SERVICE, built, request, value);
    if (result == 0)
        LogReceived(value);
    else
        DISPATCHER_ERROR(VekNamedLog::Wformat(L"向插件发送PROTOCOL_DOLV_GET_ATTRIBUTE失败。retcode: <%d>",
                                              static_cast<int>(result)));
    return value;
}
