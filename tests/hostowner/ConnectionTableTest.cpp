// addtoconninode on rows in the kernel's format, with a known list of local addresses.
#include "OwnerLookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::map<std::string, std::pair<unsigned long, uid_t>>;  // key -> inode, uid

// A data line as the kernel prints it: addresses and ports in hex, then uid and inode.
std::string Row(const std::string& local, const std::string& remote, uid_t uid, unsigned long inode) {
    // Only local, remote, uid and inode vary. The other columns are fixed filler, placed where the
    // kernel's TCP table prints them.
    return "   0: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) +
           "        0 " + std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

// 127.0.0.1:40000 -> 127.0.0.1:10086 and the same seen from the host's accepted socket.
const std::string kLoopbackClient = "0100007F:9C40";
const std::string kLoopbackHost = "0100007F:2766";
const std::string kLanClient = "0501A8C0:9C40";                             // 192.168.1.5:40000
const std::string kMappedClient = "0000000000000000FFFF00000100007F:9C40";  // ::ffff:127.0.0.1
const std::string kMappedHost = "0000000000000000FFFF00000100007F:2766";
// In tcp6 rows each 32-bit group is byte-reversed, so B80D0120 gives 2001:0db8.
const std::string kGlobalClient = "B80D0120000000000000000005000000:9C40";  // 2001:db8::5
const std::string kGlobalHost = "B80D0120000000000000000009000000:2766";    // 2001:db8::9

// The uncompressed text getLocal gives an IPv6 address.
const char kLanIPv6Text[] = "2001:0db8:0000:0000:0000:0000:0000:0005";

class ConnectionTable : public ::testing::Test {
protected:
    void SetUp() override {
        in6_addr lan6{};
        inet_pton(AF_INET6, kLanIPv6Text, &lan6);
        ipv6_ = std::make_unique<local_addr>(kLanIPv6Text, lan6, nullptr);
        ipv4_ = std::make_unique<local_addr>(inet_addr("192.168.1.5"), ipv6_.get());
        local_addrs = ipv4_.get();
        conninode.clear();
    }
    void TearDown() override {
        // The global head is cleared before the unique_ptrs free the entries, so later code sees
        // no dangling list.
        local_addrs = nullptr;
        conninode.clear();
    }

    // Copies the global conninode map into a plain key-to-(inode, uid) table, so a case can
    // compare it whole.
    static Table Entered() {
        Table table;
        for (const auto& [key, entry] : conninode) table[key] = {entry.inode, entry.uid};
        return table;
    }

    std::unique_ptr<local_addr> ipv4_, ipv6_;
};

TEST_F(ConnectionTable, RowsEnterTheirKeysAndEveryLocalAddressSubstitution) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        Table expected;
        const char* stderrText;  // what must be reported, if anything
    };
    // Each row gives its own key, plus one key per local address placed on the client side, with
    // the remote side unchanged. Where a substitute equals the real key, as in the LAN row, only
    // two keys appear.
    const Case cases[] = {
        {"IPv4 loopback",
         {Row(kLoopbackClient, kLoopbackHost, 1000, 111)},
         {{"127.0.0.1:40000-127.0.0.1:10086", {111, 1000}},
          {"192.168.1.5:40000-127.0.0.1:10086", {111, 1000}},
          {std::string(kLanIPv6Text) + ":40000-127.0.0.1:10086", {111, 1000}}},
         ""},
        {"LAN source address",
         {Row(kLanClient, "0501A8C0:2766", 1000, 112)},
         {{"192.168.1.5:40000-192.168.1.5:10086", {112, 1000}},
          {std::string(kLanIPv6Text) + ":40000-192.168.1.5:10086", {112, 1000}}},
         ""},
        {"IPv6 global, compressed text",
         {Row(kGlobalClient, kGlobalHost, 1000, 113)},
         {{"2001:db8::5:40000-2001:db8::9:10086", {113, 1000}},
          {"192.168.1.5:40000-2001:db8::9:10086", {113, 1000}},
          {std::string(kLanIPv6Text) + ":40000-2001:db8::9:10086", {113, 1000}}},
         ""},
        {"IPv4-mapped tcp6 row gives IPv4 keys",
         {Row(kMappedClient, kMappedHost, 65534, 114)},
         {{"127.0.0.1:40000-127.0.0.1:10086", {114, 65534}},
          {"192.168.1.5:40000-127.0.0.1:10086", {114, 65534}},
          {std::string(kLanIPv6Text) + ":40000-127.0.0.1:10086", {114, 65534}}},
         ""},
        {"inode 0 adds nothing", {Row(kLoopbackClient, kLoopbackHost, 1000, 0)}, {}, ""},
        {"a malformed row is skipped",
         {"   0: 0100007F:9C40 garbage\n", Row(kLanClient, "0501A8C0:2766", 7, 115)},
         {{"192.168.1.5:40000-192.168.1.5:10086", {115, 7}},
          {std::string(kLanIPv6Text) + ":40000-192.168.1.5:10086", {115, 7}}},
         "Unexpected buffer: '   0: 0100007F:9C40 garbage\n'\n"},
        // User 2000's socket bound to the LAN address with the same ports must not
        // lose its key to user 1000's loopback socket, in either order.
        {"real row after the substituted key",
         {Row(kLoopbackClient, kLoopbackHost, 1000, 111), Row(kLanClient, kLoopbackHost, 2000, 222)},
         {{"127.0.0.1:40000-127.0.0.1:10086", {111, 1000}},
          {"192.168.1.5:40000-127.0.0.1:10086", {222, 2000}},
          {std::string(kLanIPv6Text) + ":40000-127.0.0.1:10086", {222, 2000}}},
         ""},
        {"real row before the substituted key",
         {Row(kLanClient, kLoopbackHost, 2000, 222), Row(kLoopbackClient, kLoopbackHost, 1000, 111)},
         {{"127.0.0.1:40000-127.0.0.1:10086", {111, 1000}},
          {"192.168.1.5:40000-127.0.0.1:10086", {222, 2000}},
          {std::string(kLanIPv6Text) + ":40000-127.0.0.1:10086", {111, 1000}}},
         ""},
    };
    // Real keys keep their row in either order, while substituted keys go to the last writer: the
    // IPv6 key is 222 when the LAN row comes second and 111 when the loopback row does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so every case starts from an empty map.
        conninode.clear();
        testing::internal::CaptureStderr();
        // Each row is copied into a mutable string because addtoconninode takes a writable char
        // pointer.
        for (std::string row : c.rows) addtoconninode(row.data());
        // Stderr is captured around the rows so the report for a malformed line can be compared
        // exactly.
        EXPECT_EQ(c.stderrText, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.expected, Entered());
    }
}

TEST(ProcText, NumbersAndBlanks) {
    struct Case {
        std::string text;
        unsigned long number;
        bool allDigits;
    };
    // Parsing stops at the first non-digit, so "42]" gives 42 and "x1" gives 0; is_number is false
    // once any non-digit appears.
    const Case cases[] = {{"12345", 12345, true}, {"42]", 42, false}, {"", 0, true}, {"x1", 0, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.number, str2ulong(c.text.data()));
        // For each case, str2int must agree with str2ulong cast to int.
        EXPECT_EQ(static_cast<int>(c.number), str2int(c.text.data()));
        EXPECT_EQ(c.allDigits, is_number(c.text.data()));
    }
    char padded[] = "  \teth0";
    // Leading spaces and the tab are skipped, leaving the interface name.
    EXPECT_STREQ("eth0", stripspaces(padded));
}

}  // namespace
