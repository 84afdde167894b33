// GetAdaptersInfo: the first six interfaces with an IPv4 address, as the kernel lists
// them, in this layer's own adapter records.
#include "VekProcess.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Returned for every failure other than a too-small buffer.
constexpr DWORD32 kFailure = static_cast<DWORD32>(-1);
// SIOCGIFCONF is given room for only this many entries, so interfaces beyond the sixth are never
// seen.
constexpr size_t kMaxAdapters = 6;
constexpr size_t kHardwareAddressLength = 6;

class Socket {
public:
    // A datagram socket that serves only as the handle for the interface ioctls.
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Asks one question about the interface named in `request`.
bool query(const Socket& sock, unsigned long question, ifreq& request) {
    return ioctl(sock.fd(), question, &request) == 0;
}

void dottedText(const sockaddr& address, char (&out)[16]) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &ipv4.sin_addr, out, sizeof out);
}

bool describe(const Socket& sock, const ifreq& listed, IP_ADAPTER_INFO& adapter) {
    std::memcpy(adapter.AdapterName, listed.ifr_name, IFNAMSIZ);
    // Each ioctl overwrites the request's union with its answer, so the listed entry is copied
    // afresh before every query.
    ifreq request = listed;
    if (!query(sock, SIOCGIFINDEX, request)) return false;
    adapter.Index = static_cast<DWORD>(request.ifr_ifindex);
    request = listed;
    if (!query(sock, SIOCGIFADDR, request)) return false;
    dottedText(request.ifr_addr, adapter.IpAddressList.IpAddress.String);
    request = listed;
    if (!query(sock, SIOCGIFNETMASK, request)) return false;
    dottedText(request.ifr_netmask, adapter.IpAddressList.IpMask.String);
    request = listed;
    if (!query(sock, SIOCGIFHWADDR, request)) return false;
    std::memcpy(adapter.Address, request.ifr_hwaddr.sa_data, kHardwareAddressLength);
    adapter.AddressLength = kHardwareAddressLength;
    return true;
}

}  // namespace

DWORD32 GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG32 pOutBufLen) {
    if (!pOutBufLen) return kFailure;
    Socket sock;
    if (sock.fd() < 0) return kFailure;
    ifreq listed[kMaxAdapters] = {};
    ifconf list = {};
    // Passed in as the buffer's size in bytes; the kernel writes back how many bytes it filled.
    list.ifc_len = sizeof listed;
    list.ifc_req = listed;
    if (ioctl(sock.fd(), SIOCGIFCONF, &list) != 0) return kFailure;
    const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);

    // The caller's buffer is too small, or it has no buffer but interfaces exist. The needed size
    // is then reported: with 3 interfaces and room for 2 records, *pOutBufLen becomes 3 *
    // sizeof(IP_ADAPTER_INFO).
    if (*pOutBufLen / sizeof(IP_ADAPTER_INFO) < count || (!pAdapterInfo && count > 0)) {
        *pOutBufLen = static_cast<ULONG32>(count * sizeof(IP_ADAPTER_INFO));
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(pAdapterInfo, 0, count * sizeof(IP_ADAPTER_INFO));
    for (size_t i = 0; i < count; ++i) {
        IP_ADAPTER_INFO& adapter = pAdapterInfo[i];
        // A failed query ends the whole call, leaving the earlier records filled in.
        if (!describe(sock, listed[i], adapter)) return kFailure;
        // Chains the records into a list whose last Next is nullptr.
        adapter.Next = i + 1 < count ? &pAdapterInfo[i + 1] : nullptr;
    }
    return 0;
}
