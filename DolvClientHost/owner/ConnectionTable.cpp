// The connection table: the client's socket of the latest lookup under the key of the
// connection's address pair.
#include "OwnerLookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// FindConnectionOwner clears this map and stores one entry per lookup, under the key that
// gethashstring builds.
std::map<std::string, ConnEntry> conninode;

namespace {

// The key buffer holds 92 bytes; snprintf cuts anything longer.
constexpr size_t kKeySize = 92;

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

char* gethashstring(int* fd) {
    sockaddr_storage host{}, client{};
    socklen_t hostLength = sizeof host, clientLength = sizeof client;
    if (getsockname(*fd, reinterpret_cast<sockaddr*>(&host), &hostLength) != 0 ||
        getpeername(*fd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0 || host.ss_family != AF_INET ||
        client.ss_family != AF_INET)
        return nullptr;
    const auto& hostEnd = reinterpret_cast<const sockaddr_in&>(host);
    const auto& clientEnd = reinterpret_cast<const sockaddr_in&>(client);
    char* key = static_cast<char*>(calloc(kKeySize, 1));
    if (key)
        snprintf(key, kKeySize, "%s:%d-%s:%d", AddressText(clientEnd.sin_addr).c_str(), ntohs(clientEnd.sin_port),
                 AddressText(hostEnd.sin_addr).c_str(), ntohs(hostEnd.sin_port));
    return key;
}
