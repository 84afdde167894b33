// The kernel's TCP sockets of the calling thread's network namespace: who owns the far
// end of a loopback connection, and who owns the listeners a connect to 127.0.0.1 would
// reach. The kernel is asked through sock_diag for just the sockets in question, so a
// lookup costs the same however many sockets the machine holds; the text tables
// (/proc/net/tcp and tcp6, parsed here once for every user) serve only when netlink
// cannot be used. Nothing is cached; every call asks afresh. Any thread may call.
#pragma once

#include "VEKType.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <vector>

namespace VekTcpTable {

// TCP states as the kernel numbers them (the same in the tables and in sock_diag).
constexpr int kStateEstablished = 0x01;
constexpr int kStateSynReceived = 0x03;
constexpr int kStateTimeWait = 0x06;
constexpr int kStateListen = 0x0A;

// One end of a socket. `address` holds the bytes as the kernel holds them (network
// order): 4 bytes for an AF_INET end, 16 for AF_INET6; the rest is zero.
struct TcpEndpoint {
    sa_family_t family = AF_INET;
    in6_addr address{};
    USHORT port = 0;

    // The IPv4 address (network order) of an AF_INET end or of an IPv4-mapped IPv6 end.
    bool IPv4(in_addr_t& out) const;
};

// Both ends compare through IPv4 when each has one (the mapped address of an IPv6
// socket meets the plain address of an IPv4 one).
bool SameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b);

// One socket as the kernel reports it.
struct TcpRow {
    TcpEndpoint local;
    TcpEndpoint remote;
    int state = 0;
    uid_t uid = 0;
    unsigned long inode = 0;  // 0: no process holds the socket (closed, TIME_WAIT, not yet accepted)
};

// Parses one data line of a text table (not the column heads): "sl: local rem st ...
// uid timeout inode ...". The family follows the address length (8 or 32 digits).
// False when the line does not scan.
bool ParseRow(const char* line, TcpRow& row);

// Every row of the text tables, tcp then tcp6 (absent when IPv6 is off). False when tcp
// cannot be read. Its cost grows with every TCP socket of the machine.
bool ReadRows(std::vector<TcpRow>& rows);

// The kernel's row of the one socket whose own end is `local` and whose far end is
// `remote` (ends compare as SameEndpoint does), whatever its state: a closed end in
// TIME_WAIT is found too, with uid 0 and inode 0, and so is a connection a listener
// has not accepted yet (inode 0; its uid is the listener's, or 0 on older kernels).
// Listeners are never returned. False when no such socket exists, or when neither
// sock_diag nor the text tables can be read: either way nothing is known of it.
// sock_diag is asked first; the tables are read only when netlink cannot be used (no
// netlink socket, no TCP diagnostics in the kernel, no answer within a second).
bool FindSocket(const TcpEndpoint& local, const TcpEndpoint& remote, TcpRow& row);

// The uid and inode of the process-held socket at the other end of the connected
// socket `s` when that end lives in this network namespace (a loopback connection):
// the socket whose own end is our peer and whose far end is us (FindSocket), with an
// inode. A socket without inode (closed, TIME_WAIT, not accepted) never vouches for
// anybody. False when `s` is not a connected TCP socket or no such socket exists (the
// peer is on another machine, or has closed).
bool PeerSocket(int s, uid_t& uid, unsigned long& inode);

// PeerSocket's uid alone. When it is false because the process has no descriptor left
// for the lookup itself, errno is EMFILE (ENFILE: none left on the machine).
bool PeerUid(int s, uid_t& uid);

// The owners of the listeners that a connect to 127.0.0.1:port may reach: listeners
// on that port bound to 127.0.0.1, to any IPv4 address, to ::ffff:127.0.0.1 or to
// any IPv6 address (a dual-stack socket). Empty when nothing listens; false when
// neither sock_diag nor the text tables can be read.
bool ListenerOwners(USHORT port, std::vector<uid_t>& uids);

// True when every listener a connect to 127.0.0.1:port may reach belongs to root or
// to our effective uid (also when none listens: the connect then simply fails), so a
// secret sent there stays with us. False when nothing can be read.
bool ListenersTrusted(USHORT port);

// True when the connected socket `s` reached a listener of root or of our effective uid
// on this machine, so what is sent on it stays with us; asked after the connect, before
// anything is sent (a listener check before the connect does not hold for the
// connection actually made). The far end of `s` is that listener's child. Accepted, it
// is held by the accepting process and shows its uid. Still in the listener's queue, no
// process holds it (inode 0) and its uid says nothing sure (0 on older kernels), so
// every listener a connect to its address may reach must be ours: they are read after
// the connect and before the far end, and a queued child always sits in a listener
// that still exists (closing a listener resets its queue), while one that a foreign
// listener accepted before closing shows the foreign uid. False when the far end has
// gone or is closing, is on another machine, or nothing can be read.
bool ConnectedToTrusted(int s);

// For tests: while `on`, every lookup above reads the text tables, as it does when
// netlink cannot be used. Process-wide; off at start.
void UseTextTablesOnly(bool on);

}  // namespace VekTcpTable
