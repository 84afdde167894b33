// The machine's interfaces and their addresses, learnt once at start-up.
#include "OwnerLookup.h"

#include "PosixKit/Handles.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Head of a singly linked list; getLocal and AddIPv6Addresses push new entries at the front.
local_addr* local_addrs = nullptr;

local_addr::local_addr(in_addr_t address, local_addr* nextNode)
    : string(nullptr), next(nextNode), addr(address), addr6{}, sa_family(AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    // The strdup copy is freed by the destructor.
    string = strdup(text);
}

local_addr::local_addr(const char* text, const in6_addr& address, local_addr* nextNode)
    : string(strdup(text)), next(nextNode), addr(0), addr6(address), sa_family(AF_INET6) {}

local_addr::~local_addr() { free(string); }

// name points into device_name's own buffer, so it stays valid only while the device lives and
// device_name is unchanged.
device::device(const char* interfaceName, device* nextDevice)
    : name(nullptr), device_name(interfaceName), next(nextDevice) {
    name = device_name.c_str();
}

namespace {

// This is room for the SIOCGIFCONF list; with a 40-byte ifreq that is 51 entries, and interfaces
// beyond them are not listed.
constexpr size_t kInterfaceListSize = 2048;
constexpr size_t kIfInet6LineSize = 500;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// The 32 digits of "/proc/net/if_inet6" as 8 groups of 4, uncompressed.
std::string GroupedIPv6Text(const char* digits) {
    std::string text;
    for (int group = 0; group < 8; ++group) {
        if (group > 0) text += ':';
        text.append(digits + 4 * group, 4);
    }
    return text;
}

void AddIPv6Addresses(const char* device) {
    std::unique_ptr<FILE, FileCloser> table(fopen("/proc/net/if_inet6", "re"));
    if (!table) return;
    char line[kIfInet6LineSize];
    while (fgets(line, sizeof line, table.get())) {
        char digits[33] = {};
        char name[9] = {};
        // The format takes 32 hex digits, skips four numeric fields, then reads up to 8 name
        // characters; any line that does not match is skipped.
        if (sscanf(line, "%32[0-9a-f] %*d %*d %*d %*d %8[0-9a-zA-Z]", digits, name) != 2) continue;
        if (strcmp(stripspaces(name), device) != 0 || strlen(digits) != 32) continue;
        const std::string text = GroupedIPv6Text(digits);
        in6_addr address{};
        inet_pton(AF_INET6, text.c_str(), &address);
        // Each matching line of the table adds one entry for the device.
        local_addrs = new local_addr(text.c_str(), address, local_addrs);
    }
}

}  // namespace

device* getdevices(device** devices) {
    PosixKit::UniqueFd scan(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!scan.Valid()) {
        printf("socket error\n");
        return 0;
    }
    alignas(ifreq) char buffer[kInterfaceListSize] = {};
    ifconf list{};
    list.ifc_len = sizeof buffer;
    list.ifc_buf = buffer;
    if (ioctl(scan.Get(), SIOCGIFCONF, &list) != 0) {
        printf("ioctl error\n");
        return 0;
    }
    // The kernel sets ifc_len to the bytes it filled, so dividing by the entry size gives the
    // interface count.
    const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count; ++i) {
        ifreq request{};
        memcpy(request.ifr_name, list.ifc_req[i].ifr_name, IFNAMSIZ);
        // Loopback interfaces, and any whose flags or hardware address cannot be read, are left
        // out.
        if (ioctl(scan.Get(), SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK)) continue;
        if (ioctl(scan.Get(), SIOCGIFHWADDR, &request) != 0) continue;
        *devices = new device(list.ifc_req[i].ifr_name, *devices);
    }
    return *devices;
}

device* determine_default_device() { return new device("eth0", nullptr); }

void getLocal(const char* device, bool tracemode) {
    // Only root may open a packet socket, so without root the machine has no local
    // addresses and connections from other users' processes stay unknown.
    PosixKit::UniqueFd packet(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    if (!packet.Valid()) {
        printf("creating socket failed while establishing local IP - are you root?\n");
        printf("errno: %s\n", strerror(errno));
        return;
    }
    ifreq request{};
    // At most IFNAMSIZ-1 bytes are copied into the zeroed request, so the name always keeps its
    // terminator.
    strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    if (ioctl(packet.Get(), SIOCGIFADDR, &request) != 0) {
        printf(
            "ioctl failed while establishing local IP for selected device %s. You may specify the device on the "
            "command line.\n",
            device);
        printf("errno: %s\n", strerror(errno));
        return;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    // The IPv4 address goes in first; the device's IPv6 addresses are then pushed in front of it.
    local_addrs = new local_addr(address->sin_addr.s_addr, local_addrs);
    AddIPv6Addresses(device);
}
