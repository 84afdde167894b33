// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) for TCP: one socket found by both
// of its ends, or the listeners on one port. Each thread asks through a netlink socket
// of its own, opened at its first call and kept, so the network namespace asked is the
// one the thread was in then; every receive is bounded by a time-out. Any thread may
// call. VekTcpTable decides what the answers are worth.
#pragma once

#include "VekTcpTable.h"

#include <vector>

namespace SockDiag {

enum class Lookup {
    kFound,     // the kernel answered with a socket (which may not be the one asked for)
    kNone,      // the kernel holds no socket with these ends
    kUnusable,  // netlink could not be asked or gave no clear answer: read the text tables
};

// The kernel's row of the socket whose own end is `local` and whose far end is `remote`.
// When no connection has these ends the kernel answers with a listener on `local`
// instead, if one exists; the caller checks the ends of what is found.
Lookup FindSocket(const VekTcpTable::TcpEndpoint& local, const VekTcpTable::TcpEndpoint& remote,
                  VekTcpTable::TcpRow& row);

// Every IPv4 and IPv6 listener on `port` (local end, uid, inode). False when netlink
// cannot be used.
bool ListListeners(USHORT port, std::vector<VekTcpTable::TcpRow>& rows);

}  // namespace SockDiag
