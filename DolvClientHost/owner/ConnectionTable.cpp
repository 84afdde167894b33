// The connection table: every TCP socket of the kernel's tables under the key of its
// address pair, and the key under which the client of an accepted connection stands.
#include "OwnerLookup.h"

#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

std::map<std::string, ConnEntry> conninode;

namespace {

constexpr size_t kRowSize = 8192;
constexpr size_t kKeySize = 92;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

std::string AddressText(int family, const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address, text, sizeof text);
    return text;
}

std::string Key(const std::string& localText, int localPort, const std::string& remoteText, int remotePort) {
    char key[kKeySize];
    snprintf(key, sizeof key, "%s:%d-%s:%d", localText.c_str(), localPort, remoteText.c_str(), remotePort);
    return key;
}

// A real row replaces whatever stands under its key; a substituted key never replaces
// a real row's, whatever the order of the rows: a process of another user bound to a
// local address with the same port would otherwise be taken for the client.
void Enter(const std::string& key, const ConnEntry& entry) {
    auto found = conninode.find(key);
    if (found == conninode.end())
        conninode.emplace(key, entry);
    else if (!entry.substituted || found->second.substituted)
        found->second = entry;
}

}  // namespace

void addtoconninode(char* buffer) {
    VekTcpTable::TcpRow row;
    if (!VekTcpTable::ParseRow(buffer, row)) {
        fprintf(stderr, "Unexpected buffer: '%s'\n", buffer);
        return;
    }
    if (row.inode == 0) return;  // no process holds the socket any more

    // The kernel prints each 32-bit word of an address as a number in host order; the
    // row parser stores it back in memory order, so the bytes are the address again.
    // An IPv4-mapped local end (its third word reads FFFF0000 on our little-endian
    // targets) makes both ends IPv4, so such a row meets the key of an IPv4 socket.
    std::string localText, remoteText;
    if (row.local.family == AF_INET || IN6_IS_ADDR_V4MAPPED(&row.local.address)) {
        const size_t offset = row.local.family == AF_INET ? 0 : 12;
        localText = AddressText(AF_INET, row.local.address.s6_addr + offset);
        remoteText = AddressText(AF_INET, row.remote.address.s6_addr + offset);
    } else {
        localText = AddressText(AF_INET6, &row.local.address);
        remoteText = AddressText(AF_INET6, &row.remote.address);
    }

    ConnEntry entry;
    entry.inode = row.inode;
    entry.uid = row.uid;
    Enter(Key(localText, row.local.port, remoteText, row.remote.port), entry);
    entry.substituted = true;
    for (const local_addr* address = local_addrs; address; address = address->next)
        Enter(Key(address->string, row.local.port, remoteText, row.remote.port), entry);
}

int addprocinfo(const char* filename) {
    std::unique_ptr<FILE, FileCloser> table(fopen(filename, "re"));
    if (!table) return 0;
    char buffer[kRowSize];
    if (!fgets(buffer, sizeof buffer, table.get())) return 1;  // the column heads
    for (;;) {
        memset(buffer, 0, sizeof buffer);
        if (!fgets(buffer, sizeof buffer, table.get())) break;
        addtoconninode(buffer);
    }
    return 1;
}

void refreshconninode() {
    conninode.clear();
    if (!addprocinfo("/proc/net/tcp")) {
        printf("Error: couldn't open /proc/net/tcp\n");
        return;
    }
    addprocinfo("/proc/net/tcp6");  // absent when IPv6 is off
}

char* gethashstring(int* fd) {
    sockaddr_storage host{}, client{};
    socklen_t hostLength = sizeof host, clientLength = sizeof client;
    if (getsockname(*fd, reinterpret_cast<sockaddr*>(&host), &hostLength) != 0 ||
        getpeername(*fd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0 || host.ss_family != AF_INET ||
        client.ss_family != AF_INET)
        return nullptr;
    const auto& hostEnd = reinterpret_cast<const sockaddr_in&>(host);
    const auto& clientEnd = reinterpret_cast<const sockaddr_in&>(client);
    // The client's row sees the client as its local end and us as its remote end.
    const std::string key = Key(AddressText(AF_INET, &clientEnd.sin_addr), ntohs(clientEnd.sin_port),
                                AddressText(AF_INET, &hostEnd.sin_addr), ntohs(hostEnd.sin_port));
    char* buffer = static_cast<char*>(calloc(kKeySize, 1));
    if (buffer) memcpy(buffer, key.c_str(), key.size() + 1);
    return buffer;
}
