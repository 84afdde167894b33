/*
 * Decides from the peer's uid whether it may register a service or reach the token store. Root
 * passes every check, and other uids are compared with the claimed session or with the router's
 * effective uid.
 */
#include "RouterPeers.h"
#include "PipeIPC.h"

#include <unistd.h>

namespace PipeRouter {

bool PeerMayRegisterService(uid_t peerUid, USHORT usSessionID) {
    // Only the low 16 bits are compared: uid 1000 may claim session 1000, and uid 66536 may also
    // claim session 1000.
    return peerUid == 0 || static_cast<USHORT>(peerUid & 0xFFFF) == usSessionID;
}

bool PeerMayReachStore(uid_t peerUid) { return peerUid == 0 || peerUid == geteuid(); }

bool IsStoreAddress(const RegClient& owner, const RegClient& destination) {
    return destination.ObjID == OBJID_HOST_TOKEN_STORE && destination.SessionID == owner.SessionID;
}

}  // namespace PipeRouter
