/*
 * Feeds single routing-table lines to net_search_gateway and compares GetAdaptersInfo's adapter
 * list with what getifaddrs reports on the same host. The line cases check the return value, the
 * trace printed to standard output, and exactly which row fields change; a rejected line must
 * leave the row byte-for-byte as filledRow made it. systemInterfaces takes one snapshot of IPv4
 * labels and hardware addresses, and the adapter test derives its expected count, names,
 * addresses, indices and hardware bytes from that snapshot, capping the count at six.
 */
#include "RouteTableLines.h"
#include "VEKInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstring>
#include <map>
#include <string>

using namespace compattest;

namespace {

// dest, nextHop, flags and iface are checked only when expected is 0; failing cases leave them at
// their defaults.
struct RouteLineCase {
    const char* label;
    std::string line;
    int expected;
    std::string trace;  // what goes to standard output
    DWORD32 dest = 0, nextHop = 0, flags = 0;
    std::string iface = "";
};

void PrintTo(const RouteLineCase& c, std::ostream* out) { *out << c.label; }

class RouteLine : public testing::TestWithParam<RouteLineCase> {};

TEST_P(RouteLine, IsParsed) {
    const RouteLineCase& c = GetParam();
    MIB_IPFORWARDROW row = filledRow();
    // The parser takes a writable char buffer, so each run gets its own copy of the case's line.
    std::string line = c.line;
    testing::internal::CaptureStdout();
    const int result = net_search_gateway(line.data(), &row);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(trace, c.trace);
    // filledRow is called again to get a reference row, which relies on it producing identical
    // rows on every call.
    const MIB_IPFORWARDROW untouched = filledRow();
    if (c.expected == 0) {
        EXPECT_EQ(row.dwForwardDest, c.dest);
        EXPECT_EQ(row.dwForwardNextHop, c.nextHop);
        EXPECT_EQ(row.dwForwardFlag, c.flags);
        EXPECT_STREQ(row.dwForwardIfFace, c.iface.c_str());
        // Only those four fields are written.
        EXPECT_EQ(row.dwForwardMask, untouched.dwForwardMask);
        EXPECT_EQ(row.dwForwardIfIndex, untouched.dwForwardIfIndex);
        EXPECT_EQ(row.dwForwardMetric, untouched.dwForwardMetric);
        EXPECT_EQ(row.dwForwardRef, untouched.dwForwardRef);
    } else {
        // A rejected line must not change a single byte of the row.
        EXPECT_EQ(std::memcmp(&row, &untouched, sizeof row), 0);
    }
}

// Long enough that the line is refused before any trace is printed.
const std::string kLongIface(100, 'i');

// Trace values are printed in hex without leading zeros, so 0001A8C0 shows as 1A8C0; the two
// rejected route lines still print their trace, so the gateway and flag checks come after parsing.
INSTANTIATE_TEST_SUITE_P(
    net_search_gateway, RouteLine,
    testing::Values(
        RouteLineCase{"DefaultRoute", routeLine("eth0", "00000000", "0101A8C0", "0003"), 0,
                      "net_search_gateway:eth0, 0, 101A8C0, 3\n", 0, 0x0101A8C0u, 3, "eth0"},
        RouteLineCase{"HostRouteThroughGateway", routeLine("wlan0", "0A00000A", "FE01A8C0", "0007"), 0,
                      "net_search_gateway:wlan0, A00000A, FE01A8C0, 7\n", 0x0A00000Au, 0xFE01A8C0u, 7, "wlan0"},
        RouteLineCase{"LinkRouteWithoutGateway", routeLine("eth0", "0001A8C0", "00000000", "0001"), -1,
                      "net_search_gateway:eth0, 1A8C0, 0, 1\n"},
        RouteLineCase{"GatewayRouteThatIsDown", routeLine("eth0", "00000000", "0101A8C0", "0002"), -1,
                      "net_search_gateway:eth0, 0, 101A8C0, 2\n"},
        RouteLineCase{"HeaderLine", kRouteHeader, -1, ""}, RouteLineCase{"EmptyLine", "\n", -1, ""},
        RouteLineCase{"OverlongInterfaceName", routeLine(kLongIface, "00000000", "0101A8C0", "0003"), -1, ""}),
    [](const testing::TestParamInfo<RouteLineCase>& info) { return std::string(info.param.label); });

TEST(RouteLineArguments, NullsAreRefused) {
    MIB_IPFORWARDROW row = filledRow();
    std::string line = routeLine("eth0", "00000000", "0101A8C0", "0003");
    EXPECT_EQ(net_search_gateway(nullptr, &row), -1);
    EXPECT_EQ(net_search_gateway(line.data(), nullptr), -1);
    EXPECT_EQ(net_get_gatewayinfo(nullptr), -1);
}

// What getifaddrs reports for one IPv4 address label.
struct InterfaceFacts {
    std::string address, netmask;
};

// The caller passes an AF_INET entry's address or netmask; if inet_ntop fails, the zero-filled
// buffer gives an empty string.
std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

struct SystemInterfaces {
    // A label seen twice keeps its last address, while ipv4Count counts both entries.
    std::map<std::string, InterfaceFacts> ipv4;   // by label
    std::map<std::string, std::string> hardware;  // by interface name: first six bytes
    size_t ipv4Count = 0;
};

SystemInterfaces systemInterfaces() {
    SystemInterfaces found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            // A missing netmask is stored as an empty string.
            found.ipv4[it->ifa_name] = {dotted(it->ifa_addr), it->ifa_netmask ? dotted(it->ifa_netmask) : ""};
            ++found.ipv4Count;
        } else if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            // Hardware addresses shorter than six bytes are zero-padded and longer ones are cut to
            // six, matching the six bytes the adapter records carry.
            std::string bytes(6, '\0');
            std::memcpy(bytes.data(), link->sll_addr, std::min<size_t>(link->sll_halen, 6));
            found.hardware[it->ifa_name] = bytes;
        }
    }
    freeifaddrs(list);
    return found;
}

