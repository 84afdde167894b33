#include "NetConfigFiles.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstring>
#include <map>
#include <string>

using namespace vektest;
namespace net = vek::net;

namespace {

constexpr DWORD32 kAllOnes = 0xFFFFFFFFu;

const std::string kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string routeLine(const std::string& iface, const char* dest, const char* gateway, const char* flags) {
    return iface + "\t" + dest + "\t" + gateway + "\t" + flags + "\t0\t0\t100\t00000000\t0\t0\t0\n";
}

MIB_IPFORWARDROW filledRow() {
    MIB_IPFORWARDROW row;
    std::memset(&row, 0xAB, sizeof row);
    return row;
}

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
    std::string line = c.line;
    testing::internal::CaptureStdout();
    const int result = net_search_gateway(line.data(), &row);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(trace, c.trace);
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
        EXPECT_EQ(std::memcmp(&row, &untouched, sizeof row), 0);
    }
}

const std::string kLongIface(100, 'i');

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
        RouteLineCase{"HeaderLine", kRouteHeader, -1, ""},
        RouteLineCase{"EmptyLine", "\n", -1, ""},
        RouteLineCase{"OverlongInterfaceName", routeLine(kLongIface, "00000000", "0101A8C0", "0003"), -1, ""}),
    [](const testing::TestParamInfo<RouteLineCase>& info) { return std::string(info.param.label); });

TEST(RouteLineArguments, NullsAreRefused) {
    MIB_IPFORWARDROW row = filledRow();
    std::string line = routeLine("eth0", "00000000", "0101A8C0", "0003");
    EXPECT_EQ(net_search_gateway(nullptr, &row), -1);
    EXPECT_EQ(net_search_gateway(line.data(), nullptr), -1);
    EXPECT_EQ(net_get_gatewayinfo(nullptr), -1);
}

class RouteTableFile : public testing::Test {
protected:
    std::string write(const std::string& content) {
        const std::string path = dir_.file("route");
        writeFile(path, content);
        return path;
    }
    TempDir dir_;
};

TEST_F(RouteTableFile, FirstGatewayRouteAfterTheHeaderWins) {
    const std::string path = write(
        // The first line is always the header, whatever it holds.
        routeLine("hdr0", "00000000", "09090909", "0003") + routeLine("eth0", "0001A8C0", "00000000", "0001") +
        routeLine("eth1", "00000000", "0102A8C0", "0003") + routeLine("eth2", "00000000", "0103A8C0", "0003"));
    MIB_IPFORWARDROW row = filledRow();
    testing::internal::CaptureStdout();
    EXPECT_EQ(net::readGatewayRoute(path.c_str(), &row), 0);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(trace, "net_search_gateway:eth0, 1A8C0, 0, 1\nnet_search_gateway:eth1, 0, 102A8C0, 3\n");
    EXPECT_STREQ(row.dwForwardIfFace, "eth1");
    EXPECT_EQ(row.dwForwardNextHop, 0x0102A8C0u);
}

TEST_F(RouteTableFile, NoGatewayOrNoFile) {
    MIB_IPFORWARDROW row = filledRow();
    testing::internal::CaptureStdout();
    EXPECT_EQ(net::readGatewayRoute(write(kRouteHeader + routeLine("eth0", "0001A8C0", "00000000", "0001")).c_str(),
                                    &row),
              -1);
    EXPECT_EQ(net::readGatewayRoute(write(routeLine("eth0", "00000000", "0101A8C0", "0003")).c_str(), &row), -1);
    EXPECT_EQ(net::readGatewayRoute(write("").c_str(), &row), -1);
    EXPECT_EQ(net::readGatewayRoute(dir_.file("missing").c_str(), &row), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(RouteTableFile, GatewayTableQuery) {
    const std::string withGateway = write(kRouteHeader + routeLine("eth0", "00000000", "0101A8C0", "0003"));
    MIB_IPFORWARDTABLE table;
    ULONG32 size = 0;

    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), nullptr, &size), 111u);
    EXPECT_EQ(size, 96u);
    size = 95;
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, &size), 111u);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, nullptr), kAllOnes);

    std::memset(&table, 0xAB, sizeof table);
    testing::internal::CaptureStdout();
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, &size), 0u);
    EXPECT_EQ(table.dwNumEntries, 1u);
    EXPECT_EQ(table.table[0].dwForwardNextHop, 0x0101A8C0u);
    EXPECT_STREQ(table.table[0].dwForwardIfFace, "eth0");

    const std::string noGateway = write(kRouteHeader);
    std::memset(&table, 0xAB, sizeof table);
    EXPECT_EQ(net::fillGatewayTable(noGateway.c_str(), &table, &size), kAllOnes);
    testing::internal::GetCapturedStdout();
    const MIB_IPFORWARDTABLE zero = {};
    EXPECT_EQ(std::memcmp(&table, &zero, sizeof table), 0);
}

