// getdevices and getLocal in a private network that has a loopback and one tap device.
#include "OwnerLookup.h"

#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tap device's name, used in each set-up command and expected as the only device getdevices
// reports.
const char kTap[] = "vektap0";

// Deletes a list of nodes linked through `next`.
template <typename Node>
void freeList(Node* head) {
    // Reads next before deleting, so a freed node is never touched; an empty list (null head) does
    // nothing.
    while (head) {
        Node* next = head->next;
        delete head;
        head = next;
    }
}

class LocalAddresses : public ::testing::Test {
protected:
    // Creates the tap device, brings it up and gives it one IPv4 and one IPv6 address; "nodad"
    // makes the IPv6 address usable at once. Any failing command skips the test.
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"ip", "tuntap", "add", "mode", "tap", kTap},
                 {"ip", "link", "set", kTap, "up"},
                 {"ip", "addr", "add", "10.9.8.7/24", "dev", kTap},
                 {"ip", "-6", "addr", "add", "2001:db8::5/64", "dev", kTap, "nodad"}}) {
            const auto result = vektest::runProcess(command);
            if (result.exitCode != 0) GTEST_SKIP() << "no tap device: " << result.output;
        }
    }
    // local_addrs is a global list that getLocal fills; freeing and nulling it keeps one test's
    // addresses out of the next test.
    void TearDown() override {
        freeList(local_addrs);
        local_addrs = nullptr;
    }

    // Walks local_addrs in list order, so the texts come out newest first.
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const local_addr* address = local_addrs; address; address = address->next)
            texts.push_back(address->string);
        return texts;
    }
};

TEST_F(LocalAddresses, InterfacesWithAHardwareAddressAndTheirAddresses) {
    device* devices = nullptr;
    // getdevices both returns the list head and stores it through its argument; the test checks
    // that the two agree.
    device* head = getdevices(&devices);
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(head, devices);
    EXPECT_STREQ(kTap, head->name);  // the loopback is left out
    EXPECT_EQ(nullptr, head->next);
    getLocal(head->name, false);
    freeList(head);

    // Newest first: the IPv6 address in its uncompressed text, then the IPv4 address.
    EXPECT_EQ(std::vector<std::string>({"2001:0db8:0000:0000:0000:0000:0000:0005", "10.9.8.7"}), Texts());
    ASSERT_NE(nullptr, local_addrs);
    EXPECT_EQ(AF_INET6, local_addrs->sa_family);
    // For 2001:db8::5, the first byte is 0x20 and the last byte is 0x05.
    EXPECT_EQ(0x20, local_addrs->addr6.s6_addr[0]);
    EXPECT_EQ(0x05, local_addrs->addr6.s6_addr[15]);
    EXPECT_EQ(AF_INET, local_addrs->next->sa_family);
    // inet_addr yields network byte order, the form compared against the stored address.
    EXPECT_EQ(inet_addr("10.9.8.7"), local_addrs->next->addr);
}

TEST_F(LocalAddresses, AMissingDeviceIsReportedAndAddsNothing) {
    // The fallback device is eth0, which the private network lacks, so getLocal's ioctl fails
    // below.
    device* fallback = determine_default_device();
    ASSERT_NE(nullptr, fallback);
    EXPECT_STREQ("eth0", fallback->name);
    EXPECT_EQ(nullptr, fallback->next);

    // getLocal reports the failure on stdout, so stdout is captured and its whole text compared.
    testing::internal::CaptureStdout();
    getLocal(fallback->name, false);
    EXPECT_EQ(
        "ioctl failed while establishing local IP for selected device eth0. You may specify the device on the "
        "command line.\nerrno: No such device\n",
        testing::internal::GetCapturedStdout());
    EXPECT_TRUE(Texts().empty());
    freeList(fallback);
}

}  // namespace