TEST(Adapters, MatchTheSystemsInterfaces) {
    const SystemInterfaces system = systemInterfaces();
    // The query lists at most six adapters, so a host with eight IPv4 entries still expects 6.
    const size_t expectedCount = std::min<size_t>(system.ipv4Count, 6);

    ULONG32 size = 0;
    // With a NULL buffer the call returns 111 when there is anything to list and 0 otherwise, and
    // it reports the bytes needed in both cases.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), expectedCount ? 111u : 0u);
    EXPECT_EQ(size, expectedCount * sizeof(IP_ADAPTER_INFO));
    if (expectedCount == 0) GTEST_SKIP() << "no IPv4 interface";

    // One byte short is still refused, and the needed size is reported again.
    ULONG32 oneShort = size - 1;
    // One record more than needed lets the test check that nothing past the listed records is
    // written.
    std::vector<IP_ADAPTER_INFO> adapters(expectedCount + 1);
    EXPECT_EQ(GetAdaptersInfo(adapters.data(), &oneShort), 111u);
    EXPECT_EQ(oneShort, size);

    std::memset(adapters.data(), 0xAB, adapters.size() * sizeof(IP_ADAPTER_INFO));
    ASSERT_EQ(GetAdaptersInfo(adapters.data(), &size), 0u);
    for (size_t i = 0; i < expectedCount; ++i) {
        const IP_ADAPTER_INFO& a = adapters[i];
        SCOPED_TRACE(a.AdapterName);
        // Records are chained through Next in array order, and the last one ends with NULL.
        EXPECT_EQ(a.Next, i + 1 < expectedCount ? &adapters[i + 1] : nullptr);
        const auto facts = system.ipv4.find(a.AdapterName);
        ASSERT_NE(facts, system.ipv4.end());
        EXPECT_STREQ(a.IpAddressList.IpAddress.String, facts->second.address.c_str());
        EXPECT_STREQ(a.IpAddressList.IpMask.String, facts->second.netmask.c_str());
        // A label such as eth0:1 names an alias; its index and hardware address belong to the
        // device part before the colon.
        const std::string device = std::string(a.AdapterName).substr(0, std::string(a.AdapterName).find(':'));
        EXPECT_EQ(a.Index, if_nametoindex(device.c_str()));
        EXPECT_EQ(a.AddressLength, 6u);
        const auto hardware = system.hardware.find(device);
        // Interfaces with no AF_PACKET entry get no hardware check.
        if (hardware != system.hardware.end()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Address), 6), hardware->second);
        }
        // Everything the query does not fill is cleared.
        EXPECT_EQ(a.Type, 0u);
        EXPECT_EQ(a.CurrentIpAddress.IpAddress.String[0], '\0');
        EXPECT_EQ(a.GatewayList.IpAddress.String[0], '\0');
        EXPECT_EQ(a.IpAddressList.Next, nullptr);
    }
    // The record past the listed ones is not touched.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&adapters[expectedCount])[0], 0xAB);
}

TEST(Adapters, NullSizeIsAFailure) { EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), kAllOnes); }

}  // namespace