// The exported queries read the system's own routing table.
TEST(SystemRouteTable, ExportedQueriesMatchTheReader) {
    ULONG32 size = 0;
    EXPECT_EQ(GetGateWayInfo(nullptr, &size), 111u);
    EXPECT_EQ(size, 96u);

    MIB_IPFORWARDROW viaExport = filledRow();
    MIB_IPFORWARDROW viaReader = filledRow();
    testing::internal::CaptureStdout();
    const int exported = net_get_gatewayinfo(&viaExport);
    const int read = net::readGatewayRoute("/proc/net/route", &viaReader);
    MIB_IPFORWARDTABLE table;
    table.table[0] = filledRow();
    const DWORD32 tableResult = GetGateWayInfo(&table, &size);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exported, read);
    EXPECT_EQ(std::memcmp(&viaExport, &viaReader, sizeof viaExport), 0);
    EXPECT_EQ(tableResult, read == 0 ? 0u : kAllOnes);
    if (read == 0) {
        EXPECT_EQ(table.dwNumEntries, 1u);
        EXPECT_EQ(std::memcmp(&table.table[0], &viaReader, sizeof viaReader), 0);
    }
}

struct ResolverCase {
    const char* label;
    std::string content;  // empty label "missing" means no file
    DWORD32 expected;
};

void PrintTo(const ResolverCase& c, std::ostream* out) { *out << c.label; }

class ResolverFile : public testing::TestWithParam<ResolverCase> {};

TEST_P(ResolverFile, FirstNameServer) {
    const ResolverCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("resolv.conf");
    if (std::string(c.label) != "Missing") writeFile(path, c.content);
    EXPECT_EQ(net::firstNameServer(path.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    net_search_dns, ResolverFile,
    testing::Values(
        ResolverCase{"Single", "nameserver 192.168.1.1\n", inet_addr("192.168.1.1")},
        ResolverCase{"FirstOfTwo", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", inet_addr("10.0.0.1")},
        ResolverCase{"NoFinalNewline", "nameserver 8.8.4.4", inet_addr("8.8.4.4")},
        // Only a file that starts with a name server line is understood.
        ResolverCase{"CommentFirst", "# generated\nnameserver 1.2.3.4\n", kAllOnes},
        ResolverCase{"OtherKeywordFirst", "search example.org\nnameserver 1.2.3.4\n", kAllOnes},
        ResolverCase{"Empty", "", 0u},
        ResolverCase{"Missing", "", 0u},
        ResolverCase{"OverlongWord", "nameserver 1.2.3.4" + std::string(200, 'x') + "\n", kAllOnes},
        ResolverCase{"OverlongAddressWord", "nameserver " + std::string(200, '1') + "\n", kAllOnes}),
    [](const testing::TestParamInfo<ResolverCase>& info) { return std::string(info.param.label); });

TEST(SystemResolver, ExportedQueryMatchesTheReader) {
    EXPECT_EQ(net_search_dns(), net::firstNameServer("/etc/resolv.conf"));
}

// What getifaddrs reports for one IPv4 address label.
struct InterfaceFacts {
    std::string address, netmask;
};

std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

struct SystemInterfaces {
    std::map<std::string, InterfaceFacts> ipv4;      // by label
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
            found.ipv4[it->ifa_name] = {dotted(it->ifa_addr), it->ifa_netmask ? dotted(it->ifa_netmask) : ""};
            ++found.ipv4Count;
        } else if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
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
    const size_t expectedCount = std::min<size_t>(system.ipv4Count, 6);

    ULONG32 size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), expectedCount ? 111u : 0u);
    EXPECT_EQ(size, expectedCount * sizeof(IP_ADAPTER_INFO));
    if (expectedCount == 0) GTEST_SKIP() << "no IPv4 interface";

    ULONG32 oneShort = size - 1;
    std::vector<IP_ADAPTER_INFO> adapters(expectedCount + 1);
    EXPECT_EQ(GetAdaptersInfo(adapters.data(), &oneShort), 111u);
    EXPECT_EQ(oneShort, size);

    std::memset(adapters.data(), 0xAB, adapters.size() * sizeof(IP_ADAPTER_INFO));
    ASSERT_EQ(GetAdaptersInfo(adapters.data(), &size), 0u);
    for (size_t i = 0; i < expectedCount; ++i) {
        const IP_ADAPTER_INFO& a = adapters[i];
        SCOPED_TRACE(a.AdapterName);
        EXPECT_EQ(a.Next, i + 1 < expectedCount ? &adapters[i + 1] : nullptr);
        const auto facts = system.ipv4.find(a.AdapterName);
        ASSERT_NE(facts, system.ipv4.end());
        EXPECT_STREQ(a.IpAddressList.IpAddress.String, facts->second.address.c_str());
        EXPECT_STREQ(a.IpAddressList.IpMask.String, facts->second.netmask.c_str());
        const std::string device = std::string(a.AdapterName).substr(0, std::string(a.AdapterName).find(':'));
        EXPECT_EQ(a.Index, if_nametoindex(device.c_str()));
        EXPECT_EQ(a.AddressLength, 6u);
        const auto hardware = system.hardware.find(device);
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
