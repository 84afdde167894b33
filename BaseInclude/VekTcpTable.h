// The kernel's TCP tables (/proc/net/tcp and tcp6) of the calling thread's network
// namespace: who owns the far end of a loopback connection, and who owns the listeners
// a connect to 127.0.0.1 would reach. Rows are parsed once, here, for every user of the
// tables. Nothing is cached; every call reads the tables afresh. Any thread may call.
#pragma once

#include "VEKType.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <vector>

namespace VekTcpTable {

// TCP states as the tables print them.
constexpr int kStateEstablished = 0x01;
constexpr int kStateListen = 0x0A;

// One end of a row. `address` holds the bytes as the kernel holds them (network
// order): 4 bytes for an AF_INET row, 16 for AF_INET6; the rest is zero.
struct TcpEndpoint {
    sa_family_t family = AF_INET;
    in6_addr address{};
    USHORT port = 0;

    // The IPv4 address (network order) of an AF_INET end or of an IPv4-mapped IPv6 end.
    bool IPv4(in_addr_t& out) const;
};

// Both ends of a row compare through IPv4 when each has one (a mapped address of a
// tcp6 row meets the plain address of a tcp row).
bool SameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b);

struct TcpRow {
    TcpEndpoint local;
    TcpEndpoint remote;
    int state = 0;
    uid_t uid = 0;
    unsigned long inode = 0;  // 0: no process holds the socket any more
};

// Parses one data line of a table (not the column heads): "sl: local rem st ... uid
// timeout inode ...". The family follows the address length (8 or 32 digits). False
// when the line does not scan.
bool ParseRow(const char* line, TcpRow& row);

// Every row of tcp, then tcp6 (absent when IPv6 is off). False when tcp cannot be read.
bool ReadRows(std::vector<TcpRow>& rows);

// The uid that owns the other end of the connected socket `s` when that end lives in
// this network namespace (a loopback connection): the row whose local end is our peer
// and whose remote end is us, held by a process (inode not 0). False when `s` is not
// connected or no such row exists (the peer is on another machine, or has closed).
bool PeerUid(int s, uid_t& uid);

// The owners of the listeners that a connect to 127.0.0.1:port may reach: listeners
// on that port bound to 127.0.0.1, to any IPv4 address, to ::ffff:127.0.0.1 or to
// any IPv6 address (a dual-stack socket). Empty when nothing listens.
bool ListenerOwners(USHORT port, std::vector<uid_t>& uids);

// True when every listener a connect to 127.0.0.1:port may reach belongs to root or
// to our effective uid (also when none listens: the connect then simply fails), so a
// secret sent there stays with us. False when the table cannot be read.
bool ListenersTrusted(USHORT port);

}  // namespace VekTcpTable
