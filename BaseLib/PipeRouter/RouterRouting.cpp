// The routing threads: one per registered connection, forwarding each message it
// reads, unchanged, to every connection registered under the message's destination.
#include "PipeIPC.h"
#include "RouterPeers.h"
#include "VekLockGuard.h"

#include <sys/socket.h>

#include <memory>
#include <vector>

namespace {

// A message to the token store from another user is handled as having no recipient.
bool SenderMayReach(const RegClient& owner, bool peerKnown, uid_t peerUid, const RegClient& destination) {
    return !PipeRouter::IsStoreAddress(owner, destination) || (peerKnown && PipeRouter::PeerMayReachStore(peerUid));
}

// Sends the whole message. A recipient that fails (or takes nothing within its send
// time-out) may hold part of it, so its stream is spoilt: it is shut down, and its
// own routing thread then removes it.
int SendTo(const ClientInfo& recipient, CSmartBuffer& message) {
    if (PipeWire::SendAll(recipient.ClientSocket, message.GetBytes(), message.GetSize()))
        return static_cast<int>(message.GetSize());
    shutdown(recipient.ClientSocket, SHUT_RDWR);
    return -1;
}

}  // namespace

LPVOID CPipeIPC::RouteThread(LPVOID lpParamter) {
    std::unique_ptr<RouteParamter> param(static_cast<RouteParamter*>(lpParamter));
    CPipeIPC* self = param->pThis;
    ClientInfo own = param->cliInfo;
    uid_t peerUid;
    const bool peerKnown = self->m_connectionQuota.PeerUid(own.ClientSocket, peerUid);
    pv_logEx(" start RouteThread ");
    while (!self->m_StopServer) {
        CSmartBuffer message;
        const int ret = RecvDataFunc(own.ClientSocket, message);
        if (ret < 1) {
            pv_logEx("RouteThread::RecvDataFunc error iResult =%d", ret);
            break;
        }
        pv_logEx("RouteThread::RecvDataFunc data success iResult= %d", ret);
        RouteMessageHeader header = PipeWire::DecodeHeader(message.GetBytes());
        const bool mayReach = SenderMayReach(self->m_OwnerInfo, peerKnown, peerUid, header.Destination);
        bool keepOn = true;
        {
            CVekLockGuard lock(self->m_ClientInfoLock);
            std::vector<ClientInfo> recipients;
            if (!mayReach || !self->QueryClient(header.Destination, recipients)) {
                pv_logEx("RouteThread:: QueryClient error session=%d,obj=%d", header.Destination.SessionID,
                         header.Destination.ObjID);
                keepOn = false;
            }
            for (const ClientInfo& recipient : recipients) {
                const int sent = SendTo(recipient, message);
                pv_logEx("RouteThread::send clientInfo.ClientSocket=%d iResult=%d", recipient.ClientSocket, sent);
                if (sent < 0) {
                    keepOn = false;
                    break;
                }
            }
        }
        if (!keepOn) break;
    }
    self->DeleteClient(own);
    self->RouterThreadFinished();
    return nullptr;
}

LPVOID CPipeIPC::ServerRouteThread(LPVOID lpParamter) {
    std::unique_ptr<RouteParamter> param(static_cast<RouteParamter*>(lpParamter));
    CPipeIPC* self = param->pThis;
    ClientInfo own = param->cliInfo;
    uid_t peerUid;
    const bool peerKnown = self->m_connectionQuota.PeerUid(own.ClientSocket, peerUid);
    pv_logEx("ServerRouteThread start  ");
    while (!self->m_StopServer) {
        CSmartBuffer message;
        const int ret = RecvDataFunc(own.ClientSocket, message);
        if (ret < 1) {
            pv_logEx("ServerRouteThread::RecvDataFunc  error iResult =%d,sock=%d ", ret, own.ClientSocket);
            break;
        }
        pv_logEx("ServerRouteThread::RecvDataFunc data success iResult=%d", ret);
        RouteMessageHeader header = PipeWire::DecodeHeader(message.GetBytes());
        const bool mayReach = SenderMayReach(self->m_OwnerInfo, peerKnown, peerUid, header.Destination);
        // Undeliverable messages and failed sends are dropped; the service stays connected.
        CVekLockGuard lock(self->m_ClientInfoLock);
        pv_logEx("ServerRouteThread:: QueryClient client  session=%d,obj=%d", header.Destination.SessionID,
                 header.Destination.ObjID);
        std::vector<ClientInfo> recipients;
        if (mayReach) self->QueryClient(header.Destination, recipients);
        for (const ClientInfo& recipient : recipients) {
            pv_logEx("ServerRouteThread::send data iResult=%d", SendTo(recipient, message));
        }
    }
    self->DeleteClient(own);
    self->RouterThreadFinished();
    return nullptr;
}
