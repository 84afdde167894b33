// Reads the default gateway from the kernel routing table and the first name server
// from the resolver configuration.
#include "NetConfigFiles.h"

#include "LineReader.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vek {
namespace net {
namespace {

constexpr DWORD32 kFailure = static_cast<DWORD32>(-1);
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

int searchGatewayLine(const char* line, MIB_IPFORWARDROW* row) {
    if (!line || !row) return -1;
    char iface[sizeof row->dwForwardIfFace] = {};
    // The table's fields are 32-bit, but scanned as the longs the format names.
    unsigned long destination = 0;
    unsigned long gateway = 0;
    unsigned flags = 0;
    if (std::sscanf(line, "%63s\t%8lX\t%8lX\t%8X", iface, &destination, &gateway, &flags) != 4) return -1;
    std::printf("net_search_gateway:%s, %lX, %lX, %X\n", iface, destination, gateway, flags);
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) return -1;
    row->dwForwardDest = static_cast<DWORD32>(destination);
    row->dwForwardNextHop = static_cast<DWORD32>(gateway);
    std::memcpy(row->dwForwardIfFace, iface, sizeof iface);
    row->dwForwardFlag = flags;
    return 0;
}

int readGatewayRoute(const char* path, MIB_IPFORWARDROW* row) {
    File table(std::fopen(path, "re"));
    if (!table) return -1;
    bool header = true;
    int found = -1;
    forEachLine(table.get(), [&](const char* line, size_t) {
        if (header) {
            header = false;
            return true;
        }
        found = searchGatewayLine(line, row);
        return found != 0;
    });
    return found;
}

DWORD32 fillGatewayTable(const char* path, PMIB_IPFORWARDTABLE table, PULONG32 size) {
    if (!size) return kFailure;
    if (!table || *size < sizeof(MIB_IPFORWARDTABLE)) {
        *size = sizeof(MIB_IPFORWARDTABLE);
        return ERROR_BUFFER_OVERFLOW;
    }
    if (readGatewayRoute(path, &table->table[0]) != 0) {
        std::memset(table, 0, sizeof(MIB_IPFORWARDTABLE));
        return kFailure;
    }
    table->dwNumEntries = 1;
    return 0;
}

DWORD32 firstNameServer(const char* path) {
    File conf(std::fopen(path, "re"));
    if (!conf) return 0;
    char server[64] = {};
    if (std::fscanf(conf.get(), "nameserver %63s\n", server) == EOF) return 0;
    // A file that does not start with a name server yields the empty text's conversion.
    return inet_addr(server);
}

}  // namespace net
}  // namespace vek
