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

// A listener bound to `at`'s address or to a wildcard one takes connects to `at`.
bool ReachedAt(const TcpEndpoint& listener, const TcpEndpoint& at) {
    in_addr_t v4 = 0;
    if (listener.IPv4(v4) && v4 == htonl(INADDR_ANY)) return true;
    if (listener.family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&listener.address)) return true;  // dual-stack
    TcpEndpoint same = listener;
    same.port = at.port;
    return SameEndpoint(same, at);
}

// The owners of the listeners that a connect to `at` may reach.
bool OwnersOfListenersAt(const TcpEndpoint& at, std::vector<uid_t>& uids) {
    uids.clear();
    std::vector<TcpRow> listeners;
    if ((textTablesOnly || !SockDiag::ListListeners(at.port, listeners)) && !ListenersInTextTables(at.port, listeners))
        return false;
    for (const TcpRow& row : listeners) {
        if (ReachedAt(row.local, at)) uids.push_back(row.uid);
    }
    return true;
}

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool AllTrusted(const std::vector<uid_t>& owners) {
    for (uid_t owner : owners) {
        if (!TrustedOwner(owner)) return false;
    }
    return true;
}

// Our own end and the far end of the connected socket `s`.
bool EndsOf(int s, TcpEndpoint& us, TcpEndpoint& them) {
    sockaddr_storage ours{}, peer{};
    socklen_t oursLen = sizeof ours, peerLen = sizeof peer;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &oursLen) != 0 ||
        getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    return EndpointOfSocket(ours, us) && EndpointOfSocket(peer, them);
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
    TcpEndpoint us, them;
    if (!EndsOf(s, us, them)) return false;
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
    TcpEndpoint loopback;
    const in_addr_t address = htonl(INADDR_LOOPBACK);
    std::memcpy(loopback.address.s6_addr, &address, sizeof address);
    loopback.port = port;
    return OwnersOfListenersAt(loopback, uids);
}

bool ListenersTrusted(USHORT port) {
    std::vector<uid_t> owners;
    return ListenerOwners(port, owners) && AllTrusted(owners);
}

bool ConnectedToTrusted(int s) {
    TcpEndpoint us, them;
    std::vector<uid_t> owners;
    if (!EndsOf(s, us, them) || !OwnersOfListenersAt(them, owners) || !AllTrusted(owners)) return false;
    TcpRow farEnd;
    if (!FindSocket(them, us, farEnd)) return false;
    // A child that has not finished its handshake on the far side is still a request
    // of the listener, shown as SYN_RECV.
    if (farEnd.state != kStateEstablished && farEnd.state != kStateSynReceived) return false;
    return farEnd.inode == 0 || TrustedOwner(farEnd.uid);
}

void UseTextTablesOnly(bool on) { textTablesOnly = on; }

}  // namespace VekTcpTable
