// Rows of /proc/net/tcp and tcp6, read through /proc/thread-self so a thread that
// moved into another network namespace sees that namespace's sockets.
#include "VekTcpTable.h"

#include "PosixKit/WholeFile.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace VekTcpTable {
namespace {

const char kTcpTable[] = "/proc/thread-self/net/tcp";
const char kTcp6Table[] = "/proc/thread-self/net/tcp6";

// The kernel prints an address as 32-bit words in host order, "%08X" each.
bool ParseAddress(const char* hex, TcpEndpoint& end) {
    const size_t digits = std::strlen(hex);
    if (digits != 8 && digits != 32) return false;
    end.family = digits == 8 ? AF_INET : AF_INET6;
    end.address = in6_addr{};
    for (size_t word = 0; word < digits / 8; ++word) {
        char chunk[9] = {};
        std::memcpy(chunk, hex + 8 * word, 8);
        char* stop = nullptr;
        const uint32_t value = static_cast<uint32_t>(std::strtoul(chunk, &stop, 16));
        if (*stop != '\0') return false;
        std::memcpy(end.address.s6_addr + 4 * word, &value, sizeof value);
    }
    return true;
}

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

bool ReachedFromLoopback(const TcpEndpoint& listener) {
    in_addr_t v4 = 0;
    if (listener.IPv4(v4)) return v4 == htonl(INADDR_LOOPBACK) || v4 == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&listener.address);
}

bool AppendRows(const char* table, std::vector<TcpRow>& rows) {
    std::string text;
    if (!PosixKit::ReadWholeFile(table, text)) return false;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the column heads
    while (std::getline(lines, line)) {
        TcpRow row;
        if (ParseRow(line.c_str(), row)) rows.push_back(row);
    }
    return true;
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

bool ParseRow(const char* line, TcpRow& row) {
    char local[65] = {};
    char remote[65] = {};
    unsigned localPort = 0, remotePort = 0, state = 0, uid = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %*X:%*X %*X:%*X %*X %u %*d %lu", local,
                    &localPort, remote, &remotePort, &state, &uid, &inode) != 7)
        return false;
    if (localPort > 0xFFFF || remotePort > 0xFFFF) return false;
    if (!ParseAddress(local, row.local) || !ParseAddress(remote, row.remote)) return false;
    if (row.local.family != row.remote.family) return false;
    row.local.port = static_cast<USHORT>(localPort);
    row.remote.port = static_cast<USHORT>(remotePort);
    row.state = static_cast<int>(state);
    row.uid = static_cast<uid_t>(uid);
    row.inode = inode;
    return true;
}

bool ReadRows(std::vector<TcpRow>& rows) {
    rows.clear();
    if (!AppendRows(kTcpTable, rows)) return false;
    AppendRows(kTcp6Table, rows);  // absent when IPv6 is off
    return true;
}

bool PeerUid(int s, uid_t& uid) {
    sockaddr_storage ours{}, peer{};
    socklen_t oursLen = sizeof ours, peerLen = sizeof peer;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &oursLen) != 0 ||
        getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    TcpEndpoint us, them;
    if (!EndpointOfSocket(ours, us) || !EndpointOfSocket(peer, them)) return false;
    std::vector<TcpRow> rows;
    if (!ReadRows(rows)) return false;
    for (const TcpRow& row : rows) {
        // A row without inode is a socket its process has closed; a closed end in
        // TIME_WAIT even shows uid 0, so such rows never vouch for anybody.
        if (row.state == kStateListen || row.inode == 0) continue;
        if (SameEndpoint(row.local, them) && SameEndpoint(row.remote, us)) {
            uid = row.uid;
            return true;
        }
    }
    return false;
}

bool ListenerOwners(USHORT port, std::vector<uid_t>& uids) {
    uids.clear();
    std::vector<TcpRow> rows;
    if (!ReadRows(rows)) return false;
    for (const TcpRow& row : rows) {
        if (row.state == kStateListen && row.local.port == port && ReachedFromLoopback(row.local))
            uids.push_back(row.uid);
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

}  // namespace VekTcpTable
