// Readers of the kernel routing table and the resolver configuration. They take the
// file's path so the exported network functions can name the system files and tests
// can feed their own; nothing here is exported from the library.
#pragma once

#include "VekProcess.h"

namespace vek {
namespace net {

constexpr const char* kRouteTablePath = "/proc/net/route";
constexpr const char* kResolverConfPath = "/etc/resolv.conf";

// One routing-table line: traces it on stdout and, for an up route through a gateway,
// fills `row`; 0 then, -1 otherwise.
int searchGatewayLine(const char* line, MIB_IPFORWARDROW* row);
// The first gateway route of the table at `path` (its header line skipped): 0 or -1.
int readGatewayRoute(const char* path, MIB_IPFORWARDROW* row);
// GetGateWayInfo over the table at `path`.
DWORD32 fillGatewayTable(const char* path, PMIB_IPFORWARDTABLE table, PULONG32 size);
// The first name server of the resolver file at `path`, in network byte order.
DWORD32 firstNameServer(const char* path);

}  // namespace net
}  // namespace vek
