// Host text to IPv4 address: dotted text first, then the resolver.
#include "VekSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kHostBufferStart = 1024;
// The work buffer doubles from 1 KiB and stops growing at 64 KiB.
constexpr size_t kHostBufferMax = 64 * 1024;

// gethostbyname_r (thread-safe), growing its work buffer while it asks for more.
bool LookUpHost(LPCSTR name, in_addr& address) {
    std::vector<char> work(kHostBufferStart);
    for (;;) {
        hostent entry{};
        hostent* found = nullptr;
        int hostError = 0;
        const int rc = gethostbyname_r(name, &entry, work.data(), work.size(), &found, &hostError);
        // ERANGE means the buffer was too small; once it has reached 64 KiB the lookup gives up
        // with false.
        if (rc == ERANGE && work.size() < kHostBufferMax) {
            work.resize(work.size() * 2);
            continue;
        }
        // Only an IPv4 entry with at least one address is used; its first address is taken.
        if (rc != 0 || !found || found->h_addrtype != AF_INET || !found->h_addr_list[0]) return false;
        std::memcpy(&address, found->h_addr_list[0], sizeof address);
        return true;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

DWORD CCommonSocket::DnsToIP(LPCSTR pszDomainName, DWORD& dwIP) {
    if (!pszDomainName) return VekError::kSocketBadAddress;
    const in_addr_t dotted = inet_addr(pszDomainName);
    dwIP = dotted;
    if (dotted != 0 && dotted != INADDR_NONE) return 0;

    in_addr address{};
    if (LookUpHost(pszDomainName, address)) {
        dwIP = address.s_addr;
        return 0;
    }

    // A second resolver pass restricted to IPv4 TCP entries, taken when gethostbyname_r finds
    // nothing.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    const int rc = getaddrinfo(pszDomainName, nullptr, &hints, &raw);
    // The getaddrinfo error code is passed back through LONG into the DWORD result, as is
    // EAI_NONAME below when no entry matches.
    if (rc != 0) return static_cast<DWORD>(static_cast<LONG>(rc));
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_socktype == SOCK_STREAM && entry->ai_protocol == IPPROTO_TCP) {
            dwIP = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            return 0;
        }
    }
    return static_cast<DWORD>(static_cast<LONG>(EAI_NONAME));
}
