// The lookups: sock_diag first, the text tables when netlink cannot be used, the same
// rules on what either answers.
#include "VekTcpTable.h"

#include "SockDiag.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace VekTcpTable {
namespace {

std::atomic<bool> textTablesOnly{false};

bool EndpointOfSocket(const sockaddr_storage& addr, TcpEndpoint& end) {
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        end.family = AF_INET;
        end.address = in6_addr{};
        std::memcpy(end.address.s6_addr, &in.sin_addr, sizeof in.sin_addr);
        end.port = ntohs(in.sin_port);
        return true;
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        end.family = AF_INET6;
        end.address = in6.sin6_addr;
        end.port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// A lookup by both ends may meet a listener on the local end (sock_diag answers with
// one when no connection matches), whose far end is nobody: it is never the socket.
bool IsTheSocket(const TcpRow& row, const TcpEndpoint& local, const TcpEndpoint& remote) {
    return row.state != kStateListen && SameEndpoint(row.local, local) && SameEndpoint(row.remote, remote);
}

bool FindInTextTables(const TcpEndpoint& local, const TcpEndpoint& remote, TcpRow& found) {
    std::vector<TcpRow> rows;
    if (!ReadRows(rows)) return false;
    for (const TcpRow& row : rows) {
        if (IsTheSocket(row, local, remote)) {
            found = row;
            return true;
        }
    }
    return false;
}

bool ListenersInTextTables(USHORT port, std::vector<TcpRow>& listeners) {
    std::vector<TcpRow> rows;
    if (!ReadRows(rows)) return false;
    listeners.clear();
    for (const TcpRow& row : rows) {
        if (row.state == kStateListen && row.local.port == port) listeners.push_back(row);
    }
    return true;
}

bool ReachedFromLoopback(const TcpEndpoint& listener) {
    in_addr_t v4 = 0;
    if (listener.IPv4(v4)) return v4 == htonl(INADDR_LOOPBACK) || v4 == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&listener.address);
}

}  // namespace

bool TcpEndpoint::IPv4(in_addr_t& out) const {
    if (family == AF_INET) {
        std::memcpy(&out, address.s6_addr, sizeof out);
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::memcpy(&out, address.s6_addr + 12, sizeof out);
        return true;
    }
    return false;
}

bool SameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b) {
    if (a.port != b.port) return false;
    in_addr_t a4 = 0, b4 = 0;
    const bool aHas4 = a.IPv4(a4);
    const bool bHas4 = b.IPv4(b4);
    if (aHas4 || bHas4) return aHas4 && bHas4 && a4 == b4;
    return IN6_ARE_ADDR_EQUAL(&a.address, &b.address);
}

bool FindSocket(const TcpEndpoint& local, const TcpEndpoint& remote, TcpRow& row) {
    if (!textTablesOnly) {
        TcpRow answer;
        switch (SockDiag::FindSocket(local, remote, answer)) {
            case SockDiag::Lookup::kFound:
                if (!IsTheSocket(answer, local, remote)) return false;
                row = answer;
                return true;
            case SockDiag::Lookup::kNone:
                return false;
            case SockDiag::Lookup::kUnusable:
                break;
        }
    }
    return FindInTextTables(local, remote, row);
}

bool PeerSocket(int s, uid_t& uid, unsigned long& inode) {
    sockaddr_storage ours{}, peer{};
    socklen_t oursLen = sizeof ours, peerLen = sizeof peer;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &oursLen) != 0 ||
        getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    TcpEndpoint us, them;
    if (!EndpointOfSocket(ours, us) || !EndpointOfSocket(peer, them)) return false;
    // A socket no process holds any more shows uid 0 in TIME_WAIT: it vouches for nobody.
    TcpRow row;
    if (!FindSocket(them, us, row) || row.inode == 0) return false;
    uid = row.uid;
    inode = row.inode;
    return true;
}

bool PeerUid(int s, uid_t& uid) {
    unsigned long inode = 0;
    return PeerSocket(s, uid, inode);
}

bool ListenerOwners(USHORT port, std::vector<uid_t>& uids) {
    uids.clear();
    std::vector<TcpRow> listeners;
    if ((textTablesOnly || !SockDiag::ListListeners(port, listeners)) && !ListenersInTextTables(port, listeners))
        return false;
    for (const TcpRow& row : listeners) {
        if (ReachedFromLoopback(row.local)) uids.push_back(row.uid);
    }
    return true;
}

bool ListenersTrusted(USHORT port) {
    std::vector<uid_t> owners;
    if (!ListenerOwners(port, owners)) return false;
    const uid_t self = geteuid();
    for (uid_t owner : owners) {
        if (owner != 0 && owner != self) return false;
    }
    return true;
}

void UseTextTablesOnly(bool on) { textTablesOnly = on; }

}  // namespace VekTcpTable
