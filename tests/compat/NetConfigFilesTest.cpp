// The configuration-file readers behind the exported network queries, fed fixture
// files. They are internal to the library, so this program links its core.
#include "NetConfigFiles.h"
#include "RouteTableLines.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace compattest;
using namespace vektest;
namespace net = vek::net;

namespace {

// Each write rewrites the same file name in the fixture's directory, so a test can change the
// route file between calls and always pass its latest content.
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
    // The trace shows that the header is skipped and that reading stops at the first usable
    // gateway line: eth0 is parsed and rejected, eth1 is taken, and eth2 is never reached.
    const std::string path = write(
        // The first line is always the header, whatever it holds.
        routeLine("hdr0", "00000000", "09090909", "0003") + routeLine("eth0", "0001A8C0", "00000000", "0001") +
        routeLine("eth1", "00000000", "0102A8C0", "0003") + routeLine("eth2", "00000000", "0103A8C0", "0003"));
    MIB_IPFORWARDROW row = filledRow();
    // The reader prints one trace line per parsed route line; capturing stdout lets the test check
    // that output and keeps it out of the test log.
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
    // Four ways to find nothing, each giving -1: only a link route, a gateway line sitting in the
    // header position, an empty file, and no file at all.
    EXPECT_EQ(
        net::readGatewayRoute(write(kRouteHeader + routeLine("eth0", "0001A8C0", "00000000", "0001")).c_str(), &row),
        -1);
    EXPECT_EQ(net::readGatewayRoute(write(routeLine("eth0", "00000000", "0101A8C0", "0003")).c_str(), &row), -1);
    EXPECT_EQ(net::readGatewayRoute(write("").c_str(), &row), -1);
    EXPECT_EQ(net::readGatewayRoute(dir_.file("missing").c_str(), &row), -1);
    // The captured output is thrown away; only the results matter here.
    testing::internal::GetCapturedStdout();
}

TEST_F(RouteTableFile, GatewayTableQuery) {
    const std::string withGateway = write(kRouteHeader + routeLine("eth0", "00000000", "0101A8C0", "0003"));
    MIB_IPFORWARDTABLE table;
    ULONG32 size = 0;

    // With no buffer, or a size below 96, the call returns 111 and writes the needed 96 to size; a
    // NULL size pointer gives kAllOnes instead.
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), nullptr, &size), 111u);
    EXPECT_EQ(size, 96u);
    size = 95;
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, &size), 111u);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, nullptr), kAllOnes);

    // Filling with 0xAB makes any byte the call leaves unwritten stand out.
    std::memset(&table, 0xAB, sizeof table);
    testing::internal::CaptureStdout();
    EXPECT_EQ(net::fillGatewayTable(withGateway.c_str(), &table, &size), 0u);
    EXPECT_EQ(table.dwNumEntries, 1u);
    EXPECT_EQ(table.table[0].dwForwardNextHop, 0x0101A8C0u);
    EXPECT_STREQ(table.table[0].dwForwardIfFace, "eth0");

    const std::string noGateway = write(kRouteHeader);
    std::memset(&table, 0xAB, sizeof table);
    // When no gateway is found, the whole table is zeroed rather than left holding the 0xAB
    // pattern, as the memcmp below checks.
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
    // Both rows start identical, so the byte-for-byte compare below also covers the fields neither
    // call writes; no particular gateway on the host is assumed.
    const int exported = net_get_gatewayinfo(&viaExport);
    const int read = net::readGatewayRoute("/proc/net/route", &viaReader);
    MIB_IPFORWARDTABLE table;
    table.table[0] = filledRow();
    // size still holds 96 from the first query, enough for one entry.
    const DWORD32 tableResult = GetGateWayInfo(&table, &size);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exported, read);
    EXPECT_EQ(std::memcmp(&viaExport, &viaReader, sizeof viaExport), 0);
    // The table query turns the row reader's 0 into 0 and any failure into kAllOnes.
    EXPECT_EQ(tableResult, read == 0 ? 0u : kAllOnes);
    if (read == 0) {
        EXPECT_EQ(table.dwNumEntries, 1u);
        EXPECT_EQ(std::memcmp(&table.table[0], &viaReader, sizeof viaReader), 0);
    }
}

// One resolv.conf scenario: label names the generated test and, only when it is exactly Missing,
// stops the file from being written; expected is firstNameServer's answer.
struct ResolverCase {
    const char* label;
    std::string content;  // empty label "missing" means no file
    DWORD32 expected;
};

// gtest uses this overload to print a case as its label instead of a raw byte dump.
void PrintTo(const ResolverCase& c, std::ostream* out) { *out << c.label; }

class ResolverFile : public testing::TestWithParam<ResolverCase> {};

TEST_P(ResolverFile, FirstNameServer) {
    const ResolverCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("resolv.conf");
    // With the file not written, the path names nothing in the fresh directory.
    if (std::string(c.label) != "Missing") writeFile(path, c.content);
    // Three kinds of answer occur: the address in inet_addr form, kAllOnes for a file that is read
    // but not understood, and 0 for an empty or absent file.
    EXPECT_EQ(net::firstNameServer(path.c_str()), c.expected);
}

// Both overlong cases give kAllOnes, whether the extra length follows an address or makes up the
// address word by itself.
INSTANTIATE_TEST_SUITE_P(
    net_search_dns, ResolverFile,
    testing::Values(ResolverCase{"Single", "nameserver 192.168.1.1\n", inet_addr("192.168.1.1")},
                    ResolverCase{"FirstOfTwo", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", inet_addr("10.0.0.1")},
                    ResolverCase{"NoFinalNewline", "nameserver 8.8.4.4", inet_addr("8.8.4.4")},
                    // Only a file that starts with a name server line is understood.
                    ResolverCase{"CommentFirst", "# generated\nnameserver 1.2.3.4\n", kAllOnes},
                    ResolverCase{"OtherKeywordFirst", "search example.org\nnameserver 1.2.3.4\n", kAllOnes},
                    ResolverCase{"Empty", "", 0u}, ResolverCase{"Missing", "", 0u},
                    ResolverCase{"OverlongWord", "nameserver 1.2.3.4" + std::string(200, 'x') + "\n", kAllOnes},
                    ResolverCase{"OverlongAddressWord", "nameserver " + std::string(200, '1') + "\n", kAllOnes}),
    [](const testing::TestParamInfo<ResolverCase>& info) { return std::string(info.param.label); });

TEST(SystemResolver, ExportedQueryMatchesTheReader) {
    // Comparing with the reader on the real file keeps the check valid whatever the host's
    // resolver configuration is.
    EXPECT_EQ(net_search_dns(), net::firstNameServer("/etc/resolv.conf"));
}

}  // namespace
