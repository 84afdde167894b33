// Lines of the kernel routing table, shared by the exported-query tests and the
// reader tests of the compatibility layer.
#pragma once

#include "VekProcess.h"

#include <cstring>
#include <string>

namespace compattest {

inline constexpr DWORD32 kAllOnes = 0xFFFFFFFFu;

inline const std::string kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

inline std::string routeLine(const std::string& iface, const char* dest, const char* gateway, const char* flags) {
    return iface + "\t" + dest + "\t" + gateway + "\t" + flags + "\t0\t0\t100\t00000000\t0\t0\t0\n";
}

inline MIB_IPFORWARDROW filledRow() {
    MIB_IPFORWARDROW row;
    std::memset(&row, 0xAB, sizeof row);
    return row;
}

}  // namespace compattest
