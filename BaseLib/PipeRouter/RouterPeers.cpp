#include "RouterPeers.h"
#include "PipeIPC.h"
#include "VekTcpTable.h"

#include <unistd.h>

namespace PipeRouter {

bool PeerMayRegisterService(SOCKET s, USHORT usSessionID) {
    uid_t uid;
    if (!VekTcpTable::PeerUid(s, uid)) return false;
    return uid == 0 || static_cast<USHORT>(uid & 0xFFFF) == usSessionID;
}

bool PeerMayReachStore(SOCKET s) {
    uid_t uid;
    if (!VekTcpTable::PeerUid(s, uid)) return false;
    return uid == 0 || uid == geteuid();
}

bool IsStoreAddress(const RegClient& owner, const RegClient& destination) {
    return destination.ObjID == OBJID_HOST_TOKEN_STORE && destination.SessionID == owner.SessionID;
}

}  // namespace PipeRouter
