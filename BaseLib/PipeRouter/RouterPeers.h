// Who may use the router, from the owner of the peer's end of a loopback connection
// (the kernel's TCP table, asked once at accept). Every legitimate service and store
// client runs as the host's user or as root.
#pragma once

#include "PipeWire.h"

#include <sys/types.h>

namespace PipeRouter {

// A registration under a service object id: only root or the user whose uid (low 16
// bits) is the session it claims.
bool PeerMayRegisterService(uid_t peerUid, USHORT usSessionID);
// A message to the token store at the router owner's session: only root or the
// router's own user.
bool PeerMayReachStore(uid_t peerUid);
// True for the router owner's token store address, whose senders are checked.
bool IsStoreAddress(const RegClient& owner, const RegClient& destination);

}  // namespace PipeRouter
