// The exported gateway and name-server queries over the system's own files.
#include "NetConfigFiles.h"

using namespace vek::net;

// 0 when the resolver file cannot be opened or has no readable line.
DWORD32 net_search_dns(void) { return firstNameServer(kResolverConfPath); }

// The line is passed through as given; a null line or row gives -1.
int net_search_gateway(char* buf, void* info) { return searchGatewayLine(buf, static_cast<MIB_IPFORWARDROW*>(info)); }

int net_get_gatewayinfo(void* info) {
    if (!info) return -1;
    return readGatewayRoute(kRouteTablePath, static_cast<MIB_IPFORWARDROW*>(info));
}

DWORD32 GetGateWayInfo(PMIB_IPFORWARDTABLE pIpForwardTable, PULONG32 pdwSize) {
    return fillGatewayTable(kRouteTablePath, pIpForwardTable, pdwSize);
}
