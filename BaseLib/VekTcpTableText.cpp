// The text tables /proc/net/tcp and tcp6, read through /proc/thread-self so a thread
// that moved into another network namespace sees that namespace's sockets. Printing
// them walks every socket of the machine, so lookups read them only when netlink
// cannot be used; the owner lookup's table parses its rows here too.
#include "VekTcpTable.h"

#include "PosixKit/WholeFile.h"

#include <cstdio>
#include <cstdlib>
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

}  // namespace VekTcpTable
